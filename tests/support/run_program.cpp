#include "support/run_program.hpp"

#include <sys/wait.h>

#include <cerrno>

#include "core/spawn.hpp"

namespace corvane::test {

int run_program(const std::vector<std::string>& argv) {
  // The tools' chatter stays out of the test output (null device by default).
  SpawnOptions options;
  options.program = argv.at(0);
  options.args.assign(argv.begin() + 1, argv.end());
  options.search_path = true;
  auto child = spawn_process(options);
  if (!child) return -1;
  int status = 0;
  while (waitpid(child->pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace corvane::test
