/*
 * Keeps each server's profile file in step before it is used. The settings file's name comes from
 * a UTF-16LE search of the game's library. Files are read as JSON objects within a nesting limit.
 * plan_profile works out, without writing the file, what it should hold: the existing or seeded
 * settings, fresh modPaths and the newest login found. prepare_server_profile writes that under
 * the file's writer lock. The lock-taking overload skips both the wait and the write when another
 * process holds the lock and the file already matches.
 */
#include "game/profile.hpp"

#include <string.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/files.hpp"
#include "core/json_nesting.hpp"
#include "core/json_text.hpp"
#include "core/paths.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"

namespace corvane {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The game's library is read whole; it is some megabytes, far below this.
constexpr std::size_t kLibraryReadLimit = std::size_t{256} << 20;

// The game's login is complete in this settings object.
bool is_logged_in(const json& settings) {
  auto strings = settings.find("stringSettings");
  if (strings == settings.end() || !strings->is_object()) return false;
  // Only the first three account keys decide; the other four may be absent.
  for (std::size_t i = 0; i < 3; ++i) {
    auto value = strings->find(std::string(kAccountKeys[i]));
    if (value == strings->end() || !value->is_string() || value->get_ref<const std::string&>().empty())
      return false;
  }
  return true;
}

struct FileTime {
  long long seconds = 0;
  long nanoseconds = 0;
  bool later_than(const FileTime& other) const {
    // Seconds are compared first, nanoseconds only on a tie. Equal times are not later, so among
    // files with equal times the first one seen stays best.
    return seconds > other.seconds || (seconds == other.seconds && nanoseconds > other.nanoseconds);
  }
};

FileTime modification_time(const fs::path& file) {
  struct stat info {};
  // A file that can't be stat'ed gets time zero, so any file with a real time beats it.
  if (::stat(file.c_str(), &info) != 0) return {};
  return {static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec};
}

bool same_path(const fs::path& a, const fs::path& b) {
  // The byte comparison is the quick case; operator== then compares the paths element by element.
  return a.native() == b.native() || a == b;
}

}  // namespace

std::optional<unsigned char> Utf16leBytes::next_utf16le_byte() {
  // The bytes of the last code point are handed out first, one per call.
  if (pending_at_ < pending_count_) return pending_[pending_at_++];
  if (pos_ >= text_.size()) return std::nullopt;
  // An ill-formed byte becomes U+FFFD on its own.
  const Utf8Char ch = decode_utf8(text_, pos_);
  const char32_t cp = ch.code_point;
  // An invalid byte advances by one, so the following byte is decoded on its own.
  pos_ += ch.valid ? ch.length : 1;
  pending_count_ = 0;
  pending_at_ = 0;
  auto unit = [&](char32_t u) {
    pending_[pending_count_++] = static_cast<unsigned char>(u & 0xFF);
    pending_[pending_count_++] = static_cast<unsigned char>((u >> 8) & 0xFF);
  };
  // Example: 'f' is 0x66 and gives the bytes 66 00.
  if (cp < 0x10000) {
    unit(cp);
  } else {
    // Example: U+1F600 gives v = 0xF600, units 0xD83D and 0xDE00, bytes 3D D8 00 DE.
    char32_t v = cp - 0x10000;
    unit(0xD800 + (v >> 10));
    unit(0xDC00 + (v & 0x3FF));
  }
  return pending_[pending_at_++];
}

std::string client_settings_file_name(const fs::path& game_folder) {
  std::string pattern;
  Utf16leBytes bytes("fplayclientsettings.json");
  while (auto b = bytes.next_utf16le_byte()) pattern.push_back(static_cast<char>(*b));

  auto library = read_file(game_folder / "VintagestoryLib.dll", kLibraryReadLimit);
  // A library that can't be read within the limit leaves the plain name.
  if (!library) return "clientsettings.json";
  // Every byte offset counts, odd ones included.
  if (::memmem(library->data(), library->size(), pattern.data(), pattern.size()) != nullptr)
    return "fplayclientsettings.json";
  return "clientsettings.json";
}

std::string current_client_settings_file_name(AppState& state) {
  auto game_path = state.settings.with([](const Settings& s) { return s.gamePath; });
  if (!game_path) return "clientsettings.json";
  return client_settings_file_name(fs::path(*game_path));
}

std::optional<fs::path> game_data_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute XDG_CONFIG_HOME is used; an empty or relative value falls back to the home
  // folder.
  if (config != nullptr && config[0] == '/') return fs::path(config) / "VintagestoryData";
  if (auto home = home_dir()) return *home / ".config" / "VintagestoryData";
  return std::nullopt;
}

std::optional<json> parse_json_object(std::string_view text) {
  // The depth check runs on the raw text before json::parse, so a too-deep file never reaches the
  // parser.
  if (json_nesting_exceeds(text, kClientSettingsDepthLimit)) return std::nullopt;
  // With exceptions off, a parse error gives a discarded value instead of throwing.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::optional<json> read_json_object(const fs::path& folder, std::string_view file_name) {
  auto text = read_file(folder / file_name);
  if (!text) return std::nullopt;
  return parse_json_object(*text);
}

json& object_member_mut(json& object, std::string_view key) {
  // A missing key is inserted as null. Any non-object member, null included, is replaced by an
  // empty object, and its old value is lost.
  json& member = object[std::string(key)];
  if (!member.is_object()) member = json::object();
  return member;
}

