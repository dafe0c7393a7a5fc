/*
 * Parses the built-in server list from JSON text into ServerConfig records, rejecting the whole
 * list at its first fault. A parser callback watches for repeated keys in each server object.
 * After the parse, the root must be an array, and read_server reads each element, checking keys in
 * a fixed order. Errors that come from an element name its 1-based entry.
 */
#include "model/catalog.hpp"

#include <nlohmann/json.hpp>

#include "core/try.hpp"

namespace corvane {

using nlohmann::json;

namespace {

// Messages number entries from 1: index 0 gives "server entry 1: ".
std::string entry_prefix(std::size_t index) {
  return "server entry " + std::to_string(index + 1) + ": ";
}

// Reads one text key. Required: absent or non-string fails. Optional: absent or
// null gives none, any other non-string fails.
std::expected<std::optional<std::string>, std::string> text_key(const json& object,
                                                                const char* key,
                                                                bool required) {
  auto it = object.find(key);
  // Null counts as absent only for an optional key; a required key holding null fails the string
  // check below.
  if (it == object.end() || (!required && it->is_null())) {
    if (required) return std::unexpected(std::string("missing field `") + key + "`");
    return std::optional<std::string>{};
  }
  if (!it->is_string())
    return std::unexpected(std::string("invalid type: ") + it->type_name() + " for field `" +
                           key + "`, expected a string");
  return std::optional<std::string>{it->get<std::string>()};
}

std::expected<bool, std::string> bool_key(const json& object, const char* key, bool required) {
  auto it = object.find(key);
  // Unlike text_key, this accepts no null: an optional flag that is present must be a boolean, and
  // an absent one is false.
  if (it == object.end()) {
    if (required) return std::unexpected(std::string("missing field `") + key + "`");
    return false;
  }
  if (!it->is_boolean())
    return std::unexpected(std::string("invalid type: ") + it->type_name() + " for field `" +
                           key + "`, expected a boolean");
  return it->get<bool>();
}

std::expected<ServerConfig, std::string> read_server(const json& object) {
  if (!object.is_object())
    return std::unexpected(std::string("invalid type: ") + object.type_name() +
                           ", expected a server object");
  ServerConfig server;
  std::string error;
  // Both helpers do nothing once an error is set, so only the first fault in the order below is
  // reported; a missing id hides a bad name.
  auto text = [&](const char* key, bool required, auto apply) {
    if (!error.empty()) return;
    auto value = text_key(object, key, required);
    if (!value)
      error = value.error();
    else
      apply(*value);
  };
  auto flag = [&](const char* key, bool required, bool& out) {
    if (!error.empty()) return;
    auto value = bool_key(object, key, required);
    if (!value)
      error = value.error();
    else
      out = *value;
  };
  text("id", true, [&](auto v) { server.id = *v; });
  text("name", true, [&](auto v) { server.name = *v; });
  text("address", true, [&](auto v) { server.address = *v; });
  text("proxyAddress", false, [&](auto v) { server.proxyAddress = v; });
  text("modsArchive", false, [&](auto v) { server.modsArchive = v; });
  text("modsFolder", false, [&](auto v) { server.modsFolder = v; });
  flag("modsPassword", false, server.modsPassword);
  flag("listed", false, server.listed);
  flag("restricted", true, server.restricted);
  if (!error.empty()) return std::unexpected(error);
  return server;
}

}  // namespace

std::expected<std::vector<ServerConfig>, std::string> parse_server_catalog(std::string_view text) {
  // A repeated key inside a server object makes the list invalid; the reader
  // itself would silently keep the last one.
  std::string duplicate;
  std::size_t entry = 0;  // elements of the list completed so far
  std::vector<std::string> keys;
  bool root_is_list = false;
  // Depth 1 events belong to the list's elements, and depth 2 keys are the keys of an element
  // object. Deeper events, and every event under a non-list root, are ignored. Returning true
  // keeps every value.
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    using enum json::parse_event_t;
    if (depth == 0 && event == array_start) {
      root_is_list = true;
    } else if (!root_is_list) {
    } else if (depth == 1 && event == object_start) {
      keys.clear();
    } else if (depth == 1 && (event == value || event == object_end || event == array_end)) {
      // A scalar element, or the end of an object or array element, completes one entry. So entry
      // counts elements as the index i below does, and both prefixes agree.
      ++entry;
    } else if (depth == 2 && event == key && duplicate.empty()) {
      const auto& name = parsed.get_ref<const std::string&>();
      for (const auto& seen : keys)
        if (seen == name) duplicate = entry_prefix(entry) + "duplicate field `" + name + "`";
      keys.push_back(name);
    }
    return true;
  };
  json document;
  try {
    // The reader would skip a byte-order mark and stop at a NUL byte.
    if (text.starts_with("\xEF\xBB\xBF"))
      return std::unexpected(std::string("unexpected byte-order mark at the start"));
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
      return std::unexpected("unexpected NUL byte at offset " + std::to_string(nul));
    // Exceptions are on and comments are not allowed, so any syntax error, a comment included,
    // throws the library's message.
    document = json::parse(text.begin(), text.end(), watch, true, false);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // A repeated key is reported only when the text parsed, and before the root's type is checked.
  if (!duplicate.empty()) return std::unexpected(duplicate);
  if (!document.is_array())
    return std::unexpected(std::string("invalid type: ") + document.type_name() +
                           ", expected a list of servers");

  std::vector<ServerConfig> catalog;
  catalog.reserve(document.size());
  for (std::size_t i = 0; i < document.size(); ++i) {
    // The element's error gets its entry prefix; a third element without id gives "server entry 3:
    // missing field `id`".
    catalog.push_back(CORVANE_TRY_OR(read_server(document[i]),
                                     [i](const std::string& error) { return entry_prefix(i) + error; }));
  }
  return catalog;
}

}  // namespace corvane
