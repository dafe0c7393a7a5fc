/*
 * Synchronises a server's mods from a public Drive folder. HttpDriveSource lists the folder by
 * scraping its embedded view page. It reads each file's size and date from the headers of its
 * download answer, and streams a file's bytes to callbacks. sync_from_drive prepares the profile
 * folders, lists the folder with one retry, and fetches all metadata on up to eight threads. It
 * then marks files as outdated by modification time, records every listed name as managed, and
 * downloads each outdated file into the download folder with one retry. Each download is checked
 * by length and as a ZIP, moved into Mods, and the download folder is removed at the end.
 */
#include "mods/sync/drive.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <memory>
#include <thread>

#include "core/files.hpp"
#include "core/http.hpp"
#include "core/http_date.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "mods/local_files.hpp"
#include "mods/safe_name.hpp"
#include "mods/sync/remote_archive.hpp"
#include "mods/sync/state.hpp"
#include "mods/sync/sync_folders.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The most metadata threads one check starts; drive_chunk_size divides the entries among them.
constexpr std::size_t kMaxWorkers = 8;
// Downloaded bytes are gathered into blocks of 256 KiB before each write and progress event.
constexpr std::size_t kDownloadBlock = 262'144;
// The folder view body is capped at 10 MiB, passed to the request as max_body.
constexpr std::size_t kMaxFolderPage = 10'485'760;
// The markers below are searched for in the folder view HTML: one in front of each entry's id, one
// in front of its title.
constexpr std::string_view kEntryMarker = "id=\"entry-";
constexpr std::string_view kTitleMarker = "flip-entry-title\">";

// GET with the launcher's user agent and the Drive time-outs. An error status
// fails with its text; on_head sees every other answer.
std::expected<void, std::string> drive_http_get(const std::string& url, const std::string& ca_file,
                                                const HeadCallback& on_head, const BodyCallback& on_body,
                                                std::size_t max_body = 0) {
  HttpRequest request;
  request.url = url;
  request.ca_file = ca_file;
  // Twenty seconds to connect, thirty between reads, for every Drive request.
  request.connect_timeout = std::chrono::seconds(20);
  request.read_timeout = std::chrono::seconds(30);
  request.max_body = max_body;
  CORVANE_TRY(http_get_checked(request, on_head, on_body));
  return {};
}

// Only the media type before any ';' is compared, so "text/html; charset=utf-8" counts as HTML.
bool is_html(const HttpResponse& response) {
  auto type = response.header("Content-Type");
  if (!type) return false;
  std::string_view value = *type;
  return value.substr(0, value.find(';')) == "text/html";
}

// A file request answered with a page (a warning or a sign-in page, not the
// file) fails with kNotAFile; true when it did.
bool refused_as_page(const HttpResponse& head, std::optional<std::string>& failure) {
  if (!is_html(head)) return false;
  failure = std::string(drive_text::kNotAFile);
  return true;
}

// Scans left to right and never rescans replaced text. from must not be empty: an empty pattern
// would be found at the same position forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (;;) {
    std::size_t found = text.find(from, at);
    if (found == std::string::npos) break;
    out.append(text, at, found - at);
    out.append(to);
    at = found + from.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

}  // namespace

// piece starts just after the entry marker, so the id runs up to the first quote. The title runs
// from the title marker to the next '<'. For `ab_1"…flip-entry-title">a&amp;b.zip<` this gives id
// "ab_1" and name "a&b.zip". Any missing part drops the entry.
std::optional<DriveEntry> parse_drive_entry(std::string_view piece) {
  auto quote = piece.find('"');
  if (quote == std::string_view::npos) return std::nullopt;
  std::string_view id = piece.substr(0, quote);
  auto marker = piece.find(kTitleMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view after = piece.substr(marker + kTitleMarker.size());
  auto lt = after.find('<');
  if (lt == std::string_view::npos) return std::nullopt;
  std::string title(after.substr(0, lt));
  replace_all(title, "&#39;", "'");
  replace_all(title, "&quot;", "\"");
  replace_all(title, "&lt;", "<");
  replace_all(title, "&gt;", ">");
  // &amp; is decoded last, so "&amp;lt;" becomes "&lt;" and not "<": one level of decoding only.
  replace_all(title, "&amp;", "&");
  // The id is pasted unescaped into request URLs, so only letters, digits, '_' and '-' are
  // accepted.
  if (id.empty()) return std::nullopt;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return std::nullopt;
  }
  // The title becomes a file name under Mods and the download folder, so it must pass
  // is_safe_mod_file_name.
  if (!is_safe_mod_file_name(title)) return std::nullopt;
  return DriveEntry{std::string(id), std::move(title)};
}

