/*
 * Binds each user-mod command to a handler in the command table. Each handler reads its string
 * arguments with read_args and returns at once when that fails. Otherwise it hands
 * run_user_mods_command an action that calls the matching user-mod function on the Services it
 * receives.
 */
#include "mods/user/commands.hpp"

#include <expected>
#include <utility>

#include "mods/user/user_mod_commands.hpp"

namespace corvane {

namespace {

void handle_list_user_mods(Call call) {
  // The list command's action does nothing and succeeds, so the answer is whatever
  // run_user_mods_command produces around it.
  run_user_mods_command(std::move(call),
                        [](Services&) { return std::expected<void, CommandError>{}; });
}

void handle_add_user_mod(Call call) { run_user_mods_command(std::move(call), &add_user_mod); }

void handle_move_user_mod(Call call) {
  auto args = read_args(call, string_arg("file"), string_arg("from"), string_arg("to"));
  if (!args) return;
  // The arguments are moved into the action, because call itself is moved into
  // run_user_mods_command.
  run_user_mods_command(std::move(call), [args = std::move(*args)](Services& s) {
    const auto& [file, from, to] = args;
    return move_user_mod(s, file, from, to);
  });
}

void handle_remove_user_mod(Call call) {
  auto args = read_args(call, string_arg("file"), string_arg("scope"));
  if (!args) return;
  run_user_mods_command(std::move(call), [args = std::move(*args)](Services& s) {
    const auto& [file, scope] = args;
    return remove_user_mod(s, file, scope);
  });
}

void handle_install_optional_mod(Call call) {
  auto args = read_args(call, string_arg("id"));
  if (!args) return;
  run_user_mods_command(std::move(call), [args = std::move(*args)](Services& s) {
    const auto& [id] = args;
    return install_optional_mod(s, id);
  });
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
