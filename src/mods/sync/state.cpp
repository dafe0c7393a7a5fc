/*
 * Reads and writes the set of managed mod names as JSON. Two forms are accepted: an object whose
 * single top-level "managed" key holds an array of strings, or a one-element array holding such an
 * array. Anything else, including invalid UTF-8 or JSON, gives an empty state. Writing always uses
 * the object form.
 */
#include "mods/sync/state.hpp"

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"

namespace corvane {

using nlohmann::json;

namespace {

// Fails on a non-array or on any non-string item; repeated names collapse in the set. out may be
// partly filled on failure, so callers discard the state.
bool read_names(const json& array, std::set<std::string>& out) {
  if (!array.is_array()) return false;
  for (const auto& item : array) {
    if (!item.is_string()) return false;
    out.insert(item.get<std::string>());
  }
  return true;
}

}  // namespace

ModsState parse_mods_state(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return {};
  // `managed` given twice at the top level makes the record invalid; repeated
  // keys elsewhere belong to ignored values.
  int managed_keys = 0;
  json value;
  try {
    value = json::parse(bytes.begin(), bytes.end(),
                        [&managed_keys](int depth, json::parse_event_t event, json& parsed) {
                          // Keys at depth 1 are those of the top-level object; the callback only
                          // counts them and never rejects a value.
                          if (depth == 1 && event == json::parse_event_t::key &&
                              parsed.get<std::string>() == "managed")
                            ++managed_keys;
                          return true;
                        });
  } catch (const json::exception&) {
    return {};
  }
  ModsState state;
  if (value.is_object()) {
    if (managed_keys != 1) return {};
    if (!read_names(value["managed"], state.managed)) return {};
    return state;
  }
  if (value.is_array() && value.size() == 1) {
    if (!read_names(value[0], state.managed)) return {};
    return state;
  }
  return {};
}

ModsState load_mods_state(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return {};
  return parse_mods_state(*bytes);
}

std::string serialize_mods_state(const ModsState& state) {
  json out = json::object();
  out["managed"] = state.managed;
  return dump_json_indented(out);
}

std::expected<void, std::string> save_mods_state(const std::filesystem::path& path,
                                                 const ModsState& state) {
  std::string bytes = serialize_mods_state(state);
  CORVANE_TRY_OR(write_file_in_place(path, bytes), error_text);
  return {};
}

}  // namespace corvane
