#pragma once
// UTF-8: the program's one decoder, a validity check and lossy conversion.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// One character decoded from UTF-8 bytes.
struct Utf8Char {
  char32_t code_point = 0;  // U+FFFD when the bytes are ill-formed
  std::size_t length = 0;   // bytes taken: the whole sequence, or the maximal ill-formed subpart
  bool valid = false;
};

// Decodes the character starting at bytes[at] (at < bytes.size()). Overlong forms,
// surrogates and values past U+10FFFF are ill-formed.
Utf8Char decode_utf8(std::string_view bytes, std::size_t at);

bool is_valid_utf8(std::string_view bytes);

// Appends the code point as UTF-8 (at most U+10FFFF; surrogates are not checked).
void append_utf8(std::string& out, char32_t code_point);

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace corvane
