/*
 * Checks a page message's JSON text against the run's secret and unpacks its kind, name and
 * arguments.
 */
#include "core/page_message.hpp"

namespace corvane {

using nlohmann::json;

std::optional<PageMessage> read_page_message(std::string_view text, std::string_view secret) {
  // Exceptions are off, so malformed text yields a discarded value, which is not an object and
  // gives nullopt.
  json request = json::parse(text, nullptr, false);
  if (!request.is_object()) return std::nullopt;
  auto member = [&request](const char* key) -> json* {
    auto it = request.find(key);
    return it == request.end() ? nullptr : &*it;
  };
  const json* s = member("s");
  if (s == nullptr || !s->is_string() || s->get_ref<const std::string&>() != secret) return std::nullopt;
  auto text_of = [&member](const char* key) {
    const json* value = member(key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
  };
  PageMessage message{text_of("k"), text_of("n"), json::object()};
  // The arguments are moved out of the local request, whatever their JSON type.
  if (json* args = member("a")) message.args = std::move(*args);
  return message;
}

}  // namespace corvane
