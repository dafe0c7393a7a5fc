#pragma once
// Starting the game for the selected server and watching it until it ends.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/call.hpp"
#include "core/command_error.hpp"
#include "core/os_error.hpp"

namespace corvane {

// A game that ends within this many whole seconds points the player at the
// launcher's own output log; a later end at the game's log.
inline constexpr long long kQuickExitSeconds = 15;

using MonotonicNow = std::chrono::steady_clock::time_point (*)();
std::chrono::steady_clock::time_point steady_now();

// Starts the body on an operating-system thread that is never joined; throws
// std::system_error when no thread can be started.
using ThreadStarter = void (*)(std::move_only_function<void()> body);
void start_detached_thread(std::move_only_function<void()> body);

// What launch takes from its surroundings besides the state: the clock that it
// and its watcher read, and the starter of the watcher thread. Tests shift the
// clock, or make the thread fail or wait.
struct LaunchHooks {
  MonotonicNow now = &steady_now;
  ThreadStarter start_thread = &start_detached_thread;
};

// What the watcher thread owns.
struct GameWatch {
  Services* services = nullptr;
  pid_t pid = -1;
  std::chrono::steady_clock::time_point start;
  MonotonicNow now = &steady_now;  // read again once the game has ended
  std::string server_id;
  std::filesystem::path output_log;  // "launcher-game-output.log"
  std::filesystem::path client_log;  // "client-main.log"
};

// The watcher thread's body: waits for the game, clears runningServer, brings the
// window back and emits "game-exited". Failures of the window and of the event
// are ignored.
void watch_game_process(GameWatch watch);

// {"server", "success", "logPath"}
nlohmann::ordered_json game_exited_payload(const std::string& server, bool success,
                                   const std::string& log_path);

// The page sees only the bare system text of the error.
CommandError spawn_error_to_command_error(const OsError& error);

// The command body of launch. The watcher thread is started before the game:
// when it cannot start, no game is started and the call fails with
// "spawn_failed", so a running game is always watched.
CommandResult launch_game(Services& services, const LaunchHooks& hooks = {});

}  // namespace corvane
