/*
 * Maps each ErrorCode to the token the page branches on, and builds CommandError values and their
 * JSON form. io_command_error goes through with_code, so system failures get the same text
 * conversion as other coded failures. The JSON form is an ordered_json with code before message,
 * which keeps the member order fixed.
 */
#include "core/command_error.hpp"

#include <utility>

namespace corvane {

std::string_view error_code_token(ErrorCode code) {
  using enum ErrorCode;
  // No default: a code added without its token does not compile (-Wswitch).
  switch (code) {
    case io: return "io";
    case unknown_server: return "unknown_server";
    case no_access: return "no_access";
    case no_address: return "no_address";
    case no_game: return "no_game";
    case game_running: return "game_running";
    case spawn_failed: return "spawn_failed";
    case not_game_dir: return "not_game_dir";
    case force_close: return "force_close";
    case ping: return "ping";
    case status: return "status";
    case client_settings: return "client_settings";
    case mods_password: return "mods_password";
    case mods_busy: return "mods_busy";
    case mods_sync: return "mods_sync";
    case user_mods: return "user_mods";
    case news_unavailable: return "news_unavailable";
    case article_unavailable: return "article_unavailable";
    case site_unavailable: return "site_unavailable";
    case site_window: return "site_window";
    case no_pictures: return "no_pictures";
    case bad_name: return "bad_name";
    case thumbnail: return "thumbnail";
    case no_update: return "no_update";
    case update_failed: return "update_failed";
    case bad_url: return "bad_url";
    case open_failed: return "open_failed";
  }
  // Every enumerator returns above, so this is reached only with a value outside them, such as a
  // cast integer; std::unreachable makes that case undefined behaviour.
  std::unreachable();
}

CommandError command_error_new(ErrorCode code, std::string message) {
  return CommandError{code, std::move(message)};
}

// The message is error_text of the system error, with no added wording.
CommandError io_command_error(const OsError& error) { return with_code(ErrorCode::io)(error); }

nlohmann::ordered_json command_error_to_json(const CommandError& error) {
  // Example: ErrorCode::no_game with message m gives {"code":"no_game","message":m}.
  return nlohmann::ordered_json{{"code", error_code_token(error.code)}, {"message", error.message}};
}

}  // namespace corvane
