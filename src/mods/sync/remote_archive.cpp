/*
 * Reads a server's mods archive over HTTP without downloading all of it. read_archive_directory
 * asks for the archive's last kArchiveTailLength bytes and learns the total size from
 * Content-Range. It then finds the end record in that tail and takes the central directory either
 * as a slice of the tail or by a second ranged GET through open_remote_range.
 * parse_central_directory turns the directory into ArchiveEntry values, refusing unsafe names,
 * compressed entries and conflicting duplicates. Both GETs go through http_get_range, which
 * accepts only a 206 answer and gives the archive's own texts for refusals and for 401 and 429.
 */
#include "mods/sync/remote_archive.hpp"

#include <limits>
#include <unordered_map>

#include "core/text.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "mods/safe_name.hpp"
#include "mods/zip_record.hpp"

namespace corvane {

namespace archive_text {
std::string unsafe_name(std::string_view name) {
  return "В архиве модов недопустимое имя файла: " + std::string(name);
}
std::string compressed(std::string_view name) {
  return "Мод " + std::string(name) + " в архиве сжат, скачать его отдельно нельзя";
}
}  // namespace archive_text

namespace {

// Wraps a constant text as the string error; callers that must return a ModsSyncError pass it
// through sync_failure.
std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

}  // namespace

std::string encode_server_password(std::string_view password) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(password.size() * 3);
  for (char ch : password) {
    auto c = static_cast<unsigned char>(ch);
    // Unreserved characters pass through; any other byte becomes three characters, which is why
    // size*3 is reserved. Each byte of a multi-byte UTF-8 character is encoded on its own.
    // Example: "a b" gives "a%20b", and the bytes 0xC3 0xA9 give "%C3%A9".
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::expected<void, ModsSyncError> http_get_range(const ArchiveRequest& request,
                                               const std::string& range,
                                               const RangeHeadCheck& head_check,
                                               const BodyCallback& on_body) {
  HttpRequest http;
  http.url = request.url;
  http.headers.push_back({"Range", range, false});
  if (request.password)
    http.headers.push_back({"X-Server-Password", encode_server_password(*request.password), true});
  http.connect_timeout = request.connect_timeout;
  http.read_timeout = request.read_timeout;
  http.send_user_agent = false;
  http.ca_file = request.ca_file;

  // Set when on_head refuses a head. It takes precedence over the error http_get_checked then
  // returns, so the caller sees the refusal text.
  std::optional<std::string> refusal;
  bool password_refused = false;
  // True once a 206 head passed every check, so a later failure is reported with in_body set.
  bool accepted = false;
  auto on_head = [&](const HttpResponse& head) {
    if (head.status != 206) {
      refusal = std::string(archive_text::kNoPartial);
      return false;
    }
    if (head_check) {
      if (auto text = head_check(head)) {
        refusal = std::move(text);
        return false;
      }
    }
    accepted = true;
    return true;
  };
  // 429 gives kTooManyPasswords, 401 gives kPasswordRefused and marks password_refused, and any
  // other status gives nullopt.
  auto own_text = [&](long status) -> std::optional<std::string> {
    if (status == 429) return std::string(archive_text::kTooManyPasswords);
    if (status == 401) {
      password_refused = true;
      return std::string(archive_text::kPasswordRefused);
    }
    return std::nullopt;
  };
  auto response = http_get_checked(http, on_head, on_body, own_text);
  if (refusal)
    return std::unexpected(ModsSyncError{.text = *refusal, .password_refused = password_refused});
  // Without a refusal, a failure of the request carries http_get_checked's text together with both
  // flags.
  if (!response)
    return std::unexpected(ModsSyncError{
        .text = std::move(response.error()), .password_refused = password_refused, .in_body = accepted});
  return {};
}

std::expected<void, ModsSyncError> open_remote_range(const ArchiveRequest& request,
                                                  std::uint64_t start, std::uint64_t length,
                                                  const BodyCallback& on_body) {
  // A zero length names no range, and start + length - 1 must not wrap. With start = max - 10,
  // length 11 ends exactly at max, while length 12 is refused as corrupt.
  if (length == 0 || start > std::numeric_limits<std::uint64_t>::max() - (length - 1))
    return std::unexpected(sync_failure(std::string(archive_text::kCorrupt)));
  // HTTP byte ranges are inclusive: start 100 and length 50 give "bytes=100-149".
  std::string range =
      "bytes=" + std::to_string(start) + "-" + std::to_string(start + (length - 1));
  std::uint64_t remaining = length;
  // Each chunk is cut to what is still owed, and the callback answers false once length bytes were
  // passed on, which stops the read. Example: with 10 bytes owed, a 16-byte chunk passes 10 and
  // stops.
  return http_get_range(request, range, {}, [&](std::string_view chunk) {
    if (chunk.size() > remaining) chunk = chunk.substr(0, static_cast<std::size_t>(remaining));
    remaining -= chunk.size();
    if (!chunk.empty() && !on_body(chunk)) return false;
    return remaining > 0;
  });
}

std::optional<std::uint64_t> content_range_total(std::string_view value) {
  // "bytes 0-99/1234" gives 1234; a value without "/" is parsed whole.
  auto slash = value.rfind('/');
  if (slash != std::string_view::npos) value = value.substr(slash + 1);
  return parse_u64(value);
}

std::expected<ArchiveTail, std::string> read_archive_tail(std::string_view tail,
                                                         std::uint64_t archive_size) {
  // A tail longer than the announced size cannot belong to that archive. When the archive is
  // shorter than kArchiveTailLength, the tail is the whole archive and tail_start is 0.
  if (archive_size < tail.size()) return fail(archive_text::kCorrupt);
  auto found = zip::find_end_record(tail);
  if (!found) return fail(archive_text::kCorrupt);
  // A locator before the tail's first byte is not seen: the count is then taken as it stands.
  if (found->needs_zip64(zip::zip64_locator_before(tail, found->position)))
    return fail(archive_text::kZip64);
  ArchiveTail end;
  end.tail_start = archive_size - tail.size();
  end.position = found->position;
  end.entries = found->entries;
  end.directory_size = found->directory_size;
  end.directory_offset = found->directory_offset;
  return end;
}

std::expected<DirectoryPlace, std::string> locate_directory(const ArchiveTail& end,
                                                            std::uint64_t tail_length) {
  DirectoryPlace place;
  // A directory starting before the tail needs its own ranged GET; one starting inside it is cut
  // from bytes already held.
  if (end.directory_offset < end.tail_start) {
    // Fetched whole into memory: a length that its entries cannot fill is damage,
    // and one beyond the ceiling is more than this launcher takes in.
    if (!zip::directory_fits_entries(end.directory_size, end.entries))
      return fail(archive_text::kCorrupt);
    if (end.directory_size > zip::kMaxDirectoryLength) return fail(archive_text::kZip64);
    place.start = end.directory_offset;
    place.length = end.directory_size;
    return place;
  }
  // relative <= offset < 2^32 and size < 2^32: the sum cannot overflow.
  std::uint64_t relative = end.directory_offset - end.tail_start;
  // Example: tail_start 934,443 and directory_offset 990,000 give relative 55,557. A
  // directory_size of 9,000 then ends at 64,557, within a 65,557-byte tail.
  if (relative + end.directory_size > tail_length) return fail(archive_text::kCorrupt);
  place.in_tail = true;
  place.start = relative;
  place.length = end.directory_size;
  return place;
}

std::expected<std::vector<ArchiveEntry>, std::string> parse_central_directory(
    std::string_view directory, std::uint16_t expected_entries) {
  std::vector<ArchiveEntry> entries;
  // Each name is one file in Mods: where a name comes again, the index of its
  // first entry. The views point into `directory`.
  std::unordered_map<std::string_view, std::size_t> first_of_name;
  // records counts every record, duplicates included, to compare with the end record. q is the
  // offset of the next record within directory.
  std::uint64_t records = 0;
  std::uint64_t q = 0;
  while (q < directory.size()) {
    auto record = zip::read_central_record(directory, q);
    if (!record) return fail(archive_text::kCorrupt);
    std::string_view name = record->name;
    if (!is_valid_utf8(name)) return fail(archive_text::kCorrupt);
    if (!is_safe_mod_file_name(name)) return std::unexpected(archive_text::unsafe_name(name));
    // Only stored entries (method 0) whose packed size equals their size are accepted; any other
    // entry fails with a text naming the file.
    if (record->method != 0 || record->packed_size != record->size)
      return std::unexpected(archive_text::compressed(name));
    ++records;
    q += record->length;
    auto [first, fresh] = first_of_name.try_emplace(name, entries.size());
    if (!fresh) {
      // Two different files of one name would replace each other in Mods at
      // every sync; the same file listed twice is fetched and checked once.
      const ArchiveEntry& earlier = entries[first->second];
      if (earlier.size != record->size || earlier.crc32 != record->crc32)
        return fail(archive_text::kCorrupt);
      continue;
    }
    ArchiveEntry entry;
    entry.name = std::string(name);
    entry.size = record->size;
    entry.crc32 = record->crc32;
    entry.offset = record->local_offset;
    entries.push_back(std::move(entry));
  }
  // A differing count refuses the archive. An empty directory passes only when zero entries were
  // announced.
  if (records != expected_entries) return fail(archive_text::kCorrupt);
  return entries;
}

std::expected<ArchiveDirectory, ModsSyncError> read_archive_directory(
    const ArchiveRequest& request) {
  std::uint64_t total = 0;
  std::string tail;
  // A suffix range asks for the last kArchiveTailLength bytes, or for the whole archive when it is
  // shorter.
  auto tail_read = http_get_range(
      request, "bytes=-" + std::to_string(kArchiveTailLength),
      [&total](const HttpResponse& head) -> std::optional<std::string> {
        auto value = head.header("Content-Range");
        auto parsed = value ? content_range_total(*value) : std::nullopt;
        if (!parsed) return std::string(archive_text::kNoSize);
        total = *parsed;
        return std::nullopt;
      },
      [&tail](std::string_view chunk) {
        // Keeps at most kArchiveTailLength bytes however much arrives, and stops the transfer once
        // the tail is full.
        std::size_t room = kArchiveTailLength - tail.size();
        tail.append(chunk.substr(0, std::min(room, chunk.size())));
        return tail.size() < kArchiveTailLength;
      });
  CORVANE_TRY(std::move(tail_read));

  const auto end = CORVANE_TRY_OR(read_archive_tail(tail, total), sync_failure);
  const auto place = CORVANE_TRY_OR(locate_directory(end, tail.size()), sync_failure);

  std::string fetched;
  std::string_view directory;
  if (place.in_tail) {
    // The view points into tail, which lives until return; parse_central_directory copies each
    // name it keeps.
    directory = std::string_view(tail).substr(place.start, place.length);
  } else if (place.length > 0) {
    // Grows only with the bytes that actually arrive, never by the claimed size.
    CORVANE_TRY(open_remote_range(request, place.start, place.length, [&fetched](std::string_view chunk) {
      fetched.append(chunk);
      return true;
    }));
    directory = fetched;
  }
  // A directory of length 0 outside the tail stays an empty view here.
  auto entries = CORVANE_TRY_OR(parse_central_directory(directory, end.entries), sync_failure);
  return ArchiveDirectory{std::move(entries), end.directory_offset};
}

}  // namespace corvane
