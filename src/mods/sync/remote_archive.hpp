#pragma once
// A server's mods archive read by HTTP range requests: the ranged GET, the reader
// of one byte range and the central directory.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "mods/sync/job.hpp"

namespace corvane {

struct ArchiveRequest {
  std::string url;
  std::optional<std::string> password;
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::seconds read_timeout{30};
  std::string ca_file;  // HttpRequest::ca_file
};

struct ArchiveEntry {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t offset = 0;      // of the local header
  std::uint64_t region_end = 0;  // set after sorting; 0 as read
};

struct ArchiveDirectory {
  std::vector<ArchiveEntry> entries;  // directory order
  std::uint64_t directory_offset = 0;
};

inline constexpr std::uint64_t kArchiveTailLength = 65'557;

namespace archive_text {
inline constexpr std::string_view kNoPartial = "Сайт не поддержал частичную загрузку";
inline constexpr std::string_view kTooManyPasswords =
    "Слишком много неверных паролей. Подождите 10 минут";
inline constexpr std::string_view kPasswordRefused = "Сервер не принял пароль";
inline constexpr std::string_view kNoSize = "Сайт не сообщил размер архива";
inline constexpr std::string_view kCorrupt = "Архив модов повреждён";
inline constexpr std::string_view kZip64 = "Архив модов слишком большой для этой версии лаунчера";
std::string unsafe_name(std::string_view name);
std::string compressed(std::string_view name);
}  // namespace archive_text

// "X-Server-Password" value: every byte but ASCII letters, digits and "-._~"
// becomes "%XX" (upper-case hex).
std::string encode_server_password(std::string_view password);

// Checks a 206 answer's head before its body is read; a text refuses it.
using RangeHeadCheck = std::function<std::optional<std::string>(const HttpResponse&)>;

// One ranged GET of the archive. Only a 206 answer reaches head_check and then
// on_body (which answers false to stop reading). Other statuses and transport
// failures give the failure texts of the archive; in_body is set once the 206
// answer's body had begun, password_refused when the server answered 401.
std::expected<void, ModsSyncError> http_get_range(const ArchiveRequest& request,
                                               const std::string& range,
                                               const RangeHeadCheck& head_check,
                                               const BodyCallback& on_body);

// GET of the bytes start .. start + length - 1; on_body sees at most length bytes.
// length must be at least 1.
std::expected<void, ModsSyncError> open_remote_range(const ArchiveRequest& request,
                                                  std::uint64_t start, std::uint64_t length,
                                                  const BodyCallback& on_body);

// The total of a "Content-Range" value (the text after its last "/").
std::optional<std::uint64_t> content_range_total(std::string_view value);

struct ArchiveTail {
  std::uint64_t tail_start = 0;  // archive offset of the tail's first byte
  std::uint64_t position = 0;    // of the record within the tail
  std::uint16_t entries = 0;
  std::uint32_t directory_size = 0;
  std::uint32_t directory_offset = 0;
};

// The end record nearest the fetched tail's end, placed within the archive.
std::expected<ArchiveTail, std::string> read_archive_tail(std::string_view tail,
                                                         std::uint64_t archive_size);

// Where the directory lies: inside the tail (the slice), or before it (a range of
// at most zip::kMaxDirectoryLength bytes).
struct DirectoryPlace {
  bool in_tail = false;
  std::uint64_t start = 0;   // slice start within the tail, or archive offset
  std::uint64_t length = 0;
};
std::expected<DirectoryPlace, std::string> locate_directory(const ArchiveTail& end,
                                                            std::uint64_t tail_length);

// Parses and checks the central directory; the first failing entry decides. A
// name listed again with the same size and CRC-32 is kept once (its first entry);
// with another size or CRC-32 the archive is corrupt.
std::expected<std::vector<ArchiveEntry>, std::string> parse_central_directory(
    std::string_view directory, std::uint16_t expected_entries);

std::expected<ArchiveDirectory, ModsSyncError> read_archive_directory(
    const ArchiveRequest& request);

}  // namespace corvane
