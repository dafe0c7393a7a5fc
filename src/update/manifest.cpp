/*
 * Reads an updater manifest into one Release. The JSON is parsed without exceptions, the version
 * comes from `name` or `version` and must parse as a semantic version, and `pub_date` and `notes`
 * are only validated, never stored. The download entry is the `platforms` member for the first
 * target in kTargets that is present, or the top-level object itself when `platforms` is absent or
 * null. `url` and `signature` are then read from that entry, and every failure is a text rather
 * than an exception.
 */
#include "update/manifest.hpp"

#include <nlohmann/json.hpp>

#include "core/try.hpp"
#include "update/rfc3339.hpp"

namespace corvane::update {

namespace {

using nlohmann::json;

// Target names this program takes, in order of preference.
constexpr std::string_view kTargets[] = {"linux-x86_64-appimage", "linux-x86_64"};

// A missing key and a null value both give `missing`; any other non-string value gives a type
// error naming the key.
std::expected<std::string, std::string> text_field(const json& object, std::string_view key,
                                                   std::string_view missing) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::unexpected(std::string(missing));
  if (!it->is_string())
    return std::unexpected("invalid type for `" + std::string(key) + "`: expected a string");
  return it->get<std::string>();
}

std::string not_set(std::string_view key) {
  return "the `" + std::string(key) + "` field was not set on the updater response";
}

}  // namespace

std::expected<Release, std::string> read_manifest(std::string_view json_text) {
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected("the update manifest is not valid JSON");
  if (!doc.is_object()) return std::unexpected("the update manifest is not a JSON object");

  // Only one of the two may carry the version; with neither, the not_set text for `version` comes
  // back.
  if (doc.contains("version") && doc.contains("name"))
    return std::unexpected("the update manifest has both `version` and `name`");
  const char* version_key = doc.contains("name") ? "name" : "version";
  auto announced = CORVANE_TRY(text_field(doc, version_key, not_set("version")));

  Release release;
  release.version = std::string(strip_v(announced));
  auto semver = parse_semver(release.version);
  if (!semver) return std::unexpected("invalid value for `version`: not a semantic version: " + announced);
  release.semver = std::move(*semver);

  if (auto it = doc.find("pub_date"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("invalid value for `pub_date`: not a string");
    CORVANE_TRY_OR(check_rfc3339(it->get<std::string>()),
                   [](const std::string& error) { return "invalid value for `pub_date`: " + error; });
  }
  if (auto it = doc.find("notes"); it != doc.end() && !it->is_null() && !it->is_string())
    return std::unexpected("invalid value for `notes`: not a string");

  // Without `platforms`, a manifest whose `version`, `url` and `signature` are top-level members
  // is read as its own entry; when `platforms` holds both targets, the first in kTargets wins.
  const json* entry = &doc;
  if (auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("invalid value for `platforms`: not an object");
    entry = nullptr;
    for (auto target : kTargets)
      if (auto found = it->find(target); found != it->end()) {
        entry = &*found;
        break;
      }
    if (entry == nullptr)
      return std::unexpected(
          "the platform `linux-x86_64-appimage` or `linux-x86_64` was not found in the update "
          "manifest");
    if (!entry->is_object()) return std::unexpected("invalid platform entry: not an object");
  }

  release.url = CORVANE_TRY(text_field(*entry, "url", not_set("url")));
  release.signature = CORVANE_TRY(text_field(*entry, "signature", not_set("signature")));
  return release;
}

}  // namespace corvane::update
