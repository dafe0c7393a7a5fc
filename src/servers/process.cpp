/*
 * Starts a child with posix_spawn so that its standard output flows into a pipe and its stdin and
 * stderr point at /dev/null. The caller can then read that pipe without blocking. spawn_captured
 * returns the pid and the read end. drain_available appends whatever is buffered and reports
 * whether more may come. Callers loop on it, waiting between calls, until end of output.
 */
#include "servers/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/spawn.hpp"

namespace corvane {

std::optional<CapturedChild> spawn_captured(const SpawnOptions& options) {
  int pipe_fds[2];
  // Close-on-exec on both ends keeps them out of other children; the dup2 copy onto the child's
  // stdout does not carry the flag.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (options.working_dir)
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and an empty signal mask.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(options.program);
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_texts = own_environment();
  for (const auto& [name, value] : options.env) set_environment_entry(env_texts, name, value);
  std::vector<char*> argv = spawn_pointers(argv_texts);
  std::vector<char*> envp = spawn_pointers(env_texts);

  pid_t pid = -1;
  // posix_spawnp searches PATH for the program. Either call reports failure through rc rather than
  // errno.
  const int rc = options.search_path
                     ? posix_spawnp(&pid, options.program.c_str(), &actions, &attr, argv.data(),
                                    envp.data())
                     : posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(),
                                   envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's copy of the write end is always closed, so the reader sees end of output once the
  // child and its descendants close theirs.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }
  // With a non-blocking read end, drain_available can return on an empty pipe instead of waiting.
  fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
  return CapturedChild{pid, pipe_fds[0]};
}

bool drain_available(int fd, std::string& out, bool& failed) {
  failed = false;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // Zero means every writer has closed: end of output.
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // Nothing more for now; true tells the caller to wait and call again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    failed = true;
    return false;
  }
}

}  // namespace corvane
