#pragma once
// The Google Drive fallback: a public folder's files listed from its folder view,
// each file's size and date from its download answer's headers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mods/sync/job.hpp"
#include "mods/sync/progress.hpp"

namespace corvane {

struct DriveEntry {
  std::string id;
  std::string name;
};

struct DriveFileMeta {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since the Unix epoch
};

namespace drive_text {
inline constexpr std::string_view kNotAFile = "Google Диск не отдал файл";
inline constexpr std::string_view kNoMeta = "Google Диск не сообщил размер и дату файла";
inline constexpr std::string_view kEmpty = "Папка модов на Google Диске пуста или недоступна";
inline constexpr std::string_view kWorkerLost = "Проверка модов на Google Диске прервалась";
}  // namespace drive_text

// Called once when the file's answer has been accepted, before its bytes; a text
// stops the download.
using DriveOpenCallback = std::function<std::optional<std::string>()>;
// Receives the file's bytes; false stops the download (the sink keeps its reason).
using DriveDataCallback = std::function<bool(std::string_view)>;

// How the synchronisation and its workers reach Drive. Implementations must allow
// calls from several threads at once.
class DriveSource {
 public:
  virtual ~DriveSource() = default;
  virtual std::expected<std::vector<DriveEntry>, std::string> list_folder(
      const std::string& folder_id) const = 0;
  virtual std::expected<DriveFileMeta, std::string> file_metadata(
      const std::string& file_id) const = 0;
  virtual std::expected<void, std::string> open_file(const std::string& file_id,
                                                     const DriveOpenCallback& on_open,
                                                     const DriveDataCallback& on_data) const = 0;
};

// Drive over HTTP. The origins are scheme and host ("https://host"); the folder
// view is "<folder origin>/embeddedfolderview?id=<id>", a download
// "<download origin>/download?id=<id>&export=download&confirm=t".
class HttpDriveSource final : public DriveSource {
 public:
  // ca_file: HttpRequest::ca_file.
  HttpDriveSource(std::string folder_origin, std::string download_origin, std::string ca_file = {});
  std::expected<std::vector<DriveEntry>, std::string> list_folder(
      const std::string& folder_id) const override;
  std::expected<DriveFileMeta, std::string> file_metadata(
      const std::string& file_id) const override;
  std::expected<void, std::string> open_file(const std::string& file_id,
                                             const DriveOpenCallback& on_open,
                                             const DriveDataCallback& on_data) const override;

 private:
  std::string download_url(const std::string& file_id) const;
  std::string folder_origin_;
  std::string download_origin_;
  std::string ca_file_;
};

// The folder view page: every piece after an `id="entry-` marker that reads as
// an entry, in page order.
std::vector<DriveEntry> parse_drive_folder_page(std::string_view page);
std::optional<DriveEntry> parse_drive_entry(std::string_view piece);

// Entries per metadata worker: ceil(n / 8).
std::size_t drive_chunk_size(std::size_t entries);

std::expected<ModsSyncResult, std::string> sync_from_drive(const DriveSource& source,
                                                           const std::string& folder_id,
                                                           const std::filesystem::path& profile,
                                                           ProgressEmitter& progress);

}  // namespace corvane
