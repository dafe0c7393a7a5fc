/*
 * Builds a game folder whose executable is a shell script that records each run, and starts and
 * reaps child processes for tests. rewrite writes the script and the library files. The script
 * writes its arguments, working folder and environment into a sibling record folder and creates a
 * ready marker last; last_run and wait_for_run read these back. ChildProcess starts a program with
 * its standard streams on /dev/null, and kills and reaps it if a test never does.
 */
#include "support/stand_in_game.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace corvane::test {

namespace fs = std::filesystem;

namespace {

// Written with close-on-exec so that a process started meanwhile by another thread
// cannot keep the script open for writing (which would make running it fail).
void write_file(const fs::path& path, const std::string& bytes, mode_t mode) {
  // The mode bits given to open are masked by the umask and apply only to a new file, so the chmod
  // at the end sets them exactly.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  ::chmod(path.c_str(), mode);
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One word for the shell, inside single quotes.
std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A single quote closes the quoted word, adds an escaped quote and reopens the word: it's
    // becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string seconds_text(double seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
  return buffer;
}

std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find('\0', start);
    // "a\0b\0" gives {"a", "b"}. A trailing NUL adds no empty item, two NULs in a row add one, and
    // empty input gives no items.
    if (end == std::string::npos) end = bytes.size();
    out.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string library_bytes(StandInGameOptions::LibPattern pattern) {
  // The bytes are 16 x's; one y for odd_offset, so the UTF-16 text starts at an odd offset; the
  // file name as UTF-16LE, each ASCII byte followed by a zero (48 bytes); and 32 z's. The pattern
  // none leaves out the text.
  std::string out(16, 'x');
  std::string utf16;
  for (char c : std::string("fplayclientsettings.json")) {
    utf16 += c;
    utf16 += '\0';
  }
  if (pattern == StandInGameOptions::LibPattern::odd_offset) out += 'y';
  if (pattern != StandInGameOptions::LibPattern::none) out += utf16;
  out += std::string(32, 'z');
  return out;
}

}  // namespace

// The record folder sits beside the game folder: /t/game gives /t/game.record.
StandInGame::StandInGame(fs::path folder, StandInGameOptions options)
    : folder_(std::move(folder)), record_(folder_.string() + ".record") {
  rewrite(options);
}

void StandInGame::rewrite(const StandInGameOptions& options) {
  fs::create_directories(folder_);
  std::string script = "#!/bin/sh\n";
  // A run whose only argument is --version prints version_output and exits before touching the
  // record, so version probes never count as runs.
  script += "if [ \"$#\" -eq 1 ] && [ \"$1\" = \"--version\" ]; then\n";
  if (options.version_seconds > 0) script += "  sleep " + seconds_text(options.version_seconds) + "\n";
  script += "  printf '%s' " + quote(options.version_output) + "\n";
  script += "  exit " + std::to_string(options.version_exit_code) + "\n";
  script += "fi\n";
  script += "rec=" + quote(record_.string()) + "\n";
  // The old ready marker is removed first and created again only after args, cwd and env are
  // written, so a reader never takes a half-written record for a run.
  script += "mkdir -p \"$rec\" && rm -f \"$rec/ready\"\n";
  // Arguments and environment are NUL-separated, so values with spaces or newlines survive
  // split_nul.
  script += "printf '%s\\0' \"$@\" > \"$rec/args\"\n";
  script += "pwd -P > \"$rec/cwd\"\n";
  script += "env -0 > \"$rec/env\"\n";
  script += ": > \"$rec/ready\"\n";
  script += "printf '%s\\n' " + quote(kStdoutLine) + "\n";
  script += "printf '%s\\n' " + quote(kStderrLine) + " >&2\n";
  if (options.run_seconds > 0) script += "sleep " + seconds_text(options.run_seconds) + "\n";
  script += "exit " + std::to_string(options.exit_code) + "\n";
  write_file(folder_ / "Vintagestory", script, 0755);

  std::error_code ec;
  if (options.api_library)
    write_file(folder_ / "VintagestoryAPI.dll", "stand-in API library\n", 0644);
  else
    fs::remove(folder_ / "VintagestoryAPI.dll", ec);
  if (options.lib_pattern == StandInGameOptions::LibPattern::no_library)
    fs::remove(folder_ / "VintagestoryLib.dll", ec);
  else
    write_file(folder_ / "VintagestoryLib.dll", library_bytes(options.lib_pattern), 0644);
  if (options.fonts_conf)
    write_file(folder_ / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig/>\n", 0644);
  else
    fs::remove(folder_ / "fonts.conf", ec);
}

std::optional<StandInRun> StandInGame::last_run() const {
  std::error_code ec;
  if (!fs::exists(record_ / "ready", ec)) return std::nullopt;
  StandInRun run;
  run.args = split_nul(read_whole(record_ / "args"));
  run.cwd = read_whole(record_ / "cwd");
  // pwd ends its output with a newline, which is dropped here.
  if (!run.cwd.empty() && run.cwd.back() == '\n') run.cwd.pop_back();
  for (const auto& item : split_nul(read_whole(record_ / "env"))) {
    auto eq = item.find('=');
    // Each entry is split at the first '=', so a value may itself contain '='.
    if (eq != std::string::npos) run.env[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return run;
}

// Polls last_run every 10 ms. A record left by an earlier run, not yet cleared by a new run, also
// counts.
std::optional<StandInRun> StandInGame::wait_for_run(std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto run = last_run()) return run;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<ChildProcess> ChildProcess::start(const fs::path& program,
                                                const std::vector<std::string>& args,
                                                const fs::path& cwd) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into words, which lives until posix_spawn has returned.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // addchdir_np is a glibc extension; the child changes into cwd before the program runs.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), reaped_(other.reaped_) {
  other.pid_ = -1;
  // The moved-from object is marked reaped, so its destructor neither kills nor waits.
  other.reaped_ = true;
}

ChildProcess::~ChildProcess() {
  // A child that was never waited for is killed and reaped, so none outlives its test or stays a
  // zombie.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// Returns the raw waitpid status, to be decoded with WIFEXITED and the related macros. It returns
// nothing once the child is reaped, on a waitpid error, or after the time-out. WNOHANG returns 0
// while the child still runs.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (reaped_) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      return status;
    }
    if (got < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool wait_for_process_name(pid_t pid, const std::string& name, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A process that has gone leaves comm unreadable and empty, so polling goes on until the
    // deadline. The kernel keeps at most 15 characters of a name there, so a longer name never
    // matches.
    std::string comm = read_whole("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace corvane::test
