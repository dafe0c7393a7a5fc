#include "screenshots/screenshots.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os_error.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/unique_dir.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Listing order: newest first, equal times by name in descending byte order.
bool listed_before(const ScreenshotEntry& a, const ScreenshotEntry& b) {
  if (a.modified != b.modified) return a.modified > b.modified;
  return a.name > b.name;
}

// The entry for the stored name in the open folder when it is a screenshot: a
// regular file (links not followed) with a screenshot name.
std::optional<ScreenshotEntry> entry_at(int folder_fd, const fs::path& folder, const char* stored) {
  std::string_view stored_name = stored;
  if (stored_name == "." || stored_name == "..") return std::nullopt;
  std::string name = lossy_utf8(stored_name);
  if (!is_screenshot_file(name)) return std::nullopt;
  struct stat info {};
  if (fstatat(folder_fd, stored, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  ScreenshotEntry entry;
  entry.path = folder / fs::path(std::string(stored_name));
  entry.name = std::move(name);
  entry.modified = info.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(info.st_mtim.tv_sec) : 0;
  entry.size = static_cast<std::uint64_t>(info.st_size);
  return entry;
}

}  // namespace

std::expected<fs::path, CommandError> screenshots_dir() {
  auto folder = game_screenshots_dir();
  if (!folder)
    return std::unexpected(command_error_new(ErrorCode::no_pictures, "Не найдена папка изображений"));
  return *folder;
}

bool is_screenshot_file(std::string_view name) {
  return ends_with_ascii_nocase(name, ".png") || ends_with_ascii_nocase(name, ".jpg") ||
         ends_with_ascii_nocase(name, ".jpeg") || ends_with_ascii_nocase(name, ".webp");
}

std::expected<std::vector<ScreenshotEntry>, OsError> scan_screenshots(const fs::path& folder) {
  UniqueDir dir = UniqueDir::open(folder.c_str());
  if (!dir) {
    if (errno == ENOENT) return std::vector<ScreenshotEntry>{};
    return std::unexpected(last_os_error("opendir", folder));
  }
  std::vector<ScreenshotEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* item = dir.next();
    if (item == nullptr) break;  // the end, or an entry that cannot be read
    if (auto entry = entry_at(dir.fd(), folder, item->d_name)) entries.push_back(std::move(*entry));
  }
  std::stable_sort(entries.begin(), entries.end(), listed_before);
  return entries;
}

std::expected<std::optional<ScreenshotEntry>, OsError> find_screenshot(const fs::path& folder,
                                                                       std::string_view name) {
  // Opened as the listing opens it, so that the folder fails the same way.
  UniqueDir dir = UniqueDir::open(folder.c_str());
  if (!dir) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(last_os_error("opendir", folder));
  }
  if (!is_valid_utf8(name)) return std::nullopt;  // no listed name is
  if (name.find(kReplacementCharacter) != std::string_view::npos) {
    // It may stand for stored names that are not UTF-8, one or several: look at
    // every entry and take the one the listing would give first.
    std::optional<ScreenshotEntry> found;
    while (const dirent* item = dir.next()) {
      if (lossy_utf8(item->d_name) != name) continue;
      auto entry = entry_at(dir.fd(), folder, item->d_name);
      if (entry && (!found || listed_before(*entry, *found))) found = std::move(entry);
    }
    return found;
  }
  // Otherwise the name is the stored name itself, when it names an entry of the
  // folder at all: one component, and no NUL to cut it short.
  if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return std::nullopt;
  return entry_at(dir.fd(), folder, std::string(name).c_str());
}

std::expected<RegularFile, OsError> open_screenshot(const fs::path& path) {
  return open_regular_file(path, Links::refuse);
}

std::expected<nlohmann::ordered_json, std::string> screenshots_json(std::vector<ScreenshotEntry> entries) {
  using Json = nlohmann::ordered_json;
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(entries.size());
  for (ScreenshotEntry& entry : entries) {
    // The JSON writer would throw on these; refuse the whole listing instead.
    if (!is_valid_utf8(entry.path.native()) || (entry.thumb && !is_valid_utf8(entry.thumb->native())))
      return std::unexpected(std::string("path contains invalid UTF-8 characters"));
    // Members set one by one, strings moved: this runs for every listing.
    Json row = Json::object();
    row["name"] = std::move(entry.name);
    row["path"] = std::move(entry.path).native();
    row["modified"] = entry.modified;
    row["size"] = entry.size;
    row["thumb"] = entry.thumb ? Json(std::move(*entry.thumb).native()) : Json();
    list.push_back(std::move(row));
  }
  return list;
}

}  // namespace corvane
