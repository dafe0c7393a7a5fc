#pragma once
// A command's failure as the page sees it: a fixed code and a message for the player.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/os_error.hpp"

namespace corvane {

struct CommandError {
  std::string code;     // fixed snake_case token, e.g. "io", "game_running"
  std::string message;  // Russian text, or a passed-on failure text
};

CommandError command_error_new(std::string_view code, std::string message);

// A failed file or folder operation: "io" with the system's bare text.
CommandError io_command_error(const OsError& error);

// {"code": ..., "message": ...}
nlohmann::ordered_json command_error_to_json(const CommandError& error);

// What a command's body produces: the JSON answer or its failure. Answers keep
// their members in the order they were written (the page's records have a fixed
// member order); plain nlohmann::json values convert to it implicitly.
using CommandResult = std::expected<nlohmann::ordered_json, CommandError>;

}  // namespace corvane
