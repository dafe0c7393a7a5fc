#include "state/commands.hpp"

#include "core/try.hpp"
#include "state/settings_commands.hpp"

namespace corvane {

namespace {

// The saves wait for the file's turn (behind earlier saves, or another launcher)
// in a blocking job, so that a queue of them never holds the scheduler.

void handle_get_state(Call call) { run_task(std::move(call), &get_state_body); }

void handle_select_server(Call call) {
  auto args = read_args(call, string_arg("id"), optional_bool_arg("proxy"));
  if (!args) return;
  run_task_with_job(
      std::move(call),
      [args = std::move(*args)](Services& s) {
        const auto& [id, proxy] = args;
        return select_server_body(s, id, proxy);
      },
      ErrorCode::io);
}

// The patch as a SettingsPatch; one that does not fit is refused like a value
// of the wrong type.
std::expected<SettingsPatch, std::string> arg_settings_patch(const Call& call, std::string_view key) {
  const nlohmann::json raw = CORVANE_TRY(arg_any(call, key));
  return CORVANE_TRY_OR(read_settings_patch(raw),
                        [&](const std::string& problem) { return arg_error(call, key, problem); });
}

void handle_update_settings(Call call) {
  auto args = read_args(call, Arg<SettingsPatch>{"patch", &arg_settings_patch});
  if (!args) return;
  run_task_with_job(
      std::move(call),
      [args = std::move(*args)](Services& s) {
        const auto& [patch] = args;
        return update_settings_body(s, patch);
      },
      ErrorCode::io);
}

void handle_set_server_password(Call call) {
  auto args = read_args(call, string_arg("id"), string_arg("password"));
  if (!args) return;
  run_task_with_job(
      std::move(call),
      [args = std::move(*args)](Services& s) {
        const auto& [id, password] = args;
        return set_server_password_body(s, id, password);
      },
      ErrorCode::io);
}

}  // namespace

void register_state_commands(CommandTable& table) {
  table.set(CommandId::get_state, &handle_get_state);
  table.set(CommandId::select_server, &handle_select_server);
  table.set(CommandId::update_settings, &handle_update_settings);
  table.set(CommandId::set_server_password, &handle_set_server_password);
}

}  // namespace corvane
