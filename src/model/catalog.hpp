#pragma once
// The built-in server list.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_state.hpp"

namespace corvane {

// Strict: a repeated key, a missing required key or a wrong type makes the whole
// list invalid; the error is the reader's description of the fault.
std::expected<std::vector<ServerConfig>, std::string> parse_server_catalog(std::string_view json);

}  // namespace corvane
