#pragma once
// Starting an outside program with an argument vector (never through a shell),
// standard input from /dev/null, standard output captured, standard error
// discarded.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

struct SpawnOptions {
  std::string program;            // a path, or a bare name looked up in PATH
  std::vector<std::string> args;  // without the program name itself
  bool search_path = false;
  std::optional<std::filesystem::path> working_dir;
  // Set on top of the launcher's own environment.
  std::vector<std::pair<std::string, std::string>> env;
};

// A started child: its id and the read end of its standard output (close-on-exec,
// non-blocking). The caller reaps the child and closes the descriptor.
struct CapturedChild {
  pid_t pid = -1;
  int output = -1;
};

std::optional<CapturedChild> spawn_captured(const SpawnOptions& options);

// Appends whatever can be read now without waiting. False on end of output or
// on a read failure (`failed` tells which).
bool drain_available(int fd, std::string& out, bool& failed);

}  // namespace corvane
