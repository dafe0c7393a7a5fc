#include "core/fold.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace corvane {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  // ASCII lowers the same way under the full mapping; most ids are ASCII.
  if (is_ascii(text)) return ascii_lower(text);
  const std::string valid = lossy_utf8(text);
  if (valid.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4))
    return valid;
  const auto length = static_cast<int32_t>(valid.size());

  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> wide(valid.size() + 1);
  int32_t wide_length = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, valid.data(), length,
                &status);
  if (U_FAILURE(status)) return valid;

  // Lower-casing can lengthen the text (U+0130 becomes two code units); ask again
  // with the size ICU reports when the first guess was short.
  std::vector<UChar> lower(static_cast<std::size_t>(wide_length) + 16);
  int32_t lower_length = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    lower_length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                                wide_length, "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    lower.resize(static_cast<std::size_t>(lower_length) + 1);
  }
  if (U_FAILURE(status)) return valid;

  std::string out(static_cast<std::size_t>(lower_length) * 3 + 1, '\0');
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(),
              lower_length, &status);
  if (U_FAILURE(status)) return valid;
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

}  // namespace corvane
