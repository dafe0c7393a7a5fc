#pragma once
// One group of the archive's entries copied out of one range answer, as its
// bytes arrive: each entry's local header read and checked against the
// directory, the data written under the download folder, its CRC-32 checked,
// then the file moved into Mods.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "mods/local_files.hpp"
#include "mods/sync/progress.hpp"
#include "mods/sync/remote_archive.hpp"

namespace corvane {

class GroupCopy {
 public:
  // Copies list[first, end) (sorted, regions assigned) out of an answer that
  // starts at list[first].offset; completed grows by each entry's size.
  GroupCopy(const std::vector<ArchiveEntry>& list, std::size_t first, std::size_t end,
            const std::filesystem::path& mods, const std::filesystem::path& download,
            std::uint64_t& completed, std::uint64_t total, ProgressEmitter& progress);

  // The body callback: false stops the transfer (finished or failed).
  bool consume(std::string_view chunk);

  // After the transfer: the index of the entry in work and the failure, if any.
  std::size_t next() const { return next_; }
  bool finished() const { return state_ == State::finished; }
  const std::optional<std::string>& failure() const { return failure_; }

  // The text for an answer that ended before the group was complete.
  std::string ended_text(const std::optional<std::string>& transport_failure) const;

 private:
  enum class State { skip, header, local_fields, data, finished };

  const ArchiveEntry& entry() const { return list_[next_]; }

  void fail(std::string text);
  void begin_entry();
  void on_header();
  void start_data();
  void write_piece(std::string_view piece);
  void finish_entry();

  const std::vector<ArchiveEntry>& list_;
  const std::size_t end_;
  const std::filesystem::path& mods_;
  const std::filesystem::path& download_;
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

}  // namespace corvane
