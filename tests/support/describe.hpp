#pragma once
// A failed operating-system call told whole for a test's failure output: the
// operation, the path and the text ("open /x/y: No such file or directory").

#include <string>

#include "core/os_error.hpp"

namespace corvane::test {

inline std::string describe(const OsError& error) {
  std::string out = error.op;
  if (!error.path.empty()) out += " " + error.path.string();
  return out + ": " + error.text();
}

}  // namespace corvane::test
