#pragma once
// A command's failure as the page sees it: a fixed code and a message for the player.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/os_error.hpp"

namespace corvane {

// What went wrong, as the page branches on it. Each code reaches the page as its
// snake_case token (error_code_token).
enum class ErrorCode {
  io,                   // a file or folder operation failed
  unknown_server,       // the server id is not in the catalog
  no_access,            // the server is restricted and not accessible
  no_address,           // the server has no address to connect to
  no_game,              // no usable game folder
  game_running,         // a game is running
  spawn_failed,         // starting the game process failed
  not_game_dir,         // the chosen folder is not a game folder
  force_close,          // closing the game failed
  ping,                 // the ping measurement's job gave no result
  status,               // the status query's job gave no result
  client_settings,      // the game's client settings file or a setting is invalid
  mods_password,        // the mods archive needs a password that is not stored or was refused
  mods_busy,            // another synchronisation is running
  mods_sync,            // the synchronisation failed
  user_mods,            // a user-mod operation failed
  news_unavailable,     // no news fetched and none cached
  article_unavailable,  // fetching the article failed
  site_unavailable,     // a request to the community site failed
  site_window,          // opening the map window failed
  no_pictures,          // the pictures folder cannot be determined
  bad_name,             // a screenshot name is not acceptable
  thumbnail,            // making a thumbnail failed
  no_update,            // no downloaded update is waiting
  update_failed,        // installing the update failed
  bad_url,              // the address is not an http or https address
  open_failed,          // the desktop opener failed
};

// The token the page receives, e.g. "game_running".
std::string_view error_code_token(ErrorCode code);

struct CommandError {
  ErrorCode code;
  std::string message;  // Russian text, or a passed-on failure text
};

CommandError command_error_new(ErrorCode code, std::string message);

// A failed file or folder operation: "io" with the system's bare text.
CommandError io_command_error(const OsError& error);

// Turns a failure text (or an OsError, as its bare text) into a CommandError
// with a fixed code; the converter for CORVANE_TRY_OR.
struct WithCode {
  ErrorCode code;
  CommandError operator()(std::string text) const { return command_error_new(code, std::move(text)); }
  CommandError operator()(const OsError& error) const { return command_error_new(code, error_text(error)); }
};
inline WithCode with_code(ErrorCode code) { return WithCode{code}; }

// {"code": token, "message": ...}
nlohmann::ordered_json command_error_to_json(const CommandError& error);

// What a command's body produces: the JSON answer or its failure. Answers keep
// their members in the order they were written (the page's records have a fixed
// member order); plain nlohmann::json values convert to it implicitly.
using CommandResult = std::expected<nlohmann::ordered_json, CommandError>;

}  // namespace corvane
