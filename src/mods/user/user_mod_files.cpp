#include "mods/user/user_mod_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "mods/local_files.hpp"
#include "mods/safe_name.hpp"
#include "mods/user/user_mods.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace user_mod_text {
std::string server_only(std::string_view name) {
  return std::string(name) + " работает только на сервере, у игрока он не нужен";
}
std::string needs_server(std::string_view name) {
  return std::string(name) + " должен стоять и на сервере, отдельно у игрока он работать не будет";
}
}  // namespace user_mod_text

namespace {

// Copies source to target (created or truncated), flushed to disk, with the
// source's permission bits.
std::expected<void, std::string> copy_file_flushed(const fs::path& source, const fs::path& target) {
  const UniqueFd input{::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (!input) return std::unexpected(errno_text(errno));
  const int in = input.get();
  struct stat info {};
  if (::fstat(in, &info) != 0) return std::unexpected(errno_text(errno));

  mods::OutputFile out;
  CORVANE_TRY(out.create(target));
  std::string block(256 * 1024, '\0');
  for (;;) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    if (n == 0) break;
    CORVANE_TRY(out.write_all(std::string_view(block.data(), static_cast<std::size_t>(n))));
  }
  CORVANE_TRY(out.sync());
  CORVANE_TRY(out.close());
  if (::chmod(target.c_str(), info.st_mode & 07777) != 0) return std::unexpected(errno_text(errno));
  return {};
}

// Something the path leads to, symbolic links followed.
bool leads_somewhere(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// A symbolic link that leads nowhere (its target missing or unreachable).
bool is_dangling_link(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && !leads_somewhere(path);
}

// The copy's name while it is written: the file name with ".part" appended. A
// name too long for that keeps only its first bytes, so that every safe name can
// be added; the ".part" ending still keeps the copy out of every listing.
std::string part_name(const std::string& file) {
  constexpr std::string_view kSuffix = ".part";
  return file.substr(0, kLongestFileName - kSuffix.size()) + std::string(kSuffix);
}

}  // namespace

std::expected<ModInfo, std::string> add_user_mod_file(const fs::path& user_mods,
                                                      const std::vector<std::string>& scopes,
                                                      const fs::path& source) {
  const std::string file = lossy_utf8(source.filename().native());
  if (!is_safe_mod_file_name(file)) return std::unexpected(std::string(user_mod_text::kNeedZip));
  auto info = CORVANE_TRY(read_mod_info(source));
  if (info.side == "server") return std::unexpected(user_mod_text::server_only(info.name));
  if (info.side == "universal" && info.requiredOnServer)
    return std::unexpected(user_mod_text::needs_server(info.name));

  // Older copies of the same mod, wherever they lie; the last one found names the scope.
  std::string target_scope(kAllScope);
  std::vector<fs::path> older;
  for (const auto& scope : scopes) {
    const fs::path folder = user_mods / scope;
    for (const auto& name : list_zip_files(folder)) {
      auto other = read_mod_info(folder / name);
      if (!other || !ascii_iequals(other->modId, info.modId)) continue;
      target_scope = scope;
      older.push_back(folder / name);
    }
  }

  const fs::path folder = user_mods / target_scope;
  CORVANE_TRY_OR(create_dirs(folder), error_text);
  const fs::path final_path = folder / file;
  const fs::path part = folder / part_name(file);
  CORVANE_TRY(copy_file_flushed(source, part));
  // The new copy takes its place before the older copies go, so a failure never
  // leaves the player without the mod.
  if (::rename(part.c_str(), final_path.c_str()) != 0) {
    const int failure = errno;
    ::unlink(part.c_str());
    return std::unexpected(errno_text(failure));
  }
  for (const auto& path : older) {
    if (path == final_path) continue;
    if (::unlink(path.c_str()) != 0) return std::unexpected(errno_text(errno));
  }
  return info;
}

std::expected<void, std::string> move_user_mod_file(const fs::path& from, const fs::path& to) {
  if (leads_somewhere(to)) return std::unexpected(std::string(user_mod_text::kTargetExists));
  CORVANE_TRY_OR(create_dirs(to.parent_path()), error_text);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
    // The file system refuses the flag: a hard link cannot replace a file either.
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) == 0) return {};
      return std::unexpected(errno_text(errno));
    }
    err = errno;
  }
  if (err == EEXIST) {
    // A link that leads nowhere is no file: the mod takes its place.
    if (!is_dangling_link(to)) return std::unexpected(std::string(user_mod_text::kTargetExists));
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    err = errno;
  }
  return std::unexpected(errno_text(err));
}

std::expected<void, std::string> remove_user_mod_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace corvane
