#pragma once
// Whole-file reads and writes, and the atomic replacement of a file.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "core/writer_lock.hpp"

namespace corvane {

// A regular file open for reading, with its size when it was opened.
struct RegularFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Whether a link at the path itself is followed or refused (ELOOP).
enum class Links { follow, refuse };

// Opens a regular file for reading. Anything else fails at once, never waiting
// for a peer (a FIFO): a folder with EISDIR, the rest with EINVAL. The check is
// made on the opened descriptor, so what was checked is what is read. Reads from
// the descriptor wait for the storage as usual.
std::expected<RegularFile, OsError> open_regular_file(const std::filesystem::path& path,
                                                      Links links = Links::follow);

// Every file the launcher reads whole is read here. Only a regular file (links
// followed) is read: anything else fails at once, never waiting for a peer (a
// FIFO) or reading without end (a device); a folder with EISDIR, the rest with
// EINVAL. A file larger than the limit fails with EFBIG before it is read.
inline constexpr std::size_t kReadLimit = std::size_t{64} << 20;
std::expected<std::string, OsError> read_file(const std::filesystem::path& path,
                                               std::size_t limit = kReadLimit);

// Writes through "<stem>.tmp" beside the target (made anew, mode 0600), fsyncs,
// then renames onto the target. Parent folders are created first. Writers take
// turns on the target's writer lock (core/writer_lock.hpp) from the temporary
// file's creation to the rename, so the target is always whole and one writer
// never loses its temporary file to another; where the flock cannot be had at
// all, the write goes ahead without it. A write that fails after the temporary
// file was made removes it again. More than kReadLimit bytes fail with EFBIG
// before anything is touched.
std::expected<void, OsError> write_file_atomic(const std::filesystem::path& target,
                                               std::string_view bytes);
// The same, for a caller that holds the target's writer lock around a whole
// read-change-write sequence.
std::expected<void, OsError> write_file_atomic(const std::filesystem::path& target,
                                               std::string_view bytes, const WriterLock& turn);

// What write_file_atomic flushes the temporary file with: fsync(2), unless a test
// stands a slow or failing disk in (nullptr puts fsync back).
using FlushFunction = int (*)(int fd);
void set_flush_for_testing(FlushFunction flush);

// The lock of one file path within this process, for read-change-write sequences
// that must not interleave. Re-entrant, so that a holder may call helpers that
// lock the same path again.
std::unique_lock<std::recursive_mutex> lock_path(const std::filesystem::path& path);

// Writes every byte to the open descriptor, again after EINTR. The error is a
// "write" without a path (a descriptor has none); callers that know it add it.
std::expected<void, OsError> write_all(int fd, std::string_view bytes);

// Writes the file where it is: created or truncated (0666 less the umask), written,
// closed. No temporary file, no fsync.
std::expected<void, OsError> write_file_in_place(const std::filesystem::path& path,
                                                 std::string_view bytes);

// Creates the folder and every missing parent (0777 less the umask). Fails as a
// "mkdir" of the folder asked for.
std::expected<void, OsError> create_dirs(const std::filesystem::path& dir);

}  // namespace corvane
