/*
 * Mirrors the mod archives of a Drive folder into a profile's Mods folder over HTTP.
 * HttpDriveSource lists the folder by scraping its embedded view page into id and title entries.
 * It reads each file's size and Last-Modified date from the response head alone, and streams a
 * file body through callbacks. parse_http_date turns the three HTTP date forms into Unix seconds.
 * sync_from_drive lists the folder, fetches metadata in up to eight threads, and picks the files
 * that are missing or older than their remote date. It records every listed name as managed,
 * downloads each picked file into the download folder, checks it by length and as a ZIP, and
 * renames it into Mods.
 */
#include "mods/drive.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <memory>
#include <thread>

#include "core/files.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "mods/local_files.hpp"
#include "mods/remote_archive.hpp"
#include "mods/safe_name.hpp"
#include "mods/state.hpp"
#include "mods/text.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Upper bound on metadata threads; drive_chunk_size divides the entries by it, so no more than
// eight ranges, and thus threads, are made.
constexpr std::size_t kMaxWorkers = 8;
// A download is gathered into blocks of this many bytes (256 KiB); each full block is written and
// reported as progress once.
constexpr std::size_t kDownloadBlock = 262'144;
// Cap on the folder page body (10 MiB), handed to the HTTP layer as max_body.
constexpr std::size_t kMaxFolderPage = 10'485'760;
// Each folder entry starts right after this text, and its id runs up to the closing quote.
constexpr std::string_view kEntryMarker = "id=\"entry-";
// The entry's title follows this text and runs up to the next '<'.
constexpr std::string_view kTitleMarker = "flip-entry-title\">";

// GET with the launcher's user agent and the Drive time-outs. An error status
// fails with its text; on_head sees every other answer.
std::expected<void, std::string> drive_http_get(const std::string& url, const HeadCallback& on_head,
                                                const BodyCallback& on_body,
                                                std::size_t max_body = 0) {
  HttpRequest request;
  request.url = url;
  request.connect_timeout = std::chrono::seconds(20);
  request.read_timeout = std::chrono::seconds(30);
  // Zero is the default here; in this file only list_folder passes a cap.
  request.max_body = max_body;
  auto response = http_get_checked(request, on_head, on_body);
  if (!response) return std::unexpected(std::move(response.error()));
  return {};
}

// Compares only the media type before any parameters, so "text/html; charset=utf-8" counts as
// HTML; the comparison is case-sensitive.
bool is_html(const HttpResponse& response) {
  auto type = response.header("Content-Type");
  if (!type) return false;
  std::string_view value = *type;
  return value.substr(0, value.find(';')) == "text/html";
}

// Builds a new string in one left-to-right pass, so inserted text is never scanned again: with
// from "&amp;" and to "&", the text "&amp;lt;" becomes "&lt;", not "<".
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

// --- HTTP dates -------------------------------------------------------------

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
// Index order matters: position 0 is Sunday, which matches DateParts::weekday and the check
// against the day count in parse_http_date.
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday",
                                                       "Wednesday", "Thursday", "Friday",
                                                       "Saturday"};
// A month's index plus one gives its number, so January is 1.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Fields from one parsed date; ranges are not checked here but by parse_http_date after a form
// matched.
struct DateParts {
  int weekday = -1;  // 0 = Sunday
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

// Reads exactly count characters starting at at; a span past the end of s gives none instead of a
// shorter number.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return std::nullopt;
  const auto value = parse_decimal(s.substr(at, count));
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// Exact, case-sensitive match of s against the names; -1 when none matches, which callers turn
// into a rejection.
template <std::size_t N>
int find_name(const std::array<std::string_view, N>& names, std::string_view s) {
  for (std::size_t k = 0; k < N; ++k)
    if (names[k] == s) return static_cast<int>(k);
  return -1;
}

// "HH:MM:SS" at s[at].
bool read_time(std::string_view s, std::size_t at, DateParts& d) {
  // Only the layout and the digits are checked here; parse_http_date rejects values such as 25
  // hours or 61 minutes.
  if (at + 8 > s.size() || s[at + 2] != ':' || s[at + 5] != ':') return false;
  auto h = digits(s, at, 2), m = digits(s, at + 3, 2), sec = digits(s, at + 6, 2);
  if (!h || !m || !sec) return false;
  d.hour = *h;
  d.minute = *m;
  d.second = *sec;
  return true;
}

// Sun, 06 Nov 1994 08:49:37 GMT
std::optional<DateParts> imf_fixdate(std::string_view s) {
  // Every position is fixed in this form: the day name takes 0-2, ", " 3-4, the day 5-6, the month
  // 8-10, the year 12-15, the time 17-24 and " GMT" 25-28, for 29 characters.
  if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s.substr(25) != " GMT")
    return std::nullopt;
  DateParts d;
  d.weekday = find_name(kShortDays, s.substr(0, 3));
  // An unknown month gives -1 + 1 = 0, and the check below treats 0 as a failure.
  d.month = find_name(kMonths, s.substr(8, 3)) + 1;
  auto day = digits(s, 5, 2), year = digits(s, 12, 4);
  if (d.weekday < 0 || d.month == 0 || !day || !year || !read_time(s, 17, d)) return std::nullopt;
  d.day = *day;
  d.year = *year;
  return d;
}

