#pragma once
// How deep a JSON text nests, found without parsing it: the readers whose values
// are later walked or written recursively refuse deep texts first.

#include <cstddef>
#include <string_view>

namespace corvane {

// Whether [ and { outside strings open more than limit levels at some point.
bool json_nesting_exceeds(std::string_view text, std::size_t limit);

}  // namespace corvane