// Each piece runs from one marker to the next, or to the end of the page. Pieces that do not parse
// are skipped, so the list can be shorter than the number of markers.
std::vector<DriveEntry> parse_drive_folder_page(std::string_view page) {
  std::vector<DriveEntry> entries;
  std::size_t at = page.find(kEntryMarker);
  while (at != std::string_view::npos) {
    std::size_t start = at + kEntryMarker.size();
    std::size_t next = page.find(kEntryMarker, start);
    std::string_view piece =
        page.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (auto entry = parse_drive_entry(piece)) entries.push_back(std::move(*entry));
    at = next;
  }
  return entries;
}

// Rounds up: 20 entries give (20 + 7) / 8 = 3, so seven workers take 3 entries each and the last
// takes 2. For 0 entries the result is 0; fetch_metadata is reached only with a non-empty list,
// because a chunk of 0 would never advance its loop.
std::size_t drive_chunk_size(std::size_t entries) {
  return (entries + kMaxWorkers - 1) / kMaxWorkers;
}

// --- Drive over HTTP ----------------------------------------------------------

HttpDriveSource::HttpDriveSource(std::string folder_origin, std::string download_origin,
                                 std::string ca_file)
    : folder_origin_(std::move(folder_origin)),
      download_origin_(std::move(download_origin)),
      ca_file_(std::move(ca_file)) {}

std::string HttpDriveSource::download_url(const std::string& file_id) const {
  // Every file operation goes through this single download URL, both the metadata read and the
  // full download.
  return download_origin_ + "/download?id=" + file_id + "&export=download&confirm=t";
}

// The whole page is gathered, capped by kMaxFolderPage, made valid UTF-8 with lossy_utf8, then
// scraped.
std::expected<std::vector<DriveEntry>, std::string> HttpDriveSource::list_folder(
    const std::string& folder_id) const {
  std::string body;
  CORVANE_TRY(drive_http_get(
      folder_origin_ + "/embeddedfolderview?id=" + folder_id, ca_file_,
      [](const HttpResponse&) { return true; },
      [&body](std::string_view chunk) {
        body.append(chunk);
        return true;
      },
      kMaxFolderPage));
  return parse_drive_folder_page(lossy_utf8(body));
}

// Sends the download request but stops in on_head, so the body is never read. Both Content-Length
// and Last-Modified must parse; otherwise the result is kNoMeta. An HTML answer gives kNotAFile.
std::expected<DriveFileMeta, std::string> HttpDriveSource::file_metadata(
    const std::string& file_id) const {
  std::optional<std::string> failure;
  DriveFileMeta meta;
  auto got = drive_http_get(
      download_url(file_id), ca_file_,
      [&](const HttpResponse& head) {
        if (refused_as_page(head, failure)) return false;
        auto length = head.header("Content-Length");
        auto modified = head.header("Last-Modified");
        std::optional<std::uint64_t> size = length ? parse_u64(*length) : std::nullopt;
        std::optional<std::int64_t> date = modified ? parse_http_date(*modified) : std::nullopt;
        if (!size || !date) {
          failure = std::string(drive_text::kNoMeta);
        } else {
          meta = {*size, *date};
        }
        return false;  // the body is not wanted
      },
      [](std::string_view) { return false; });
  CORVANE_TRY(std::move(got));
  if (failure) return std::unexpected(*failure);
  return meta;
}

