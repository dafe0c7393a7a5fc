#include "core/command_error.hpp"

namespace corvane {

CommandError io_command_error(const OsError& error) { return command_error_new("io", error_text(error)); }

CommandError command_error_new(std::string_view code, std::string message) {
  return CommandError{std::string(code), std::move(message)};
}

nlohmann::ordered_json command_error_to_json(const CommandError& error) {
  return nlohmann::ordered_json{{"code", error.code}, {"message", error.message}};
}

}  // namespace corvane
