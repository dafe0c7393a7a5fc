#include "core/os_error.hpp"

#include <cerrno>

namespace corvane {

std::error_code errno_error(int error) { return {error, std::system_category()}; }

std::error_code last_os_error() { return errno_error(errno); }

std::string error_text(const std::error_code& error) { return error.message(); }

std::string errno_text(int error) { return error_text(errno_error(error)); }

}  // namespace corvane