// on_open runs only after the answer is accepted as a file, so a warning page never creates a
// file.
std::expected<void, std::string> HttpDriveSource::open_file(const std::string& file_id,
                                                            const DriveOpenCallback& on_open,
                                                            const DriveDataCallback& on_data) const {
  std::optional<std::string> failure;
  auto got = drive_http_get(
      download_url(file_id), ca_file_,
      [&](const HttpResponse& head) {
        if (refused_as_page(head, failure)) return false;
        if (auto text = on_open()) {
          failure = std::move(text);
          return false;
        }
        return true;
      },
      on_data);
  // The reason set in on_head is checked before the transport result, so a refusal page or an
  // on_open failure is reported in place of whatever the stopped transfer returns.
  if (failure) return std::unexpected(*failure);
  CORVANE_TRY(std::move(got));
  return {};
}

// --- The fallback -------------------------------------------------------------

namespace {

using MetaOutcome = std::optional<std::expected<std::vector<DriveFileMeta>, std::string>>;

// Reads its chunk one file after another and stops at the first failure. It writes only its own
// outcome slot, so workers never share a slot.
void drive_metadata_thread(const DriveSource& source, const std::vector<DriveEntry>& entries,
                           std::size_t first, std::size_t end, MetaOutcome& outcome) {
  try {
    std::vector<DriveFileMeta> metas;
    for (std::size_t k = first; k < end; ++k) {
      auto meta = source.file_metadata(entries[k].id);
      if (!meta) {
        outcome = std::unexpected(meta.error());
        return;
      }
      metas.push_back(*meta);
    }
    outcome = std::move(metas);
  } catch (...) {
    // No outcome: the caller reports the check as interrupted.
  }
}

// With 20 entries the ranges are [0,3), [3,6) … [18,20). Outcomes are merged in range order, so
// metas[k] always belongs to entries[k]. The first range that failed, in order, supplies the
// error.
std::expected<std::vector<DriveFileMeta>, std::string> fetch_metadata(
    const DriveSource& source, const std::vector<DriveEntry>& entries) {
  const std::size_t chunk = drive_chunk_size(entries.size());
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t first = 0; first < entries.size(); first += chunk)
    ranges.emplace_back(first, std::min(first + chunk, entries.size()));
  std::vector<MetaOutcome> outcomes(ranges.size());
  std::vector<std::thread> workers;
  workers.reserve(ranges.size());
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    try {
      workers.emplace_back(drive_metadata_thread, std::cref(source), std::cref(entries),
                           ranges[k].first, ranges[k].second, std::ref(outcomes[k]));
    } catch (const std::system_error&) {
      break;  // the chunks without a worker have no outcome
    }
  }
  // Every worker is joined before any outcome is read, since each writes into outcomes by
  // reference.
  for (auto& worker : workers) worker.join();
  std::vector<DriveFileMeta> metas;
  metas.reserve(entries.size());
  for (auto& outcome : outcomes) {
    // No outcome means the worker was never started or threw; both are reported as kWorkerLost.
    if (!outcome) return std::unexpected(std::string(drive_text::kWorkerLost));
    if (!*outcome) return std::unexpected(outcome->error());
    metas.insert(metas.end(), (*outcome)->begin(), (*outcome)->end());
  }
  return metas;
}

// The file counts as a ZIP when libzip can open it read-only; it is then discarded, since nothing
// is written.
bool opens_as_zip(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return false;
  zip_discard(archive);
  return true;
}