// Sunday, 06-Nov-94 08:49:37 GMT
std::optional<DateParts> rfc850_date(std::string_view s) {
  // The long day name has no fixed length, so the fixed layout is measured from the comma instead.
  auto comma = s.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  DateParts d;
  d.weekday = find_name(kLongDays, s.substr(0, comma));
  std::string_view rest = s.substr(comma);
  // In ", 06-Nov-94 08:49:37 GMT" (24 characters) the day sits at 2, the dashes at 4 and 8, the
  // month at 5, the year at 9, the time at 12 and " GMT" at 20.
  if (d.weekday < 0 || rest.size() != 24 || rest.substr(0, 2) != ", " || rest[4] != '-' ||
      rest[8] != '-' || rest[11] != ' ' || rest.substr(20) != " GMT")
    return std::nullopt;
  d.month = find_name(kMonths, rest.substr(5, 3)) + 1;
  auto day = digits(rest, 2, 2), year = digits(rest, 9, 2);
  if (d.month == 0 || !day || !year || !read_time(rest, 12, d)) return std::nullopt;
  d.day = *day;
  // Two-digit years pivot at 70: "94" gives 1994, while "69" gives 2069.
  d.year = *year < 70 ? 2000 + *year : 1900 + *year;
  return d;
}

// Sun Nov  6 08:49:37 1994
std::optional<DateParts> asctime_date(std::string_view s) {
  // A one-digit day is padded with a space, as in "Nov  6", so the form keeps its 24-character
  // length.
  if (s.size() != 24 || s[3] != ' ' || s[7] != ' ' || s[10] != ' ' || s[19] != ' ')
    return std::nullopt;
  DateParts d;
  d.weekday = find_name(kShortDays, s.substr(0, 3));
  d.month = find_name(kMonths, s.substr(4, 3)) + 1;
  // A space at s[8] means a one-digit day at s[9]; otherwise the day takes both s[8] and s[9].
  std::optional<int> day = s[8] == ' ' ? digits(s, 9, 1) : digits(s, 8, 2);
  auto year = digits(s, 20, 4);
  if (d.weekday < 0 || d.month == 0 || !day || !year || !read_time(s, 11, d)) return std::nullopt;
  d.day = *day;
  d.year = *year;
  return d;
}

// Counts days from 1970-01-01 to the given civil date in 400-year eras of 146097 days. For
// 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468
// = 0.
std::int64_t days_from_civil(int y, int m, int d) {
  // January and February count as months 11 and 12 of the year before, so the leap day falls at
  // the end of the shifted year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 +
                       static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Expects month 1 to 12; callers only pass months that matched a name. By the Gregorian rule, 1900
// gives February 28 days and 2000 gives 29.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// Tries the fixed form first, then the RFC 850 form, then the asctime form, and returns seconds
// since 1970-01-01 00:00:00 UTC, or none for anything that does not validate.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
  // Any byte of 0x80 or above rejects the whole text before trimming or matching.
  for (char ch : text)
    if (static_cast<unsigned char>(ch) >= 0x80) return std::nullopt;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::optional<DateParts> d = imf_fixdate(text);
  if (!d) d = rfc850_date(text);
  if (!d) d = asctime_date(text);
  if (!d) return std::nullopt;
  // Years from 1970 keep the day count at zero or above, so the remainder taken next is never
  // negative. The day is checked against its own month, so "31 Apr" and "29 Feb" in a non-leap
  // year fail.
  if (d->year < 1970 || d->year > 9999 || d->day < 1 || d->day > days_in_month(d->year, d->month) ||
      d->hour > 23 || d->minute > 59 || d->second > 59)
    return std::nullopt;
  std::int64_t days = days_from_civil(d->year, d->month, d->day);
  // A weekday that disagrees with the date fails. For example, 1994-11-06 is day 9075, and (9075 +
  // 4) % 7 = 0, which is Sunday, as its text says.
  if ((days + 4) % 7 != d->weekday) return std::nullopt;  // 1970-01-01 was a Thursday
  // Continuing the example, 9075 * 86400 + 8 * 3600 + 49 * 60 + 37 = 784111777 for "Sun, 06 Nov
  // 1994 08:49:37 GMT".
  return days * 86'400 + d->hour * 3'600 + d->minute * 60 + d->second;
}

