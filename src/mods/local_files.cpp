/*
 * File helpers used by the mods sync: a whole-file CRC-32, a folder emptied by removing and
 * recreating it, and OutputFile, which owns a descriptor. OutputFile's create, write_all, sync and
 * close map to open, a full write, fsync and close. System errors are returned as text through
 * errno_text or error_text.
 */
#include "mods/local_files.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"

namespace corvane::mods {

std::optional<std::uint32_t> file_crc32(const std::filesystem::path& path) {
  // Anything but a regular file (a FIFO would block) counts as unreadable.
  const auto file = open_regular_file(path);
  if (!file) return std::nullopt;
  // A heap buffer of 256 KiB is reused for every read, so a file of any size needs only this much
  // memory.
  std::vector<unsigned char> block(262'144);
  // The zero-length call returns the CRC-32 starting value, which each block then updates.
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    ssize_t n = ::read(file->fd.get(), block.data(), block.size());
    if (n < 0) {
      // A read stopped by a signal is repeated; any other error makes the file count as
      // unreadable.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    crc = crc32(crc, block.data(), static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(crc);
}

std::expected<void, std::string> recreate_dir(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  CORVANE_TRY_OR(create_dirs(dir), error_text);
  return {};
}

std::expected<void, std::string> OutputFile::create(const std::filesystem::path& path) {
  // O_TRUNC empties an existing file, so the same path can be written again from the start.
  fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd_) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> OutputFile::write_all(std::string_view bytes) {
  CORVANE_TRY_OR(corvane::write_all(fd_.get(), bytes), error_text);
  return {};
}

std::expected<void, std::string> OutputFile::sync() {
  // fsync makes the written bytes durable before the caller closes and uses the file.
  if (::fsync(fd_.get()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> OutputFile::close() {
  if (fd_.close() != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace corvane::mods
