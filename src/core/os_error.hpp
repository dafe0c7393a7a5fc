#pragma once
// Operating-system failures: errno values as error codes, and their text.

#include <filesystem>
#include <string>
#include <system_error>

namespace corvane {

// An errno value as an error code (system category; compares equal to std::errc).
std::error_code errno_error(int error);

// The operating system's text for an error, as shown to the player: the bare
// text ("No such file or directory"), nothing added.
std::string error_text(const std::error_code& error);

// error_text(errno_error(error)).
std::string errno_text(int error);

// A failed operating-system call: what was done, on which path, and errno. The
// page shows only text(): the launcher's own text when it has one, else the bare
// system text.
struct OsError {
  std::string op;  // "open", "write", "rename", ...
  std::filesystem::path path;
  int code = 0;  // errno
  // The launcher's own text for the failure, shown instead of the system's.
  std::string message;

  std::error_code error_code() const { return errno_error(code); }
  std::string text() const { return message.empty() ? errno_text(code) : message; }

  friend bool operator==(const OsError& error, std::errc condition) {
    return error.error_code() == condition;
  }
};

// OsError{op, path, errno}, errno read at the call.
OsError last_os_error(std::string op, std::filesystem::path path);

// The page's text of an OsError: error.text().
std::string error_text(const OsError& error);

}  // namespace corvane
