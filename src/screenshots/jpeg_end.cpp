/*
 * Follows a JPEG byte stream as a state machine, fed in chunks of any size, to tell whether the
 * end-of-image marker was reached. It checks the opening SOI, skips each length-prefixed segment,
 * and after a start-of-scan segment runs through entropy-coded data until a marker other than a
 * stuffed byte or a restart appears. The state, the bytes still to skip and the current segment
 * code persist between feed calls, so a segment may straddle chunks. done and bad are final: bytes
 * fed after them are ignored.
 */
#include "screenshots/jpeg_end.hpp"

namespace corvane {

namespace {
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kEndOfImage = 0xD9;

// Markers without a length field: restarts, TEM, SOI.
bool standalone(std::uint8_t code) { return (code >= 0xD0 && code <= 0xD8) || code == 0x01; }
}  // namespace

void JpegEndScanner::on_code(std::uint8_t code) {
  if (code == kEndOfImage) {
    state_ = State::done;
  } else if (code == 0xFF) {
    state_ = State::code;  // fill bytes
  } else if (standalone(code)) {
    state_ = State::marker;
  } else {
    segment_ = code;
    state_ = State::length_high;
  }
}

void JpegEndScanner::feed(const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = bytes[i];
    switch (state_) {
      case State::start: state_ = b == 0xFF ? State::start_d8 : State::bad; break;
      case State::start_d8: state_ = b == 0xD8 ? State::marker : State::bad; break;
      case State::marker: state_ = b == 0xFF ? State::code : State::bad; break;
      case State::code: on_code(b); break;
      case State::length_high:
        remaining_ = static_cast<std::size_t>(b) << 8;
        state_ = State::length_low;
        break;
      case State::length_low:
        remaining_ |= b;
        // The length counts its own two bytes, so below 2 is malformed; a length of 16 leaves 14
        // bytes to skip.
        if (remaining_ < 2) {
          state_ = State::bad;
          break;
        }
        remaining_ -= 2;
        state_ = remaining_ > 0 ? State::skip : (segment_ == kStartOfScan ? State::entropy : State::marker);
        break;
      case State::skip: {
        const std::size_t take = remaining_ < size - i ? remaining_ : size - i;
        remaining_ -= take;
        // take is at least 1 here; one less because the loop's ++i moves past the last skipped
        // byte.
        i += take - 1;
        if (remaining_ == 0) state_ = segment_ == kStartOfScan ? State::entropy : State::marker;
        break;
      }
      case State::entropy:
        if (b == 0xFF) state_ = State::entropy_ff;
        break;
      case State::entropy_ff:
        // FF 00 is a stuffed byte and FF D0..D7 a restart: both stay in the scan.
        if (b == 0x00 || (b >= 0xD0 && b <= 0xD7))
          state_ = State::entropy;
        else if (b != 0xFF)
          on_code(b);
        break;
      case State::done:
      case State::bad: return;
    }
  }
}

}  // namespace corvane
