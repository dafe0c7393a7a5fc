#include "update/commands.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/busy_flag.hpp"
#include "core/runtime.hpp"
#include "core/shell_api.hpp"
#include "core/try.hpp"
#include "game/guard.hpp"
#include "model/app_state.hpp"
#include "update/installer.hpp"
#include "update/service.hpp"

namespace corvane {

namespace {

void report_check_failure(const std::string& text) {
  std::fprintf(stderr, "обновление лаунчера: %s\n", text.c_str());
  std::fflush(stderr);
}

// The found release with its verified package, or nullopt for no update.
std::expected<std::optional<PendingUpdate>, std::string> find_update(const update::UpdateSettings& settings) {
  auto release = CORVANE_TRY(update::check(settings));
  if (!release) return std::nullopt;
  auto package = CORVANE_TRY(update::download(settings, *release));
  return PendingUpdate{release->version, std::move(package)};
}

CommandResult check_update(AppState& state, const Endpoints& endpoints) {
  if (auto waiting = state.pendingUpdate.with([](const std::optional<PendingUpdate>& slot) {
        return slot ? std::optional<std::string>(slot->version) : std::nullopt;
      }))
    return *waiting;
  if (state.updateCheckBusy.exchange(true)) return nullptr;

  std::expected<std::optional<PendingUpdate>, std::string> found;
  {
    BusyRelease busy(state.updateCheckBusy);
    try {
      found = find_update(update::update_settings(endpoints));
    } catch (const std::exception& e) {  // a package too large for memory
      found = std::unexpected(std::string(e.what()));
    }
  }
  if (!found) {
    report_check_failure(found.error());
    return nullptr;
  }
  if (!*found) return nullptr;
  std::string version = (*found)->version;
  state.pendingUpdate.set(std::move(*found));
  return version;
}

// nullopt: the launcher is restarting and no answer is sent.
std::optional<CommandResult> install_update(Services& services) {
  AppState& state = services.state;
  CORVANE_TRY(ensure_game_not_running(state));
  auto taken = state.pendingUpdate.with([](std::optional<PendingUpdate>& slot) {
    return std::exchange(slot, std::nullopt);
  });
  if (!taken) return std::unexpected(command_error_new(ErrorCode::no_update, "Обновление не найдено"));

  auto installed = [&]() -> std::expected<update::InstalledAppImage, std::string> {
    try {
      return update::install_package(taken->package);
    } catch (const std::exception& e) {  // no memory for the unpacked AppImage
      return std::unexpected(std::string(e.what()));
    }
  }();
  std::string failure;
  if (installed) {
    // Returns only when the new file could not be started; then the old one
    // goes back, and the launcher runs on as it was.
    auto restarted = services.shell.restart();
    if (restarted) return std::nullopt;
    failure = restarted.error();
    if (auto back = installed->put_old_back(); !back) failure += "; " + back.error();
  } else {
    failure = installed.error();
  }
  state.pendingUpdate.set(std::move(*taken));
  return std::unexpected(command_error_new(ErrorCode::update_failed, failure));
}

void handle_check_update(Call call) {
  run_task_with_job(
      std::move(call), [](Services& s) { return check_update(s.state, s.endpoints); }, ErrorCode::update_failed);
}

// A successful install restarts the launcher and sends no answer.
void handle_install_update(Call call) {
  Runtime& runtime = call.services->runtime;
  runtime.spawn([call = std::move(call)]() mutable {
    run_optional_job(std::move(call), &install_update, ErrorCode::update_failed);
  });
}

}  // namespace

void register_update_commands(CommandTable& table) {
  table.set(CommandId::check_update, &handle_check_update);
  table.set(CommandId::install_update, &handle_install_update);
}

}  // namespace corvane
