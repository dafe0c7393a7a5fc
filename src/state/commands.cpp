#include "state/commands.hpp"

#include "state/settings_commands.hpp"

namespace corvane {

namespace {

void handle_get_state(Call call) { run_task(std::move(call), &get_state_body); }

void handle_select_server(Call call) {
  auto id = arg_string(call, "id");
  if (!id) return call.reply->refuse(id.error());
  auto proxy = arg_optional_bool(call, "proxy");
  if (!proxy) return call.reply->refuse(proxy.error());
  run_task(std::move(call), [id = *id, proxy = *proxy](Services& s) {
    return select_server_body(s, id, proxy);
  });
}

void handle_update_settings(Call call) {
  auto raw = arg_any(call, "patch");
  if (!raw) return call.reply->refuse(raw.error());
  auto patch = read_settings_patch(*raw);
  if (!patch) return call.reply->refuse(arg_error(call, "patch", patch.error()));
  run_task(std::move(call),
           [patch = *patch](Services& s) { return update_settings_body(s, patch); });
}

void handle_set_server_password(Call call) {
  auto id = arg_string(call, "id");
  if (!id) return call.reply->refuse(id.error());
  auto password = arg_string(call, "password");
  if (!password) return call.reply->refuse(password.error());
  run_task(std::move(call), [id = *id, password = *password](Services& s) {
    return set_server_password_body(s, id, password);
  });
}

}  // namespace

void register_state_commands(CommandTable& table) {
  table.set(CommandId::get_state, &handle_get_state);
  table.set(CommandId::select_server, &handle_select_server);
  table.set(CommandId::update_settings, &handle_update_settings);
  table.set(CommandId::set_server_password, &handle_set_server_password);
}

}  // namespace corvane
