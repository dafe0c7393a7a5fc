#pragma once
// RFC 3339 date-times ("2026-12-12T18:00:00Z", "…T18:00:00.5+03:00"), checked
// strictly: calendar, clock and offset ranges.

#include <expected>
#include <string>
#include <string_view>

namespace corvane::update {

// Nothing when the text is a valid date-time; else why it is not.
std::expected<void, std::string> check_rfc3339(std::string_view text);

}  // namespace corvane::update