// piece begins right after the entry marker: the id is everything up to the first '"', and the
// title is the text between the title marker and the next '<'.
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
  // Entities are decoded in one fixed order with "&amp;" last, so a decoded '&' never starts a new
  // entity: "&amp;quot;" ends as "&quot;".
  replace_all(title, "&#39;", "'");
  replace_all(title, "&quot;", "\"");
  replace_all(title, "&lt;", "<");
  replace_all(title, "&gt;", ">");
  replace_all(title, "&amp;", "&");
  // The id is limited to letters, digits, '_' and '-', so it goes into the download and folder
  // URLs with no escaping.
  if (id.empty()) return std::nullopt;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return std::nullopt;
  }
  // The decoded title later becomes a path under Mods and the download folder, so it must pass the
  // shared file name gate.
  if (!is_safe_mod_file_name(title)) return std::nullopt;
  return DriveEntry{std::string(id), std::move(title)};
}

// Splits the page at each entry marker and hands every piece to parse_drive_entry. Pieces that
// fail are skipped without an error, and duplicate titles are kept as separate entries.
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

// Ceiling division by kMaxWorkers: 17 entries give 3 per chunk, or 6 ranges; 5 entries give 1 per
// chunk, or 5 ranges; 0 entries give 0.
std::size_t drive_chunk_size(std::size_t entries) {
  return (entries + kMaxWorkers - 1) / kMaxWorkers;
}

// --- Drive over HTTP ----------------------------------------------------------

HttpDriveSource::HttpDriveSource(std::string folder_origin, std::string download_origin)
    : folder_origin_(std::move(folder_origin)), download_origin_(std::move(download_origin)) {}

std::string HttpDriveSource::download_url(const std::string& file_id) const {
  return download_origin_ + "/download?id=" + file_id + "&export=download&confirm=t";
}

// Gathers the whole page in memory, up to the folder page cap, and makes it valid UTF-8 with
// lossy_utf8 before scraping the entries.
std::expected<std::vector<DriveEntry>, std::string> HttpDriveSource::list_folder(
    const std::string& folder_id) const {
  std::string body;
  auto got = drive_http_get(
      folder_origin_ + "/embeddedfolderview?id=" + folder_id,
      [](const HttpResponse&) { return true; },
      [&body](std::string_view chunk) {
        body.append(chunk);
        return true;
      },
      kMaxFolderPage);
  if (!got) return std::unexpected(got.error());
  return parse_drive_folder_page(lossy_utf8(body));
}

// Reads only the response head. An HTML answer means the id did not lead to a file, and a missing
// or unparsable Content-Length or Last-Modified header gives kNoMeta.
std::expected<DriveFileMeta, std::string> HttpDriveSource::file_metadata(
    const std::string& file_id) const {
  std::optional<std::string> failure;
  DriveFileMeta meta;
  auto got = drive_http_get(
      download_url(file_id),
      [&](const HttpResponse& head) {
        if (is_html(head)) {
          failure = std::string(drive_text::kNotAFile);
          return false;
        }
        auto length = head.header("Content-Length");
        auto modified = head.header("Last-Modified");
        std::optional<std::uint64_t> size = length ? mods::parse_u64(*length) : std::nullopt;
        std::optional<std::int64_t> date = modified ? parse_http_date(*modified) : std::nullopt;
        if (!size || !date) {
          failure = std::string(drive_text::kNoMeta);
        } else {
          // meta is filled only when both headers parsed, so it is never returned half set.
          meta = {*size, *date};
        }
        return false;  // the body is not wanted
      },
      [](std::string_view) { return false; });
  // A transport error takes precedence over a failure recorded by the head callback.
  if (!got) return std::unexpected(got.error());
  if (failure) return std::unexpected(*failure);
  return meta;
}

