#pragma once
#include "core/dispatcher.hpp"

namespace corvane {
// list_screenshots, screenshot_thumbnail, delete_screenshot, open_screenshots_folder.
void register_screenshots_commands(CommandTable& table);
}  // namespace corvane
