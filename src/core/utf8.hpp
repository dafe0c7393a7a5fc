#pragma once
// Text from bytes that should be UTF-8.

#include <string>
#include <string_view>

namespace corvane {

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace corvane
