#pragma once
// JSON values as compact text (for the page and events); bad UTF-8 is replaced,
// never thrown.

#include <string>

namespace corvane {

template <class Json>
std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvane
