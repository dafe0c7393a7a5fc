#pragma once
// A stand-in for the game: writes a game folder whose "Vintagestory" is a small
// shell script. Asked for "--version" it prints a chosen text; started otherwise it
// records its arguments, working folder and environment, prints a line to standard
// output and one to standard error, waits a chosen time and exits with a chosen
// code. While it runs its process name is exactly "Vintagestory".
//
// Record of the last normal run, in the folder "<game folder>.record": "args" (the
// arguments, each followed by a NUL byte), "cwd" (the physical working folder and a
// line feed), "env" ("NAME=value" entries, each followed by a NUL byte) and "ready"
// (written last, once the other three are complete). Outside C++ (the end-to-end
// tests) the folder is written by the tool "stand_in_game_writer".

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

struct StandInGameOptions {
  // Printed for "--version" (as is: put blank lines or "\r\n" in it to test the
  // line rule), then the query exits with version_exit_code.
  std::string version_output = "1.21.6\n";
  int version_exit_code = 0;
  // Seconds the "--version" query takes before it prints.
  double version_seconds = 0;

  // A normal run: seconds it lasts and its exit code.
  double run_seconds = 0;
  int exit_code = 0;

  // Where "VintagestoryLib.dll" holds the UTF-16LE text "fplayclientsettings.json".
  enum class LibPattern { none, even_offset, odd_offset, no_library };
  LibPattern lib_pattern = LibPattern::none;

  bool fonts_conf = false;        // writes "fonts.conf" beside the executable
  bool api_library = true;        // writes "VintagestoryAPI.dll"
};

// What one normal run recorded.
struct StandInRun {
  std::vector<std::string> args;            // without the program itself
  std::string cwd;                          // physical working folder
  std::map<std::string, std::string> env;
};

class StandInGame {
 public:
  // Creates `folder` (and parents) and writes the game files into it. The run
  // record goes to a sibling folder "<folder>.record".
  explicit StandInGame(std::filesystem::path folder, StandInGameOptions options = {});

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path executable() const { return folder_ / "Vintagestory"; }
  const std::filesystem::path& record_dir() const { return record_; }

  // Rewrites the script with new options (the folder stays).
  void rewrite(const StandInGameOptions& options);

  // The last normal run's record, once it is complete.
  std::optional<StandInRun> last_run() const;
  // Waits until a normal run has recorded itself.
  std::optional<StandInRun> wait_for_run(std::chrono::milliseconds timeout) const;

  // The text each normal run prints to standard output / standard error.
  static constexpr const char* kStdoutLine = "stand-in game: standard output";
  static constexpr const char* kStderrLine = "stand-in game: standard error";

 private:
  std::filesystem::path folder_;
  std::filesystem::path record_;
};

// A process started directly (outside the launcher); killed and reaped at scope end
// unless already reaped.
class ChildProcess {
 public:
  // Starts `program` with `args` (argv[0] = program path) in `cwd`.
  static std::optional<ChildProcess> start(const std::filesystem::path& program,
                                           const std::vector<std::string>& args,
                                           const std::filesystem::path& cwd);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Waits for the end; the raw wait status, or nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Waits until /proc shows the process under `name` (its short command name), e.g.
// until a started script has become "Vintagestory".
bool wait_for_process_name(pid_t pid, const std::string& name, std::chrono::milliseconds timeout);

}  // namespace corvane::test
