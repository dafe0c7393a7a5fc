#pragma once
// Runs a command-line tool (found on PATH) to its end, without a shell.

#include <string>
#include <vector>

namespace corvane::test {

// The tool's exit status; -1 when it could not be started or did not exit normally.
int run_program(const std::vector<std::string>& argv);

}  // namespace corvane::test
