#include "mods/user/mod_info.hpp"

#include "core/fold.hpp"
#include "core/json5.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "mods/user/mod_archive.hpp"

namespace corvane {

namespace {

// The key's value when it is a JSON text.
std::optional<std::string> get_string_member(const FoldedKeys& keys, std::string_view key) {
  auto it = keys.find(std::string(key));
  if (it == keys.end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

// The archive's file name without its last extension, as UTF-8 text.
std::string archive_file_stem(const std::filesystem::path& archive) {
  return lossy_utf8(archive.filename().stem().native());
}

}  // namespace

nlohmann::ordered_json mod_info_json(const ModInfo& info) {
  return nlohmann::ordered_json{{"modId", info.modId},
                                {"name", info.name},
                                {"version", info.version},
                                {"side", info.side},
                                {"requiredOnServer", info.requiredOnServer}};
}

std::expected<ModInfo, std::string> parse_mod_info(std::string_view text, std::string_view stem) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  auto unreadable = [] { return std::unexpected(std::string(mod_archive_text::kUnreadable)); };
  auto value = parse_json5(text);
  if (!value || !value->is_object()) return unreadable();

  // The object's keys come in byte order, so of keys that fold alike the one
  // sorting last is written last and wins.
  FoldedKeys keys;
  for (auto& [key, member] : value->items()) keys[unicode_lower(key)] = std::move(member);

  ModInfo info;
  info.modId = get_string_member(keys, "modid").value_or(unicode_lower(stem));
  info.name = get_string_member(keys, "name").value_or(std::string(stem));
  info.version = get_string_member(keys, "version").value_or("");
  info.side = unicode_lower(get_string_member(keys, "side").value_or("universal"));
  auto required = keys.find("requiredonserver");
  info.requiredOnServer =
      required == keys.end() || !required->second.is_boolean() || required->second.get<bool>();
  return info;
}

std::expected<ModInfo, std::string> read_mod_info(const std::filesystem::path& archive) {
  auto text = CORVANE_TRY(read_mod_description(archive));
  return parse_mod_info(text, archive_file_stem(archive));
}

}  // namespace corvane
