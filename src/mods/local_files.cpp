#include "mods/local_files.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/files.hpp"

namespace corvane::mods {

std::string errno_text(int err) { return error_text(std::error_code(err, std::generic_category())); }

std::optional<std::uint32_t> file_crc32(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<unsigned char> block(262'144);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    crc = crc32(crc, block.data(), static_cast<uInt>(n));
  }
  ::close(fd);
  return static_cast<std::uint32_t>(crc);
}

std::expected<void, std::string> recreate_dir(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  auto made = create_dirs(dir);
  if (!made) return std::unexpected(error_text(made.error()));
  return {};
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> OutputFile::create(const std::filesystem::path& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> OutputFile::write_all(std::string_view bytes) {
  if (auto written = corvane::write_all(fd_, bytes); !written)
    return std::unexpected(error_text(written.error()));
  return {};
}

std::expected<void, std::string> OutputFile::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> OutputFile::close() {
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace corvane::mods
