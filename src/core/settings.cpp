#include "core/settings.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/utf8.hpp"

namespace corvane {

using nlohmann::json;

Settings default_settings() { return Settings{}; }

namespace {

bool is_map_key(std::string_view key) {
  return key == "serverPasswords" || key == "serverAddresses" || key == "serverAccess";
}

// Parses the text as one JSON value; fails on a repeated key of the top-level
// object or of one of the three maps (the reader would keep the last value and
// hide the first from the type check). The reader itself refuses trailing text,
// comments and invalid UTF-8 inside strings.
std::optional<json> parse_document(std::string_view bytes) {
  // The reader would skip a byte-order mark and stop at a NUL byte; neither is
  // valid JSON text, and a NUL must not hide what follows it.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  bool duplicate = false;
  std::set<std::string> top_keys;
  std::string top_key;
  std::set<std::string> map_keys;
  auto note = [&](std::set<std::string>& seen, const std::string& key) {
    if (!seen.insert(key).second) duplicate = true;
  };
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event != json::parse_event_t::key) return true;
    const auto& key = parsed.get_ref<const std::string&>();
    if (depth == 1) {
      note(top_keys, key);
      top_key = key;
      map_keys.clear();
    } else if (depth == 2 && is_map_key(top_key)) {
      note(map_keys, key);
    }
    return true;
  };
  try {
    json value = json::parse(bytes.begin(), bytes.end(), watch, /*allow_exceptions=*/true,
                             /*ignore_comments=*/false);
    if (duplicate) return std::nullopt;
    return value;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

bool read_string(const json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool read_bool(const json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

template <class V>
bool read_map(const json& value, std::unordered_map<std::string, V>& out) {
  if (!value.is_object()) return false;
  out.clear();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if constexpr (std::is_same_v<V, bool>) {
      if (!it->is_boolean()) return false;
      out[it.key()] = it->template get<bool>();
    } else {
      if (!it->is_string()) return false;
      out[it.key()] = it->template get<std::string>();
    }
  }
  return true;
}

// Invalid UTF-8 is written as U+FFFD: the reader refuses such a file whole.
nlohmann::ordered_json text_value(std::string_view raw) { return lossy_utf8(raw); }

template <class V>
nlohmann::ordered_json map_value(const std::unordered_map<std::string, V>& map) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, value] : map) {
    if constexpr (std::is_same_v<V, bool>)
      out[lossy_utf8(key)] = value;
    else
      out[lossy_utf8(key)] = text_value(value);
  }
  return out;
}

}  // namespace

std::optional<Settings> parse_settings(std::string_view bytes) {
  auto document = parse_document(bytes);
  if (!document || !document->is_object()) return std::nullopt;

  Settings settings = default_settings();
  for (const auto& [key, value] : document->items()) {
    bool ok = true;
    if (key == "gamePath") {
      if (value.is_null())
        settings.gamePath.reset();
      else if (value.is_string())
        settings.gamePath = value.get<std::string>();
      else
        ok = false;
    } else if (key == "selectedServer") {
      ok = read_string(value, settings.selectedServer);
    } else if (key == "minimizeOnLaunch") {
      ok = read_bool(value, settings.minimizeOnLaunch);
    } else if (key == "useProxy") {
      ok = read_bool(value, settings.useProxy);
    } else if (key == "launchArgs") {
      ok = read_string(value, settings.launchArgs);
    } else if (key == "embers") {
      ok = read_bool(value, settings.embers);
    } else if (key == "serverPasswords") {
      ok = read_map(value, settings.serverPasswords);
    } else if (key == "serverAddresses") {
      ok = read_map(value, settings.serverAddresses);
    } else if (key == "serverAccess") {
      ok = read_map(value, settings.serverAccess);
    }  // any other key is skipped with its value
    if (!ok) return std::nullopt;
  }
  return settings;
}

std::string serialize_settings(const Settings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["gamePath"] = settings.gamePath ? text_value(*settings.gamePath) : nlohmann::ordered_json();
  out["selectedServer"] = text_value(settings.selectedServer);
  out["minimizeOnLaunch"] = settings.minimizeOnLaunch;
  out["useProxy"] = settings.useProxy;
  out["launchArgs"] = text_value(settings.launchArgs);
  out["embers"] = settings.embers;
  out["serverPasswords"] = map_value(settings.serverPasswords);
  out["serverAddresses"] = map_value(settings.serverAddresses);
  out["serverAccess"] = map_value(settings.serverAccess);
  return out.dump(2);
}

Settings load_settings(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return default_settings();
  return parse_settings(*bytes).value_or(default_settings());
}

std::expected<void, std::error_code> save_settings(const Settings& settings,
                                                   const std::filesystem::path& path) {
  return write_file_atomic(path, serialize_settings(settings));
}

}  // namespace corvane
