/*
 * Brings a profile's Mods folder in line with a remote ZIP archive through ranged reads. The
 * central directory's entries are sorted by offset and given regions. Those whose local file
 * differs by size or CRC-32 are selected, and nearby ones are grouped so that one range request
 * covers each group. GroupCopy consumes each range and writes the files. The state file first
 * records old and new names, and afterwards only the archive's names, once files dropped from the
 * archive have been deleted.
 */
#include "mods/sync/archive_sync.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "core/files.hpp"
#include "core/try.hpp"
#include "mods/local_files.hpp"
#include "mods/safe_name.hpp"
#include "mods/sync/group_copy.hpp"
#include "mods/sync/state.hpp"
#include "mods/sync/sync_folders.hpp"
#include "mods/zip_record.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Fixed size of a local file header, used to check that an entry's header and data fit in its
// region.
constexpr std::size_t kLocalHeaderSize = zip::kLocalFixed;

struct GroupOutcome {
  // The entries before next are completed, and fetching resumes from next.
  std::size_t next = 0;  // index of the first entry not completed
  std::optional<ModsSyncError> failure;
};

// Fetches list[first, group_end) with one ranged read from the first entry's offset to the last
// entry's region end. A failure from the copy takes precedence, then a finished copy. A transport
// error before any body byte leaves first as the resume point.
GroupOutcome fetch_group(const ArchiveRequest& request, const std::vector<ArchiveEntry>& list,
                         std::size_t first, const fs::path& mods, const fs::path& download,
                         std::uint64_t& completed, std::uint64_t total,
                         ProgressEmitter& progress) {
  std::size_t end = group_end(list, first);
  std::uint64_t start = list[first].offset;
  std::uint64_t length = list[end - 1].region_end - start;
  GroupCopy copy(list, first, end, mods, download, completed, total, progress);
  auto read = open_remote_range(request, start, length,
                                [&copy](std::string_view chunk) { return copy.consume(chunk); });
  if (copy.failure()) return {copy.next(), sync_failure(*copy.failure())};
  if (copy.finished()) return {copy.next(), std::nullopt};
  if (!read && !read.error().in_body) return {first, std::move(read.error())};
  std::optional<std::string> transport;
  if (!read) transport = read.error().text;
  // The body ended or broke off before the group was done; ended_text builds the message from the
  // transport text, when there is one.
  return {copy.next(), sync_failure(copy.ended_text(transport))};
}

}  // namespace

std::expected<void, std::string> assign_regions(std::vector<ArchiveEntry>& entries,
                                                std::uint64_t directory_offset) {
  // A stable sort keeps entries with equal offsets in directory order; each such entry then gets a
  // zero-length region and fails the size check below.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.offset < b.offset; });
  for (std::size_t k = 0; k < entries.size(); ++k) {
    auto& e = entries[k];
    // For offsets 0, 100 and 300 and a directory at 500, the regions end at 100, 300 and 500.
    e.region_end = k + 1 < entries.size() ? entries[k + 1].offset : directory_offset;
    // offset and size are 32-bit values: no overflow in 64 bits.
    if (e.offset + kLocalHeaderSize + e.size > e.region_end)
      return std::unexpected(std::string(archive_text::kCorrupt));
  }
  return {};
}

std::vector<ArchiveEntry> next_crc_mismatch(const std::vector<ArchiveEntry>& sorted,
                                            const fs::path& mods_dir) {
  std::vector<ArchiveEntry> out;
  for (const auto& entry : sorted) {
    fs::path local = mods_dir / entry.name;
    struct stat st {};
    // A size mismatch decides without reading the file; the CRC-32 is read only when the sizes
    // agree.
    bool fetch = ::stat(local.c_str(), &st) != 0 ||
                 static_cast<std::uint64_t>(st.st_size) != entry.size;
    if (!fetch) {
      auto crc = mods::file_crc32(local);
      fetch = !crc || *crc != entry.crc32;
    }
    if (fetch) out.push_back(entry);
  }
  return out;
}

std::size_t group_end(const std::vector<ArchiveEntry>& list, std::size_t first) {
  std::size_t last = first;
  // Entries skipped between two listed ones count as gap. A region ending at 5000 and a next
  // offset of 5000 give gap 0, so both join one group; a gap above 1 MiB starts a new group.
  // Regions never end after the next offset, so the subtraction cannot wrap.
  while (last + 1 < list.size() &&
         list[last + 1].offset - list[last].region_end <= kGroupGapLimit)
    ++last;
  return last + 1;
}

std::expected<ModsSyncResult, ModsSyncError> sync_from_archive(const ArchiveRequest& request,
                                                             const fs::path& profile,
                                                             ProgressEmitter& progress) {
  auto folders = CORVANE_TRY_OR(mods::begin_mods_sync(profile, progress), sync_failure);
  const auto& [mods, download, state_path] = folders;

  auto directory = CORVANE_TRY(read_archive_directory(request));
  std::vector<ArchiveEntry> entries = std::move(directory.entries);
  CORVANE_TRY_OR(assign_regions(entries, directory.directory_offset), sync_failure);

  ModsState old_state = load_mods_state(state_path);
  std::set<std::string> archive_names;
  for (const auto& e : entries) archive_names.insert(e.name);
  std::vector<ArchiveEntry> list = next_crc_mismatch(entries, mods);

  // Old and new names are saved together before anything is written, so an interrupted sync can
  // still remove or refresh either set later.
  ModsState during = old_state;
  during.managed.insert(archive_names.begin(), archive_names.end());
  CORVANE_TRY_OR(save_mods_state(state_path, during), sync_failure);

  CORVANE_TRY_OR(mods::recreate_dir(download), sync_failure);

  std::uint64_t total = 0;
  for (const auto& e : list) total += e.size;
  std::uint64_t completed = 0;
  std::size_t i = 0;
  bool retried = false;
  // The first failure is always retried from outcome.next. After that, a failure that completed no
  // entry ends the sync, and one that made progress resumes after the completed entries.
  while (i < list.size()) {
    GroupOutcome outcome = fetch_group(request, list, i, mods, download, completed, total, progress);
    if (!outcome.failure) {
      i = outcome.next;
      continue;
    }
    if (retried && outcome.next == i) return std::unexpected(*outcome.failure);
    retried = true;
    i = outcome.next;
  }

  std::uint64_t removed = 0;
  for (const auto& name : old_state.managed) {
    // Only names that the archive no longer has, and that pass the name gate, are deleted from
    // Mods.
    if (archive_names.contains(name) || !is_safe_mod_file_name(name)) continue;
    // A missing file, or a path too long to name one, is already gone.
    if (::unlink((mods / name).c_str()) == 0) {
      ++removed;
    } else if (errno != ENOENT && errno != ENAMETOOLONG) {
      return std::unexpected(sync_failure(errno_text(errno)));
    }
  }

  // The final state lists only the archive's names, so deleted files are no longer managed.
  ModsState after;
  after.managed = std::move(archive_names);
  CORVANE_TRY_OR(save_mods_state(state_path, after), sync_failure);

  std::error_code ignored;
  fs::remove_all(download, ignored);
  // The count of fetched entries is list.size(), since the loop above either completes every
  // listed entry or returns.
  return ModsSyncResult{list.size(), removed, false};
}

}  // namespace corvane
