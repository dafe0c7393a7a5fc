#pragma once
// HTTP-dates (Last-Modified and the like).

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

// An HTTP-date in any of its three forms, strictly checked; seconds since the epoch.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace corvane
