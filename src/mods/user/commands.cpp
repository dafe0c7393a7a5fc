#include "mods/user/commands.hpp"

#include <expected>
#include <utility>

#include "mods/user/user_mod_commands.hpp"

namespace corvane {

namespace {

void handle_list_user_mods(Call call) {
  run_user_mods_command(std::move(call),
                        [](Services&) { return std::expected<void, CommandError>{}; });
}

void handle_add_user_mod(Call call) { run_user_mods_command(std::move(call), &add_user_mod); }

void handle_move_user_mod(Call call) {
  auto file = arg_string(call, "file");
  if (!file) return call.reply->refuse(file.error());
  auto from = arg_string(call, "from");
  if (!from) return call.reply->refuse(from.error());
  auto to = arg_string(call, "to");
  if (!to) return call.reply->refuse(to.error());
  run_user_mods_command(std::move(call), [file = *file, from = *from, to = *to](Services& s) {
    return move_user_mod(s, file, from, to);
  });
}

void handle_remove_user_mod(Call call) {
  auto file = arg_string(call, "file");
  if (!file) return call.reply->refuse(file.error());
  auto scope = arg_string(call, "scope");
  if (!scope) return call.reply->refuse(scope.error());
  run_user_mods_command(std::move(call), [file = *file, scope = *scope](Services& s) {
    return remove_user_mod(s, file, scope);
  });
}

void handle_install_optional_mod(Call call) {
  auto id = arg_string(call, "id");
  if (!id) return call.reply->refuse(id.error());
  run_user_mods_command(std::move(call),
                        [id = *id](Services& s) { return install_optional_mod(s, id); });
}

}  // namespace

void register_user_mod_commands(CommandTable& table) {
  table.set(CommandId::list_user_mods, &handle_list_user_mods);
  table.set(CommandId::add_user_mod, &handle_add_user_mod);
  table.set(CommandId::move_user_mod, &handle_move_user_mod);
  table.set(CommandId::remove_user_mod, &handle_remove_user_mod);
  table.set(CommandId::install_optional_mod, &handle_install_optional_mod);
}

}  // namespace corvane
