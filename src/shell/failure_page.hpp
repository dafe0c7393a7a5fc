#pragma once
// The shell's own page for a load that failed in a second window, or a page
// whose process kept ending: a heading and the failure text in the launcher's
// colours, with nothing active in it.

#include <string>
#include <string_view>

namespace corvane {

std::string load_failure_page(std::string_view heading, std::string_view failure);

}  // namespace corvane
