#pragma once
// Operating-system failures: errno values as error codes, and their text.

#include <string>
#include <system_error>

namespace corvane {

// An errno value as an error code (system category; compares equal to std::errc).
std::error_code errno_error(int error);

// errno_error(errno), read at the call.
std::error_code last_os_error();

// The operating system's text for an error, as shown to the player: the bare
// text ("No such file or directory"), nothing added.
std::string error_text(const std::error_code& error);

// error_text(errno_error(error)).
std::string errno_text(int error);

}  // namespace corvane
