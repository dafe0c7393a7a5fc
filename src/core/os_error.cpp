/*
 * Wraps errno values as system-category error codes with their system text, and captures errno
 * into an OsError.
 */
#include "core/os_error.hpp"

#include <cerrno>
#include <utility>

namespace corvane {

std::error_code errno_error(int error) { return {error, std::system_category()}; }

// The code category's message(), which for errno values is the system's own description.
std::string error_text(const std::error_code& error) { return error.message(); }

std::string errno_text(int error) { return error_text(errno_error(error)); }

OsError last_os_error(std::string op, std::filesystem::path path) {
  const int code = errno;  // read before anything else may change it
  return OsError{std::move(op), std::move(path), code};
}

std::string error_text(const OsError& error) { return error.text(); }

}  // namespace corvane
