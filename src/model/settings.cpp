#include "model/settings.hpp"

#include <set>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace corvane {

Settings default_settings() { return Settings{}; }

namespace {

// The settings file's own reader: strict JSON (RFC 8259) in UTF-8, in one pass.
// A key that is not a setting is skipped with its value, however deep or large
// (numbers of any size, repeated keys); only its grammar counts. The value of a
// setting must have the setting's type; in a map every value must, a repeated
// key's included, and the last one is kept.
class SettingsReader {
 public:
  explicit SettingsReader(std::string_view text) : text_(text) {}

  std::optional<Settings> read() {
    Settings settings = default_settings();
    std::set<std::string> seen;
    space();
    if (!take('{')) return std::nullopt;
    space();
    if (!take('}')) {
      do {
        std::string key;
        space();
        if (!string(&key) || !seen.insert(key).second || !colon()) return std::nullopt;
        if (!setting(key, settings)) return std::nullopt;
        space();
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    space();
    if (at_ != text_.size()) return std::nullopt;
    return settings;
  }

 private:
  bool setting(const std::string& key, Settings& settings) {
    if (key == "gamePath") {
      if (word("null")) {
        settings.gamePath.reset();
        return true;
      }
      std::string path;
      if (!string(&path)) return false;
      settings.gamePath = std::move(path);
      return true;
    }
    if (key == "selectedServer") return string(&settings.selectedServer);
    if (key == "launchArgs") return string(&settings.launchArgs);
    if (key == "minimizeOnLaunch") return boolean(settings.minimizeOnLaunch);
    if (key == "useProxy") return boolean(settings.useProxy);
    if (key == "embers") return boolean(settings.embers);
    if (key == "serverPasswords") return map(settings.serverPasswords);
    if (key == "serverAddresses") return map(settings.serverAddresses);
    if (key == "serverAccess") return map(settings.serverAccess);
    return skip_value();
  }

  template <class V>
  bool map(std::unordered_map<std::string, V>& out) {
    if (!take('{')) return false;
    space();
    if (take('}')) return true;
    do {
      std::string key;
      V value{};
      space();
      if (!string(&key) || !colon()) return false;
      if constexpr (std::is_same_v<V, bool>) {
        if (!boolean(value)) return false;
      } else {
        if (!string(&value)) return false;
      }
      out.insert_or_assign(std::move(key), std::move(value));
      space();
    } while (take(','));
    return take('}');
  }

  // Any value, by its grammar alone. Containers are kept on a stack of their
  // own, so that no depth costs the call stack.
  bool skip_value() {
    std::string closers;  // the closing bracket of each open container
    for (;;) {
      space();
      if (take('{')) {
        space();
        if (!take('}')) {
          closers.push_back('}');
          if (!string(nullptr) || !colon()) return false;
          continue;  // to the member's value
        }
      } else if (take('[')) {
        space();
        if (!take(']')) {
          closers.push_back(']');
          continue;  // to the first element
        }
      } else if (!scalar()) {
        return false;
      }
      // A value has ended: close what ends with it, or go on to the next one.
      for (;;) {
        if (closers.empty()) return true;
        space();
        if (take(closers.back())) {
          closers.pop_back();
          continue;
        }
        if (!take(',')) return false;
        if (closers.back() == '}') {
          space();
          if (!string(nullptr) || !colon()) return false;
        }
        break;
      }
    }
  }

  bool scalar() {
    if (peek() == '"') return string(nullptr);
    if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
    return word("true") || word("false") || word("null");
  }

  bool boolean(bool& out) {
    if (word("true")) {
      out = true;
      return true;
    }
    if (word("false")) {
      out = false;
      return true;
    }
    return false;
  }

  // A number's grammar; its value is never needed.
  bool number() {
    take('-');
    if (!take('0')) {
      if (!digits()) return false;
    }
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool digits() {
    const std::size_t from = at_;
    while (peek() >= '0' && peek() <= '9') ++at_;
    return at_ > from;
  }

  // A string, decoded into out (when given). Valid UTF-8 only, no raw control
  // characters, and no escaped surrogate without its partner.
  bool string(std::string* out) {
    if (!take('"')) return false;
    if (out) out->clear();
    for (;;) {
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++at_;
        char32_t code = 0;
        if (!escape(code)) return false;
        if (out) append_utf8(*out, code);
        continue;
      }
      const Utf8Char ch = decode_utf8(text_, at_);
      if (!ch.valid) return false;
      if (out) out->append(text_.substr(at_, ch.length));
      at_ += ch.length;
    }
  }

  bool escape(char32_t& code) {
    if (at_ >= text_.size()) return false;
    const char c = text_[at_++];
    switch (c) {
      case '"': code = '"'; return true;
      case '\\': code = '\\'; return true;
      case '/': code = '/'; return true;
      case 'b': code = '\b'; return true;
      case 'f': code = '\f'; return true;
      case 'n': code = '\n'; return true;
      case 'r': code = '\r'; return true;
      case 't': code = '\t'; return true;
      case 'u': break;
      default: return false;
    }
    char32_t unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low half alone
    if (unit < 0xD800 || unit > 0xDBFF) {
      code = unit;
      return true;
    }
    char32_t low = 0;
    if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    return true;
  }

  bool hex4(char32_t& unit) {
    if (text_.size() - at_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[at_++]);
      if (digit < 0) return false;
      unit = (unit << 4) | static_cast<char32_t>(digit);
    }
    return true;
  }

  bool word(std::string_view w) {
    if (!text_.substr(at_).starts_with(w)) return false;
    at_ += w.size();
    return true;
  }

  bool colon() {
    space();
    if (!take(':')) return false;
    space();
    return true;
  }

  void space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

using Json = nlohmann::ordered_json;

// Invalid UTF-8 is written as U+FFFD: the reader refuses such a file whole.
Json text_value(const std::string& raw) { return is_valid_utf8(raw) ? raw : lossy_utf8(raw); }
Json map_value(bool value) { return value; }
Json map_value(const std::string& value) { return text_value(value); }

// The members in the hash table's order, appended without a search, so a save
// costs time in proportion to the entries. A key that is not valid UTF-8 is
// written repaired, unless that meets a key already there.
template <class V>
Json map_object(const std::unordered_map<std::string, V>& map) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(map.size());
  std::unordered_set<std::string> repaired_keys;
  for (const auto& [key, value] : map) {
    if (is_valid_utf8(key)) {
      members.emplace_back(key, map_value(value));
      continue;
    }
    std::string repaired = lossy_utf8(key);
    if (map.contains(repaired) || !repaired_keys.insert(repaired).second) continue;
    members.emplace_back(std::move(repaired), map_value(value));
  }
  return out;
}

}  // namespace

std::optional<Settings> parse_settings(std::string_view bytes) {
  return SettingsReader(bytes).read();
}

std::string serialize_settings(const Settings& settings) {
  Json out = Json::object();
  out["gamePath"] = settings.gamePath ? text_value(*settings.gamePath) : Json();
  out["selectedServer"] = text_value(settings.selectedServer);
  out["minimizeOnLaunch"] = settings.minimizeOnLaunch;
  out["useProxy"] = settings.useProxy;
  out["launchArgs"] = text_value(settings.launchArgs);
  out["embers"] = settings.embers;
  out["serverPasswords"] = map_object(settings.serverPasswords);
  out["serverAddresses"] = map_object(settings.serverAddresses);
  out["serverAccess"] = map_object(settings.serverAccess);
  return dump_json_indented(out);
}

Settings load_settings(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return default_settings();
  return parse_settings(*bytes).value_or(default_settings());
}

}  // namespace corvane
