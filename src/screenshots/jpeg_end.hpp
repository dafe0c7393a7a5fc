#pragma once
// Follows a JPEG stream's marker segments to tell whether it reaches its end
// marker. The JPEG loader accepts a file cut short (libjpeg fills the missing
// part with grey), so completeness is checked beside it.

#include <cstddef>
#include <cstdint>

namespace corvane {

class JpegEndScanner {
 public:
  void feed(const std::uint8_t* bytes, std::size_t size);
  // The end-of-image marker has been seen after a well-formed start.
  bool complete() const { return state_ == State::done; }

 private:
  enum class State { start, start_d8, marker, code, length_high, length_low, skip, entropy, entropy_ff, done, bad };
  void on_code(std::uint8_t code);

  State state_ = State::start;
  std::uint8_t segment_ = 0;     // the marker whose segment is being skipped
  std::size_t remaining_ = 0;    // bytes of the segment still to skip
};

}  // namespace corvane
