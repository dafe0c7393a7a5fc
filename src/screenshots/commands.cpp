#include "screenshots/commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <unordered_set>
#include <system_error>

#include "core/files.hpp"
#include "core/open_folder.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "core/unique_dir.hpp"
#include "screenshots/make_thumbnail.hpp"
#include "screenshots/screenshots.hpp"
#include "screenshots/thumbnail_path.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

CommandError no_such_screenshot() { return command_error_new(ErrorCode::bad_name, "Такого скриншота нет"); }

// The page sees only the bare system text.

// stat(2), links followed: only a regular file counts as an existing thumbnail.
bool thumbnail_exists(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Removes every entry of the thumbnail folder that is not wanted. unlink(2) only:
// a sub-folder stays. Every failure is ignored.
void sweep_thumbnails(const fs::path& folder, const std::unordered_set<std::string>& wanted_names) {
  UniqueDir dir = UniqueDir::open(folder.c_str());
  if (!dir) return;
  const int fd = dir.fd();
  while (const dirent* item = dir.next()) {
    std::string_view name = item->d_name;
    if (name == "." || name == ".." || wanted_names.contains(std::string(name))) continue;
    unlinkat(fd, item->d_name, 0);
  }
}

// The listing with the thumbnails that exist, the stale ones swept away.
std::expected<std::vector<ScreenshotEntry>, CommandError> list_with_thumbnails() {
  auto folder = CORVANE_TRY(screenshots_dir());
  auto entries = CORVANE_TRY_OR(scan_screenshots(folder), io_command_error);
  const fs::path thumbs = thumbnails_dir();
  std::unordered_set<std::string> wanted;
  wanted.reserve(entries.size());
  for (ScreenshotEntry& entry : entries) {
    std::string name = thumbnail_name(entry);
    fs::path path = thumbs / name;
    if (thumbnail_exists(path)) entry.thumb = path;
    wanted.insert(std::move(name));
  }
  sweep_thumbnails(thumbs, wanted);
  return entries;
}

void handle_list_screenshots(Call call) {
  run_task_step(
      std::move(call),
      [](const Call& listing) {
        auto entries = list_with_thumbnails();
        if (!entries) return listing.answer(std::unexpected(entries.error()));
        auto answer = screenshots_json(std::move(*entries));
        if (!answer)
          listing.reply->refuse(answer.error());  // not a CommandError: the writer's own text
        else
          listing.answer(std::move(*answer));
      },
      ErrorCode::io);
}

void handle_screenshot_thumbnail(Call call) {
  auto args = read_args(call, string_arg("name"));
  if (!args) return;
  run_task_with_job(
      std::move(call),
      [args = std::move(*args)](Services&) -> CommandResult {
        const auto& [name] = args;
        auto folder = CORVANE_TRY(screenshots_dir());
        const auto entry = CORVANE_TRY_OR(find_screenshot(folder, name), io_command_error);
        if (!entry) return std::unexpected(no_such_screenshot());
        fs::path thumb = thumbnail_path(thumbnails_dir(), *entry);
        if (!thumbnail_exists(thumb))
          CORVANE_TRY_OR(make_thumbnail_once(entry->path, thumb), with_code(ErrorCode::thumbnail));
        return path_text(thumb);
      },
      ErrorCode::thumbnail);
}

// A bare screenshot file name; a NUL byte would cut the path short.
bool is_deletable_name(std::string_view name) {
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos &&
         name.find("..") == std::string_view::npos && is_screenshot_file(name);
}

void handle_delete_screenshot(Call call) {
  auto args = read_args(call, string_arg("name"));
  if (!args) return;
  run_task(std::move(call), [args = std::move(*args)](Services&) -> CommandResult {
    const auto& [name] = args;
    auto folder = CORVANE_TRY(screenshots_dir());
    if (!is_deletable_name(name)) return std::unexpected(no_such_screenshot());
    // unlink(2), not a recursive or folder-removing call: only the named file may go.
    if (unlink((folder / name).c_str()) != 0)
      return std::unexpected(io_command_error(last_os_error("unlink", folder / name)));
    return nullptr;
  });
}

void handle_open_screenshots_folder(Call call) {
  run_inline(std::move(call), [](Services& services) -> CommandResult {
    auto folder = CORVANE_TRY(screenshots_dir());
    return open_folder(services.shell, folder);
  });
}

}  // namespace

void register_screenshots_commands(CommandTable& table) {
  table.set(CommandId::list_screenshots, &handle_list_screenshots);
  table.set(CommandId::screenshot_thumbnail, &handle_screenshot_thumbnail);
  table.set(CommandId::delete_screenshot, &handle_delete_screenshot);
  table.set(CommandId::open_screenshots_folder, &handle_open_screenshots_folder);
}

}  // namespace corvane
