#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/per_path.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"

namespace corvane {

namespace fs = std::filesystem;

std::expected<RegularFile, OsError> open_regular_file(const fs::path& path, Links links) {
  // Opening a FIFO or a device without O_NONBLOCK may wait for ever (for a
  // writer, say); the file is known to be regular before it is used.
  const int no_follow = links == Links::refuse ? O_NOFOLLOW : 0;
  UniqueFd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_follow)};
  if (!file) return std::unexpected(last_os_error("open", path));
  const int fd = file.get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_os_error("fstat", path));
  if (!S_ISREG(info.st_mode))
    return std::unexpected(OsError{"open", path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL});
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(last_os_error("fcntl", path));
  return RegularFile{std::move(file), static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0))};
}

std::expected<std::string, OsError> read_file(const fs::path& path, std::size_t limit) {
  const RegularFile file = CORVANE_TRY(open_regular_file(path));
  const int fd = file.fd.get();
  auto fail = [&path](const char* op, int error) { return std::unexpected(OsError{op, path, error}); };
  if (file.size > limit) return fail("read", EFBIG);

  std::string out;
  out.reserve(static_cast<std::size_t>(file.size));
  char buffer[65536];
  for (;;) {
    // One byte past the limit is asked for, to tell a file that grew too large.
    const std::size_t room = limit - out.size();
    const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read", errno);
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > room) return fail("read", EFBIG);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<void, OsError> create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);  // mode 0777 less the umask
  // The library reports errno values (generic category).
  if (ec) return std::unexpected(OsError{"mkdir", dir, ec.value()});
  return {};
}

std::expected<void, OsError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error("write", {}));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

// A failure of write_all, which knows no path, told with the path it wrote to.
auto with_path(const fs::path& path) {
  return [&path](OsError error) {
    error.path = path;
    return error;
  };
}

}  // namespace

std::expected<void, OsError> write_file_in_place(const fs::path& path, std::string_view bytes) {
  UniqueFd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (!fd) return std::unexpected(last_os_error("open", path));
  CORVANE_TRY_OR(write_all(fd.get(), bytes), with_path(path));
  if (fd.close() != 0) return std::unexpected(last_os_error("close", path));
  return {};
}

namespace {

std::atomic<FlushFunction> flush_function{nullptr};

int flush(int fd) {
  const FlushFunction test_flush = flush_function.load();
  return test_flush != nullptr ? test_flush(fd) : ::fsync(fd);
}

}  // namespace

void set_flush_for_testing(FlushFunction flush) { flush_function.store(flush); }

std::expected<void, OsError> write_file_atomic(const fs::path& target, std::string_view bytes) {
  if (bytes.size() > kReadLimit) return std::unexpected(OsError{"write", target, EFBIG});
  const WriterLock turn = CORVANE_TRY(take_writer_lock(target));
  return write_file_atomic(target, bytes, turn);
}

std::expected<void, OsError> write_file_atomic(const fs::path& target, std::string_view bytes,
                                               const WriterLock&) {
  // What read_file would refuse is never written: the old file stays readable.
  if (bytes.size() > kReadLimit) return std::unexpected(OsError{"write", target, EFBIG});
  if (target.has_parent_path() && !target.parent_path().empty())
    CORVANE_TRY(create_dirs(target.parent_path()));

  // Another process (a second launcher) writes through the same temporary file:
  // the writer lock gives it to one writer at a time, from its creation to the
  // rename.
  fs::path temp = target;
  temp.replace_extension("tmp");

  // A left-over temporary file keeps its own mode (and may be a link): the file
  // is always made anew so that the target ends up 0600.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(last_os_error("unlink", temp));
  UniqueFd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (!fd) return std::unexpected(last_os_error("open", temp));

  // From here on a failure takes the temporary file (of any size) away again.
  auto fail = [&temp, &fd](OsError error) -> std::expected<void, OsError> {
    fd.reset();
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto written = write_all(fd.get(), bytes); !written) return fail(with_path(temp)(written.error()));
  if (flush(fd.get()) != 0) return fail(last_os_error("fsync", temp));
  if (fd.close() != 0) return fail(last_os_error("close", temp));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_os_error("rename", target));
  return {};
}

std::unique_lock<std::recursive_mutex> lock_path(const fs::path& path) {
  return std::unique_lock(one_per_path<std::recursive_mutex>(path));
}

}  // namespace corvane
