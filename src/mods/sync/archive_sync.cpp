#include "mods/sync/archive_sync.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "core/files.hpp"
#include "core/try.hpp"
#include "mods/local_files.hpp"
#include "mods/safe_name.hpp"
#include "mods/sync/state.hpp"
#include "mods/sync/sync_folders.hpp"
#include "mods/zip_record.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLocalHeaderSize = zip::kLocalFixed;
constexpr std::size_t kCopyPiece = 8'192;

std::string archive_changed(std::string_view name) {
  return "Архив изменился во время загрузки: " + std::string(name);
}

// Copies the entries of one group out of one range answer, as its bytes arrive.
class GroupCopy {
 public:
  GroupCopy(const std::vector<ArchiveEntry>& list, std::size_t first, std::size_t end,
            const fs::path& mods, const fs::path& download, std::uint64_t& completed,
            std::uint64_t total, ProgressEmitter& progress)
      : list_(list), end_(end), mods_(mods), download_(download), completed_(completed),
        total_(total), progress_(progress), next_(first), position_(list[first].offset) {
    begin_entry();
  }

  // The body callback: false stops the transfer (finished or failed).
  bool consume(std::string_view chunk) {
    while (!chunk.empty() && state_ != State::finished && !failure_) {
      switch (state_) {
        case State::skip: {
          auto n = static_cast<std::size_t>(std::min<std::uint64_t>(need_, chunk.size()));
          chunk.remove_prefix(n);
          need_ -= n;
          position_ += n;
          if (need_ == 0) state_ = State::header;
          break;
        }
        case State::header: {
          std::size_t n = std::min(kLocalHeaderSize - header_.size(), chunk.size());
          header_.append(chunk.substr(0, n));
          chunk.remove_prefix(n);
          if (header_.size() == kLocalHeaderSize) on_header();
          break;
        }
        case State::local_fields: {
          auto n = static_cast<std::size_t>(std::min<std::uint64_t>(need_, chunk.size()));
          chunk.remove_prefix(n);
          need_ -= n;
          if (need_ == 0) start_data();
          break;
        }
        case State::data: {
          auto n = static_cast<std::size_t>(
              std::min<std::uint64_t>({need_, chunk.size(), kCopyPiece}));
          write_piece(chunk.substr(0, n));
          chunk.remove_prefix(n);
          break;
        }
        case State::finished:
          break;
      }
    }
    return state_ != State::finished && !failure_;
  }

  // After the transfer: the index of the entry in work and the failure, if any.
  std::size_t next() const { return next_; }
  bool finished() const { return state_ == State::finished; }
  const std::optional<std::string>& failure() const { return failure_; }

  // The text for an answer that ended before the group was complete.
  std::string ended_text(const std::optional<std::string>& transport_failure) const {
    if (state_ == State::header && transport_failure) return *transport_failure;
    return std::string(mods::kDownloadCutOff);
  }

 private:
  enum class State { skip, header, local_fields, data, finished };

  const ArchiveEntry& entry() const { return list_[next_]; }

  void fail(std::string text) {
    failure_ = std::move(text);
    file_.close();
  }

  void begin_entry() {
    header_.clear();
    if (entry().offset < position_) {
      fail(archive_changed(entry().name));
      return;
    }
    need_ = entry().offset - position_;
    state_ = need_ == 0 ? State::header : State::skip;
  }

  void on_header() {
    auto data_offset = zip::local_data_offset(header_);
    if (!data_offset) {
      fail(archive_changed(entry().name));
      return;
    }
    local_fields_ = *data_offset - kLocalHeaderSize;
    // The local header must describe the same bytes the directory does.
    if (entry().offset + kLocalHeaderSize + local_fields_ + entry().size > entry().region_end) {
      fail(archive_changed(entry().name));
      return;
    }
    need_ = local_fields_;
    state_ = State::local_fields;
    if (need_ == 0) start_data();
  }

  void start_data() {
    auto created = file_.create(download_ / entry().name);
    if (!created) {
      fail(created.error());
      return;
    }
    crc_ = crc32(0L, Z_NULL, 0);
    written_ = 0;
    need_ = entry().size;
    state_ = State::data;
    if (need_ == 0) finish_entry();
  }

  void write_piece(std::string_view piece) {
    auto wrote = file_.write_all(piece);
    if (!wrote) {
      fail(wrote.error());
      return;
    }
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(piece.data()),
                 static_cast<uInt>(piece.size()));
    written_ += piece.size();
    need_ -= piece.size();
    progress_.emit({"download", entry().name, completed_ + written_, total_});
    if (need_ == 0) finish_entry();
  }

  void finish_entry() {
    if (auto synced = file_.sync(); !synced) {
      fail(synced.error());
      return;
    }
    if (static_cast<std::uint32_t>(crc_) != entry().crc32) {
      fail(mods::downloaded_badly(entry().name));
      return;
    }
    if (auto closed = file_.close(); !closed) {
      fail(closed.error());
      return;
    }
    if (::rename((download_ / entry().name).c_str(), (mods_ / entry().name).c_str()) != 0) {
      fail(errno_text(errno));
      return;
    }
    completed_ += entry().size;
    position_ = entry().offset + kLocalHeaderSize + local_fields_ + entry().size;
    ++next_;
    if (next_ == end_) {
      state_ = State::finished;
      return;
    }
    begin_entry();
  }

  const std::vector<ArchiveEntry>& list_;
  const std::size_t end_;
  const fs::path& mods_;
  const fs::path& download_;
  std::uint64_t& completed_;
  const std::uint64_t total_;
  ProgressEmitter& progress_;

  std::size_t next_;
  std::uint64_t position_;
  State state_ = State::skip;
  std::uint64_t need_ = 0;
  std::string header_;
  std::uint64_t local_fields_ = 0;
  mods::OutputFile file_;
  uLong crc_ = 0;
  std::uint64_t written_ = 0;
  std::optional<std::string> failure_;
};

struct GroupOutcome {
  std::size_t next = 0;  // index of the first entry not completed
  std::optional<ModsSyncError> failure;
};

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
  return {copy.next(), sync_failure(copy.ended_text(transport))};
}

}  // namespace

std::expected<void, std::string> assign_regions(std::vector<ArchiveEntry>& entries,
                                                std::uint64_t directory_offset) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.offset < b.offset; });
  for (std::size_t k = 0; k < entries.size(); ++k) {
    auto& e = entries[k];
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

  ModsState during = old_state;
  during.managed.insert(archive_names.begin(), archive_names.end());
  CORVANE_TRY_OR(save_mods_state(state_path, during), sync_failure);

  CORVANE_TRY_OR(mods::recreate_dir(download), sync_failure);

  std::uint64_t total = 0;
  for (const auto& e : list) total += e.size;
  std::uint64_t completed = 0;
  std::size_t i = 0;
  bool retried = false;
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
    if (archive_names.contains(name) || !is_safe_mod_file_name(name)) continue;
    // A missing file, or a path too long to name one, is already gone.
    if (::unlink((mods / name).c_str()) == 0) {
      ++removed;
    } else if (errno != ENOENT && errno != ENAMETOOLONG) {
      return std::unexpected(sync_failure(errno_text(errno)));
    }
  }

  ModsState after;
  after.managed = std::move(archive_names);
  CORVANE_TRY_OR(save_mods_state(state_path, after), sync_failure);

  std::error_code ignored;
  fs::remove_all(download, ignored);
  return ModsSyncResult{list.size(), removed, false};
}

}  // namespace corvane