namespace {

// What preparing a profile comes to, before anything is written.
struct ProfilePlan {
  fs::path profile;
  json settings;     // the file to write
  bool unchanged;    // the file already holds exactly that
};

// Creates the folders and works out the profile's file from the files as they
// stand; writes nothing else.
std::expected<ProfilePlan, OsError> plan_profile(const std::vector<ServerConfig>& servers,
                                                 std::string_view server_id,
                                                 std::string_view file_name) {
  const fs::path profiles = profiles_dir();
  const fs::path profile = profiles / server_id;

  std::vector<fs::path> others;
  for (const auto& server : servers) {
    fs::path other = profiles / server.id;
    // The profile itself is left out here so that it is added to the candidates exactly once, as
    // the last one.
    if (!same_path(other, profile)) others.push_back(std::move(other));
  }

  const fs::path all_folder = user_mods_dir() / "all";
  const fs::path server_folder = user_mods_dir() / server_id;
  const std::optional<fs::path> game_data = game_data_dir();

  const fs::path mods = profile / "Mods";
  // Creating the Mods folder also creates the profile folder, before any file in it is read.
  CORVANE_TRY(create_dirs(mods));

  const std::optional<json> read = read_json_object(profile, file_name);
  json settings;
  if (read) {
    settings = *read;
  } else {
    std::optional<json> seed;
    if (game_data) seed = read_json_object(*game_data, file_name);
    settings = seed ? std::move(*seed) : json::object();
    // Only a new profile has disabledMods reset; an existing file keeps its list.
    object_member_mut(settings, "stringListSettings")["disabledMods"] = json::array();
  }

  // modPaths is rebuilt on every preparation as "Mods", the profile's Mods, the shared all folder
  // and the server's own folder, replacing whatever the file held.
  json mod_paths = json::array({"Mods", path_text(mods)});
  for (const fs::path* folder : {&all_folder, &server_folder}) {
    CORVANE_TRY(create_dirs(*folder));
    mod_paths.push_back(path_text(*folder));
  }
  object_member_mut(settings, "stringListSettings")["modPaths"] = std::move(mod_paths);

  // The newest logged-in file among the known data folders hands its account over.
  std::vector<fs::path> candidates;
  // Candidates run from the game's data folder, through the other profiles in server order, to
  // this profile. On equal times the earlier one wins.
  if (game_data) candidates.push_back(*game_data);
  candidates.insert(candidates.end(), others.begin(), others.end());
  candidates.push_back(profile);

  std::optional<json> best;
  const fs::path* best_folder = nullptr;
  FileTime best_time;
  for (const auto& candidate : candidates) {
    auto file = read_json_object(candidate, file_name);
    if (!file || !is_logged_in(*file)) continue;
    FileTime time = modification_time(candidate / file_name);
    if (!best || time.later_than(best_time)) {
      best = std::move(file);
      best_folder = &candidate;
      best_time = time;
    }
  }
  // When this profile already holds the newest login, nothing is copied.
  if (best && !same_path(*best_folder, profile)) {
    json& target = object_member_mut(settings, "stringSettings");
    const json& source = (*best)["stringSettings"];
    for (auto key : kAccountKeys) {
      std::string k(key);
      auto value = source.find(k);
      // A key that is missing or not a string in the source is erased, so no old value stays
      // beside the new login.
      if (value != source.end() && value->is_string())
        target[k] = *value;
      else
        target.erase(k);
    }
  }

  // A profile read from no file is never unchanged, so a new one is always written.
  const bool unchanged = read && *read == settings;
  return ProfilePlan{profile, std::move(settings), unchanged};
}

}  // namespace

std::expected<fs::path, OsError> prepare_server_profile(const std::vector<ServerConfig>& servers,
                                                        std::string_view server_id,
                                                        std::string_view file_name,
                                                        const WriterLock& turn) {
  // The plan is made while the caller holds the lock, so no other writer can change the files
  // between the read and the write.
  ProfilePlan plan = CORVANE_TRY(plan_profile(servers, server_id, file_name));
  // Refused when the indented text would be larger than a read takes (the file
  // as read can grow that much): the old file stays, to be read next time.
  CORVANE_TRY(write_file_atomic(plan.profile / file_name, dump_json_indented(plan.settings), turn));
  return plan.profile;
}

std::expected<fs::path, OsError> prepare_server_profile(const std::vector<ServerConfig>& servers,
                                                        std::string_view server_id,
                                                        std::string_view file_name,
                                                        std::chrono::milliseconds patience) {
  const fs::path file = profiles_dir() / server_id / file_name;
  // The first attempt does not wait.
  auto turn = take_writer_lock(file, std::chrono::milliseconds{0});
  // Any other failure of the zero-wait attempt is returned as it is.
  if (!turn && held_by_another_process(turn.error())) {
    // Another launcher is writing the file: a file that needs no change is used
    // as it stands, without waiting for it.
    ProfilePlan plan = CORVANE_TRY(plan_profile(servers, server_id, file_name));
    // The file is left unwritten, but the folders that planning created remain.
    if (plan.unchanged) return plan.profile;
    // This second attempt waits at most patience.
    turn = take_writer_lock(file, patience);
  }
  if (!turn) return std::unexpected(std::move(turn.error()));
  // The plan is made again under the lock, since the files may have changed during the wait.
  return prepare_server_profile(servers, server_id, file_name, *turn);
}

}  // namespace corvane