// One attempt at one file: into the download folder, checked by length and as a ZIP.
std::expected<void, std::string> download_attempt(const DriveSource& source, const DriveEntry& entry,
                                                  const DriveFileMeta& meta, const fs::path& target,
                                                  std::uint64_t completed, std::uint64_t total,
                                                  ProgressEmitter& progress) {
  // flush writes the gathered block, adds it to written and emits progress. A write error is
  // stored in sink_failure, and false stops the transfer.
  mods::OutputFile file;
  std::string block;
  std::uint64_t written = 0;
  std::optional<std::string> sink_failure;
  auto flush = [&]() -> bool {
    if (block.empty()) return true;
    if (auto wrote = file.write_all(block); !wrote) {
      sink_failure = wrote.error();
      return false;
    }
    written += block.size();
    block.clear();
    progress.emit({"download", entry.name, completed + written, total});
    return true;
  };
  auto opened = source.open_file(
      entry.id,
      [&]() -> std::optional<std::string> {
        auto created = file.create(target);
        if (!created) return created.error();
        block.reserve(kDownloadBlock);
        return std::nullopt;
      },
      [&](std::string_view chunk) {
        // More bytes than announced can only end in a failed length check.
        if (chunk.size() > meta.size - std::min(meta.size, written + block.size())) {
          sink_failure = std::string(mods::kDownloadCutOff);
          return false;
        }
        while (!chunk.empty()) {
          std::size_t n = std::min(kDownloadBlock - block.size(), chunk.size());
          block.append(chunk.substr(0, n));
          chunk.remove_prefix(n);
          // A full block is written at once, and the loop goes on with the rest of the chunk.
          if (block.size() == kDownloadBlock && !flush()) return false;
        }
        return true;
      });
  // A failure stored by the sink is checked first, because the sink returning false also ends the
  // transfer with a transport result.
  if (sink_failure) return std::unexpected(*sink_failure);
  CORVANE_TRY(std::move(opened));
  // Writes the last partial block, which the data callback never fills to kDownloadBlock.
  if (!flush()) return std::unexpected(*sink_failure);
  CORVANE_TRY(file.sync());
  CORVANE_TRY(file.close());
  // A body that ended early is caught here, for example 90 bytes written of 100 announced.
  if (written != meta.size) return std::unexpected(std::string(mods::kDownloadCutOff));
  if (!opens_as_zip(target))
    return std::unexpected(mods::downloaded_badly(entry.name));
  return {};
}

}  // namespace

std::expected<ModsSyncResult, std::string> sync_from_drive(const DriveSource& source,
                                                           const std::string& folder_id,
                                                           const fs::path& profile,
                                                           ProgressEmitter& progress) {
  auto folders = CORVANE_TRY(mods::begin_mods_sync(profile, progress));
  const auto& [mods, download, state_path] = folders;

  auto listed = source.list_folder(folder_id);
  // The listing is retried once; the second result is used whatever it is.
  if (!listed) listed = source.list_folder(folder_id);
  const std::vector<DriveEntry> entries = CORVANE_TRY(std::move(listed));
  // An empty list covers both an empty folder and a page with no entries that could be read.
  if (entries.empty()) return std::unexpected(std::string(drive_text::kEmpty));

  auto metas = CORVANE_TRY(fetch_metadata(source, entries));

  std::vector<std::size_t> outdated;  // next_outdated_file
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // A file is outdated when it is missing from Mods or when its local mtime in whole seconds is
    // older than Drive's date. With local 1000 and Drive 1005 the file is downloaded; with equal
    // times it is kept.
    struct stat st {};
    if (::stat((mods / entries[k].name).c_str(), &st) != 0 ||
        st.st_mtim.tv_sec < metas[k].modified)
      outdated.push_back(k);
  }

  ModsState state = load_mods_state(state_path);
  // Every listed name is recorded as managed and saved before any download starts.
  for (const auto& entry : entries) state.managed.insert(entry.name);
  CORVANE_TRY(save_mods_state(state_path, state));

  // The download folder starts empty, so no leftover partial file can be moved into Mods.
  CORVANE_TRY(mods::recreate_dir(download));

  std::uint64_t total = 0;
  for (std::size_t k : outdated)  // saturating: the sizes come from outside
    total = metas[k].size > UINT64_MAX - total ? UINT64_MAX : total + metas[k].size;
  std::uint64_t completed = 0;
  for (std::size_t k : outdated) {
    const DriveEntry& entry = entries[k];
    const fs::path target = download / entry.name;
    auto attempt = download_attempt(source, entry, metas[k], target, completed, total, progress);
    // One retry; the second attempt creates the target file again.
    if (!attempt)
      attempt = download_attempt(source, entry, metas[k], target, completed, total, progress);
    CORVANE_TRY(std::move(attempt));
    CORVANE_TRY(mods::move_into_mods(download, mods, entry.name));
    // After the length check, written equals the announced size, so completed matches what was
    // stored.
    completed += metas[k].size;
  }

  std::error_code ignored;
  // The emptied download folder is removed; a failure to remove it does not fail the sync.
  fs::remove_all(download, ignored);
  // The fallback never deletes files, so removed is always 0.
  return ModsSyncResult{outdated.size(), 0, true};
}

}  // namespace corvane
