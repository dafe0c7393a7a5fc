#pragma once
// The desktop entry and icon that put the launcher into the application menu.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane {

// Best effort, silent; writes only what differs and then refreshes the menu cache.
void write_desktop_integration();

// True when it wrote the file, false when the file already held exactly these bytes.
std::expected<bool, std::error_code> write_if_changed(const std::filesystem::path& path,
                                                      std::string_view bytes);

// The Exec= value for a program path.
std::string desktop_exec_value(const std::filesystem::path& program);

}  // namespace corvane
