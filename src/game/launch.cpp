#include "game/launch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <new>
#include <optional>
#include <thread>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/shell_api.hpp"
#include "core/spawn.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "game/folder.hpp"
#include "game/guard.hpp"
#include "game/profile.hpp"
#include "game/snapshot.hpp"
#include "model/app_state.hpp"
#include "model/server_access.hpp"

namespace corvane {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Starts the watcher thread. It waits for the started game's details, and ends
// without watching when launch gives none (no game started) or ends before
// giving any.
std::expected<void, OsError> start_watcher(ThreadStarter start_thread,
                                           std::future<std::optional<GameWatch>> details) {
  try {
    start_thread([details = std::move(details)]() mutable {
      try {
        if (std::optional<GameWatch> watch = details.get()) watch_game_process(std::move(*watch));
      } catch (...) {
        // A broken hand-over (no game), or a failure past the game's end; the
        // thread ends either way.
      }
    });
    return {};
  } catch (const std::system_error& e) {
    // The thread library reports errno values.
    return std::unexpected(OsError{"start the watcher thread", {}, e.code().value()});
  } catch (const std::bad_alloc&) {
    return std::unexpected(OsError{"start the watcher thread", {}, ENOMEM});
  }
}

bool is_regular_followed(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

void start_detached_thread(std::move_only_function<void()> body) {
  std::thread(std::move(body)).detach();
}

nlohmann::ordered_json game_exited_payload(const std::string& server, bool success,
                                           const std::string& log_path) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["server"] = server;
  payload["success"] = success;
  payload["logPath"] = log_path;
  return payload;
}

void watch_game_process(GameWatch watch) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(watch.pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  const bool success = got == watch.pid && status == 0;

  Services& services = *watch.services;
  services.state.runningServer.set(std::nullopt);
  try {
    services.shell.unminimize_main();
  } catch (...) {
  }

  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(watch.now() - watch.start);
  const fs::path& log = elapsed.count() < kQuickExitSeconds ? watch.output_log : watch.client_log;
  try {
    services.shell.emit("game-exited", game_exited_payload(watch.server_id, success, path_text(log)));
  } catch (...) {
  }
}

CommandError spawn_error_to_command_error(const OsError& error) {
  return command_error_new(ErrorCode::spawn_failed, "Не удалось запустить игру: " + error_text(error));
}

CommandResult launch_game(Services& services, const LaunchHooks& hooks) {
  AppState& state = services.state;
  const Settings settings = state.settings.copy();

  const ServerConfig* server = state.find_server(settings.selectedServer);
  if (server == nullptr)
    return std::unexpected(command_error_new(ErrorCode::unknown_server, "Сервер не выбран"));
  if (!server_access(*server, settings))
    return std::unexpected(command_error_new(ErrorCode::no_access, std::string(kNoAccessText)));
  const std::string address = connect_address(*server, settings);
  if (address.empty())
    return std::unexpected(command_error_new(ErrorCode::no_address, "Адрес сервера пока не задан"));
  if (!settings.gamePath || !is_game_folder(fs::path(*settings.gamePath)))
    return std::unexpected(command_error_new(ErrorCode::no_game, "Укажите папку с игрой"));
  if (is_game_running(state))
    return std::unexpected(command_error_new(ErrorCode::game_running, "Игра уже открыта"));

  // The game runs in its own folder, so both the program and its data path are
  // made absolute against the launcher's working folder first.
  const fs::path game_folder = fs::absolute(fs::path(*settings.gamePath));
  const std::string& id = server->id;
  const std::string name = client_settings_file_name(game_folder);
  const fs::path profile =
      fs::absolute(CORVANE_TRY_OR(prepare_server_profile(state.servers, id, name), io_command_error));

  const fs::path logs = profile / "Logs";
  CORVANE_TRY_OR(create_dirs(logs), io_command_error);
  const fs::path output_log = logs / "launcher-game-output.log";
  UniqueFd out_fd{::open(output_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (!out_fd) return std::unexpected(io_command_error(last_os_error("open", output_log)));
  UniqueFd err_fd{::fcntl(out_fd.get(), F_DUPFD_CLOEXEC, 0)};
  if (!err_fd) return std::unexpected(io_command_error(last_os_error("fcntl", output_log)));

  SpawnOptions process;
  process.program = (game_folder / "Vintagestory").string();
  process.working_dir = game_folder;
  process.args = {"--dataPath", profile.string(), "--connect", address};
  if (auto password = settings.serverPasswords.find(id); password != settings.serverPasswords.end()) {
    process.args.push_back("--pw");
    process.args.push_back(password->second);
  }
  for (auto word : split_unicode_space(settings.launchArgs)) process.args.emplace_back(word);
  if (fs::path fonts = game_folder / "fonts.conf"; is_regular_followed(fonts))
    process.env.emplace_back("FONTCONFIG_FILE", fonts.string());
  process.out = ChildOutput::descriptor(out_fd.get());
  process.err = ChildOutput::descriptor(err_fd.get());

  // Everything the watcher needs is made before the game starts: once it runs,
  // nothing but the hand-over stands between the game and its watcher.
  GameWatch watch{&services, -1, {}, hooks.now, id, output_log, logs / "client-main.log"};
  std::optional<std::string> running = id;
  std::promise<std::optional<GameWatch>> handoff;
  CORVANE_TRY_OR(start_watcher(hooks.start_thread, handoff.get_future()),
                 spawn_error_to_command_error);

  auto child = spawn_process(process);
  // The game holds its own copies; the launcher's are closed at once.
  out_fd.reset();
  err_fd.reset();
  if (!child) {
    handoff.set_value(std::nullopt);
    return std::unexpected(spawn_error_to_command_error(child.error()));
  }

  state.runningServer.set(std::move(running));
  // The shell minimises and later restores the window "main" when it exists.
  try {
    if (settings.minimizeOnLaunch) services.shell.minimize_main();
  } catch (...) {
  }
  watch.pid = child->pid;
  watch.start = hooks.now();
  handoff.set_value(std::move(watch));

  return state_snapshot(state);
}

}  // namespace corvane