std::expected<void, std::string> HttpDriveSource::open_file(const std::string& file_id,
                                                            const DriveOpenCallback& on_open,
                                                            const DriveDataCallback& on_data) const {
  std::optional<std::string> failure;
  auto got = drive_http_get(
      download_url(file_id),
      [&](const HttpResponse& head) {
        if (is_html(head)) {
          failure = std::string(drive_text::kNotAFile);
          return false;
        }
        // on_open runs only after the head is known not to be HTML, so no local file is created
        // for an error page; text returned by on_open stops the transfer and is returned as the
        // failure.
        if (auto text = on_open()) {
          failure = std::move(text);
          return false;
        }
        return true;
      },
      on_data);
  // The callbacks' own reason is checked before the transfer result, so the caller sees why the
  // transfer was stopped rather than the stop itself.
  if (failure) return std::unexpected(*failure);
  if (!got) return std::unexpected(got.error());
  return {};
}

// --- The fallback -------------------------------------------------------------

namespace {

using MetaOutcome = std::optional<std::expected<std::vector<DriveFileMeta>, std::string>>;

// Fetches the metadata of entries[first, end) in order and stores it in this thread's own outcome
// slot. The first error is stored instead and ends the range. An exception leaves the slot empty.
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

// Splits the entries into contiguous ranges, gives each range one thread, and joins all threads
// before reading any result. The results are joined in range order, so metas[k] belongs to
// entries[k].
std::expected<std::vector<DriveFileMeta>, std::string> fetch_metadata(
    const DriveSource& source, const std::vector<DriveEntry>& entries) {
  const std::size_t chunk = drive_chunk_size(entries.size());
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  // For example, 17 entries with a chunk of 3 give the ranges [0,3), [3,6), ..., [15,17).
  for (std::size_t first = 0; first < entries.size(); first += chunk)
    ranges.emplace_back(first, std::min(first + chunk, entries.size()));
  std::vector<MetaOutcome> outcomes(ranges.size());
  std::vector<std::thread> workers;
  workers.reserve(ranges.size());
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    try {
      // source and entries are shared by all threads through references and only read; each thread
      // gets a reference to its own outcome slot only.
      workers.emplace_back(drive_metadata_thread, std::cref(source), std::cref(entries),
                           ranges[k].first, ranges[k].second, std::ref(outcomes[k]));
    } catch (const std::system_error&) {
      break;  // the chunks without a worker have no outcome
    }
  }
  // Every started thread must be joined before its slot is read and before a std::thread is
  // destroyed.
  for (auto& worker : workers) worker.join();
  std::vector<DriveFileMeta> metas;
  metas.reserve(entries.size());
  for (auto& outcome : outcomes) {
    // An empty slot means that no thread ran for the range, or that the thread threw.
    if (!outcome) return std::unexpected(std::string(drive_text::kWorkerLost));
    if (!*outcome) return std::unexpected(outcome->error());
    metas.insert(metas.end(), (*outcome)->begin(), (*outcome)->end());
  }
  return metas;
}

// Checks only that the file opens as a ZIP archive; the archive handle is discarded without
// writing anything back.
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
  // Bytes gather in block and are written through file in kDownloadBlock pieces. written counts
  // only bytes already on disk, and the first failure is kept in sink_failure.
  mods::OutputFile file;
  std::string block;
  std::uint64_t written = 0;
  std::optional<std::string> sink_failure;
  // Writes the gathered block, adds it to written, and reports completed + written against the
  // total for the whole sync.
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
        // The file is created or truncated only once the response head has been accepted; a second
        // attempt starts from an empty file.
        auto created = file.create(target);
        if (!created) return created.error();
        block.reserve(kDownloadBlock);
        return std::nullopt;
      },
      [&](std::string_view chunk) {
        // More bytes than announced can only end in a failed length check.
        if (chunk.size() > meta.size - std::min(meta.size, written + block.size())) {
          sink_failure = std::string("Загрузка оборвалась");
          return false;
        }
        while (!chunk.empty()) {
          // Fills the block up to kDownloadBlock and writes it as soon as it is full; the rest of
          // the chunk goes into the next block.
          std::size_t n = std::min(kDownloadBlock - block.size(), chunk.size());
          block.append(chunk.substr(0, n));
          chunk.remove_prefix(n);
          if (block.size() == kDownloadBlock && !flush()) return false;
        }
        return true;
      });
  // A write or overflow failure from the callbacks is reported before the transfer result it
  // caused.
  if (sink_failure) return std::unexpected(*sink_failure);
  if (!opened) return std::unexpected(opened.error());
  // Writes the last, partly filled block.
  if (!flush()) return std::unexpected(*sink_failure);
  // The data is synced and closed before it is checked and renamed into Mods.
  if (auto synced = file.sync(); !synced) return std::unexpected(synced.error());
  if (auto closed = file.close(); !closed) return std::unexpected(closed.error());
  // Fewer bytes than Content-Length announced means the transfer ended early.
  if (written != meta.size) return std::unexpected(std::string("Загрузка оборвалась"));
  // Length alone does not prove a whole file, so the result must also open as a ZIP archive.
  if (!opens_as_zip(target))
    return std::unexpected("Файл скачался с ошибкой: " + entry.name);
  return {};
}

}  // namespace

