#pragma once
// The full Unicode lower-casing (root locale, final sigma by context) for mod ids,
// sides and sort keys. Where A-Z alone must fold (entry names inside archives,
// matching older copies) the ASCII fold of core/text is used instead.

#include <string>
#include <string_view>

namespace corvane {

// The Unicode lower-case form of UTF-8 text; ill-formed bytes become U+FFFD first.
std::string unicode_lower(std::string_view text);

}  // namespace corvane
