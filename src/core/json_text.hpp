#pragma once
// JSON values as text; bad UTF-8 is replaced, never thrown.

#include <string>

namespace corvane {

// Compact, for the page and events.
template <class Json>
std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Two spaces a level, one member per line, no newline at the end: the files the
// launcher writes for people and the game to read.
template <class Json>
std::string dump_json_indented(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvane
