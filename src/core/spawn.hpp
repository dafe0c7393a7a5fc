#pragma once
// Starting an outside program: an argument vector (never a shell), standard input
// from the null device, no other descriptor of the launcher inherited, default
// signal handling, and the launcher's environment with chosen entries set on top.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/os_error.hpp"

namespace corvane {

// Where the child's standard output or standard error goes.
struct ChildOutput {
  enum class To : unsigned char { null_device, pipe, descriptor };
  To to = To::null_device;
  int fd = -1;  // for `descriptor`: the launcher's descriptor the stream is bound to

  static ChildOutput null_device() { return {}; }
  // A pipe whose read end the caller gets back (standard output only).
  static ChildOutput pipe() { return {To::pipe, -1}; }
  static ChildOutput descriptor(int fd) { return {To::descriptor, fd}; }
};

struct SpawnOptions {
  std::string program;            // a path, or a bare name looked up in PATH
  std::vector<std::string> args;  // without the program name itself
  bool search_path = false;
  std::optional<std::filesystem::path> working_dir;
  // Set on top of the launcher's own environment.
  std::vector<std::pair<std::string, std::string>> env;
  ChildOutput out;
  ChildOutput err;
};

// A started child: its id and, when its output goes to a pipe, the read end
// (close-on-exec, non-blocking). The caller reaps the child and closes the
// descriptor.
struct Child {
  pid_t pid = -1;
  int output = -1;
};

// Fails as a "spawn" of the program (or the "pipe2" for its output).
std::expected<Child, OsError> spawn_process(const SpawnOptions& options);

// Appends whatever can be read now without waiting. False on end of output or
// on a read failure (`failed` tells which).
bool drain_available(int fd, std::string& out, bool& failed);

// The launcher's own environment as "NAME=value" texts.
std::vector<std::string> own_environment();

// Sets NAME in an environment list: entries for NAME go, "NAME=value" comes last.
void set_environment_entry(std::vector<std::string>& env, std::string_view name,
                           std::string_view value);

}  // namespace corvane
