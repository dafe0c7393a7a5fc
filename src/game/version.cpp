#include "game/version.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "core/spawn.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLimit = std::chrono::seconds(10);
// Output beyond this is read and dropped, so a chatty program cannot fill memory.
constexpr std::size_t kOutputCap = 1 << 20;

// Waits one poll interval, ending early when the process ends (when there is a
// descriptor for it; an old kernel gives none), so that its end is seen at once.
// Output does not end the wait: a chatty program is drained once an interval.
void wait_a_poll(std::chrono::milliseconds interval, int process) {
  if (process < 0) {
    std::this_thread::sleep_for(interval);
    return;
  }
  pollfd ended{process, POLLIN, 0};
  ::poll(&ended, 1, static_cast<int>(interval.count()));
}

// Reads what is available now; false at end of output or on failure.
bool read_some(int fd, std::string& output, bool& failed) {
  std::string chunk;
  const bool open = drain_available(fd, chunk, failed);
  if (output.size() < kOutputCap) output.append(chunk, 0, kOutputCap - output.size());
  return open;
}

std::optional<std::string> first_nonempty_line(const std::string& output) {
  const std::string text = lossy_utf8(output);
  for (std::string_view line : split_lines(text)) {
    std::string_view trimmed = trim_unicode_space(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// With the cache lock held.
std::optional<std::string> fill_slot(GameVersionSlot& slot, const std::string& folder) {
  if (slot && slot->first == folder) return slot->second;
  auto version = query_game_version(std::filesystem::path(folder));
  slot.emplace(folder, version);
  return version;
}

}  // namespace

std::optional<std::string> query_game_version(const std::filesystem::path& game_folder,
                                              std::chrono::milliseconds interval) {
  // An empty folder text names no folder (not the working folder).
  if (game_folder.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(game_folder, ec);
  if (ec) folder = game_folder;

  SpawnOptions options;
  options.program = (folder / "Vintagestory").string();
  options.args = {"--version"};
  options.working_dir = folder;
  options.out = ChildOutput::pipe();
  auto child = spawn_process(options);
  if (!child) return std::nullopt;
  const UniqueFd output_guard{child->output};
  const UniqueFd process{static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0))};

  const auto start = Clock::now();
  std::string output;
  bool open = true;
  bool read_failed = false;
  for (;;) {
    // The pipe is emptied while waiting so that a program printing more than the
    // pipe holds is not blocked until the time limit.
    if (open) {
      bool failed = false;
      open = read_some(child->output, output, failed);
      read_failed = read_failed || failed;
    }
    int status = 0;
    const pid_t ended = waitpid(child->pid, &status, WNOHANG);
    if (ended < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (ended == child->pid) {
      if (status != 0) return std::nullopt;
      // The rest of the output; something the program left behind may hold the
      // pipe open, so the time limit still applies.
      while (open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            start + kLimit - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{child->output, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return std::nullopt;
        bool failed = false;
        open = read_some(child->output, output, failed);
        read_failed = read_failed || failed;
      }
      if (read_failed) return std::nullopt;
      return first_nonempty_line(output);
    }
    if (Clock::now() - start > kLimit) {
      kill(child->pid, SIGKILL);
      while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    wait_a_poll(interval, process.get());
  }
}

std::optional<std::string> cached_game_version(Guarded<GameVersionSlot>& cache,
                                               const std::string& folder) {
  return cache.with([&](GameVersionSlot& slot) { return fill_slot(slot, folder); });
}

std::optional<std::thread> start_game_version_query(Guarded<GameVersionSlot>& cache,
                                                    std::string folder) {
  std::promise<void> locked;
  std::future<void> has_lock = locked.get_future();
  try {
    std::thread query([&cache, folder = std::move(folder), locked = std::move(locked)]() mutable {
      cache.with([&](GameVersionSlot& slot) {
        locked.set_value();
        fill_slot(slot, folder);
      });
    });
    has_lock.wait();
    return query;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace corvane
