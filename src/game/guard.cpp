/*
 * Finds game processes by scanning /proc afresh on every query; no result is cached between calls.
 * is_game_running combines that scan with the launcher's own record in runningServer, and
 * ensure_game_not_running turns a true answer into a game_running error. kill_game_processes sends
 * SIGKILL to each match, then rescans until the table has no match or the time runs out.
 */
#include "game/guard.hpp"

#include <signal.h>

#include <chrono>
#include <limits>
#include <thread>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/unique_dir.hpp"

namespace corvane {

namespace {

constexpr const char* kGameProcessName = "Vintagestory";

// "/proc/<pid>/stat" is "<pid> (<name>) <state> ..."; the name may itself hold
// parentheses and blanks, so it ends at the last ')'.
bool parse_stat(const std::string& text, ProcessEntry& entry) {
  // Example: for "123 (Vintagestory) S 1" open is 4 and close is 17, so the name is the 12
  // characters between them and the state is text[19], 'S'.
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  // The state letter sits two places past ')'; a text cut off before it is refused.
  if (close + 2 >= text.size()) return false;
  entry.name = text.substr(open + 1, close - open - 1);
  entry.state = text[close + 2];
  return true;
}

}  // namespace

std::vector<ProcessEntry> read_process_table() {
  std::vector<ProcessEntry> out;
  UniqueDir dir = UniqueDir::open("/proc");
  if (!dir) return out;
  while (const dirent* item = dir.next()) {
    const char* name = item->d_name;
    const auto pid = parse_decimal(name);
    // Non-process entries of /proc and pid 0 are skipped, and so is any number above pid_t's
    // maximum, so the cast below never overflows.
    if (!pid || *pid == 0 || *pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) continue;
    auto text = read_file(std::string("/proc/") + name + "/stat");
    if (!text) continue;  // ended meanwhile
    ProcessEntry entry;
    entry.pid = static_cast<pid_t>(*pid);
    if (parse_stat(*text, entry)) out.push_back(std::move(entry));
  }
  return out;
}

std::vector<pid_t> game_process_ids() {
  std::vector<pid_t> out;
  for (const auto& entry : read_process_table())
    if (entry.name == kGameProcessName && entry.state != 'Z') out.push_back(entry.pid);
  return out;
}

bool any_game_process() { return !game_process_ids().empty(); }

bool is_game_running(AppState& state) {
  // Reads the recorded server id under runningServer's own access.
  bool recorded = state.runningServer.with([](const auto& id) { return id.has_value(); });
  return recorded || any_game_process();
}

ForceCloseOutcome kill_game_processes() {
  // The result of kill is ignored; the polling below alone decides the outcome.
  for (pid_t pid : game_process_ids()) ::kill(pid, SIGKILL);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // With polls 100 ms apart, about 50 checks fit before more than 5 s have passed.
    if (!any_game_process()) return ForceCloseOutcome::closed;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5))
      return ForceCloseOutcome::still_running;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::expected<void, CommandError> ensure_game_not_running(AppState& state) {
  if (is_game_running(state))
    return std::unexpected(
        command_error_new(ErrorCode::game_running, "Закройте Vintage Story и попробуйте снова"));
  return {};
}

}  // namespace corvane
