#include "screenshots/screenshots.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/os_error.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/unique_dir.hpp"
#include "core/utf8.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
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
  const int fd = dir.fd();
  std::vector<ScreenshotEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* item = dir.next();
    if (item == nullptr) break;  // the end, or an entry that cannot be read
    std::string_view stored = item->d_name;
    if (stored == "." || stored == "..") continue;
    std::string name = lossy_utf8(stored);
    if (!is_screenshot_file(name)) continue;
    struct stat info {};
    if (fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    ScreenshotEntry entry;
    entry.path = folder / fs::path(std::string(stored));
    entry.name = std::move(name);
    entry.modified = info.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(info.st_mtim.tv_sec) : 0;
    entry.size = static_cast<std::uint64_t>(info.st_size);
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const ScreenshotEntry& a, const ScreenshotEntry& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.name > b.name;
  });
  return entries;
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
