/*
 * Copies one group of archive entries from a single byte stream that starts at the first entry's
 * offset, acting as a small state machine. For each entry it skips up to the entry's offset, reads
 * the fixed local header, and skips the name and extra fields. It then writes the data while
 * updating a CRC-32, and finishes by syncing, checking the CRC, closing and moving the file into
 * Mods. position_ holds the archive offset reached, from which the next entry's skip is computed.
 * The first failure closes the file and stops consume.
 */
#include "mods/sync/group_copy.hpp"

#include <algorithm>

#include "mods/sync/sync_folders.hpp"
#include "mods/zip_record.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Only the fixed part of the local header is buffered; its variable fields are skipped by count.
constexpr std::size_t kLocalHeaderSize = zip::kLocalFixed;
// Data is written in pieces of at most 8 KiB, each followed by a progress event.
constexpr std::size_t kCopyPiece = 8'192;

std::string archive_changed(std::string_view name) {
  return "Архив изменился во время загрузки: " + std::string(name);
}

}  // namespace

// position_ starts at the first entry's offset, so its begin_entry needs no skip.
GroupCopy::GroupCopy(const std::vector<ArchiveEntry>& list, std::size_t first, std::size_t end,
                     const fs::path& mods, const fs::path& download, std::uint64_t& completed,
                     std::uint64_t total, ProgressEmitter& progress)
    : list_(list), end_(end), mods_(mods), download_(download), completed_(completed),
      total_(total), progress_(progress), next_(first), position_(list[first].offset) {
  begin_entry();
}

bool GroupCopy::consume(std::string_view chunk) {
  // Runs until the chunk is used up, the group is finished, or a failure has been stored.
  while (!chunk.empty() && state_ != State::finished && !failure_) {
    switch (state_) {
      case State::skip: {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(need_, chunk.size()));
        chunk.remove_prefix(n);
        need_ -= n;
        // Only skipped bytes advance position_ here; for header, field and data bytes it is set in
        // finish_entry instead.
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

// A transport error is shown only while the copy was waiting on a header; an answer that stopped
// in any other state reads as cut off.
std::string GroupCopy::ended_text(const std::optional<std::string>& transport_failure) const {
  if (state_ == State::header && transport_failure) return *transport_failure;
  return std::string(mods::kDownloadCutOff);
}

void GroupCopy::fail(std::string text) {
  failure_ = std::move(text);
  file_.close();
}

void GroupCopy::begin_entry() {
  header_.clear();
  // Entries must come in increasing offset order without overlap; an entry that starts before the
  // bytes already passed means the archive changed.
  if (entry().offset < position_) {
    fail(archive_changed(entry().name));
    return;
  }
  // For example, with position 1000 and an entry at offset 1200, 200 bytes are skipped.
  need_ = entry().offset - position_;
  state_ = need_ == 0 ? State::header : State::skip;
}

void GroupCopy::on_header() {
  auto data_offset = zip::local_data_offset(header_);
  if (!data_offset) {
    fail(archive_changed(entry().name));
    return;
  }
  // The local name and extra fields lie between the fixed header and the data.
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

void GroupCopy::start_data() {
  auto created = file_.create(download_ / entry().name);
  if (!created) {
    fail(created.error());
    return;
  }
  // The CRC starts from zlib's initial value for each entry.
  crc_ = crc32(0L, Z_NULL, 0);
  written_ = 0;
  need_ = entry().size;
  state_ = State::data;
  // An empty entry is finished at once, since no data byte will ever reach write_piece.
  if (need_ == 0) finish_entry();
}

void GroupCopy::write_piece(std::string_view piece) {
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

void GroupCopy::finish_entry() {
  if (auto synced = file_.sync(); !synced) {
    fail(synced.error());
    return;
  }
  // uLong can be wider than 32 bits, so the value is cut to 32 bits before comparing it with the
  // directory's CRC.
  if (static_cast<std::uint32_t>(crc_) != entry().crc32) {
    fail(mods::downloaded_badly(entry().name));
    return;
  }
  if (auto closed = file_.close(); !closed) {
    fail(closed.error());
    return;
  }
  if (auto moved = mods::move_into_mods(download_, mods_, entry().name); !moved) {
    fail(moved.error());
    return;
  }
  completed_ += entry().size;
  // Marks the end of this entry's data, from which begin_entry measures the next entry's skip.
  position_ = entry().offset + kLocalHeaderSize + local_fields_ + entry().size;
  ++next_;
  if (next_ == end_) {
    state_ = State::finished;
    return;
  }
  begin_entry();
}

}  // namespace corvane