std::expected<ModsSyncResult, std::string> sync_from_drive(const DriveSource& source,
                                                           const std::string& folder_id,
                                                           const fs::path& profile,
                                                           ProgressEmitter& progress) {
  // Gets the Mods folder, the download folder and the state file path for the profile; their setup
  // is done by begin_mods_sync.
  auto folders = mods::begin_mods_sync(profile, progress);
  if (!folders) return std::unexpected(folders.error());
  const auto& [mods, download, state_path] = *folders;

  auto listed = source.list_folder(folder_id);
  // Listing is tried twice; the second error is the one returned.
  if (!listed) listed = source.list_folder(folder_id);
  if (!listed) return std::unexpected(listed.error());
  const std::vector<DriveEntry>& entries = *listed;
  // An empty listing, including one where every entry failed to parse, ends the sync with an error
  // and before any state is written.
  if (entries.empty()) return std::unexpected(std::string(drive_text::kEmpty));

  // Metadata must succeed for every entry before anything on disk changes.
  auto metas = fetch_metadata(source, entries);
  if (!metas) return std::unexpected(metas.error());

  std::vector<std::size_t> outdated;  // next_outdated_file
  for (std::size_t k = 0; k < entries.size(); ++k) {
    struct stat st {};
    // A file is outdated when it is missing or unstatable, or when its modification time in
    // seconds is earlier than the remote Last-Modified date.
    if (::stat((mods / entries[k].name).c_str(), &st) != 0 ||
        st.st_mtim.tv_sec < (*metas)[k].modified)
      outdated.push_back(k);
  }

  ModsState state = load_mods_state(state_path);
  // Every listed name is recorded as managed before any download starts, so an interrupted sync
  // still knows these files.
  for (const auto& entry : entries) state.managed.insert(entry.name);
  if (auto saved = save_mods_state(state_path, state); !saved) return std::unexpected(saved.error());

  // Leftovers of an earlier download are removed before this one starts.
  if (auto made = mods::recreate_dir(download); !made) return std::unexpected(made.error());

  std::uint64_t total = 0;
  for (std::size_t k : outdated)  // saturating: the sizes come from outside
    total = (*metas)[k].size > UINT64_MAX - total ? UINT64_MAX : total + (*metas)[k].size;
  std::uint64_t completed = 0;
  for (std::size_t k : outdated) {
    const DriveEntry& entry = entries[k];
    const fs::path target = download / entry.name;
    // A failed attempt is repeated once from the start, and the second failure ends the sync.
    // Files already moved into Mods stay there.
    auto attempt = download_attempt(source, entry, (*metas)[k], target, completed, total, progress);
    if (!attempt)
      attempt = download_attempt(source, entry, (*metas)[k], target, completed, total, progress);
    if (!attempt) return std::unexpected(attempt.error());
    // A file replaces the one in Mods only after the download has passed its checks.
    if (::rename(target.c_str(), (mods / entry.name).c_str()) != 0)
      return std::unexpected(mods::errno_text(errno));
    // completed counts the sizes of the files already moved into Mods, and it is the base of the
    // next file's progress.
    completed += (*metas)[k].size;
  }

  std::error_code ignored;
  // The download folder is removed only after the last file has been moved; a failure to remove it
  // is ignored.
  fs::remove_all(download, ignored);
  return ModsSyncResult{outdated.size(), 0, true};
}

}  // namespace corvane
