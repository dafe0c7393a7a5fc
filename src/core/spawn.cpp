/*
 * Starts a child process with posix_spawn or posix_spawnp. spawn_process copies the program and
 * arguments into argv texts, and the launcher's environment with the requested entries applied
 * into envp texts. It queues file actions: standard input from the null device, standard output
 * and standard error bound as requested, every descriptor from 3 up closed, and an optional
 * working directory. It resets signal handling before the call. When standard output is piped, the
 * caller gets the read end back, and drain_available empties it without blocking.
 */
#include "core/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "core/unique_fd.hpp"
#include "core/os_error.hpp"

extern char** environ;

namespace corvane {

namespace {


// Pointers to the texts followed by a null, as argv and envp want them.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  // The pointers lead into the strings' own buffers, so the texts must stay alive and unresized
  // until the spawn call has returned.
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// pipe_write is -1 when no pipe was made; only the pipe case reads it.
int bind_output(posix_spawn_file_actions_t& actions, const ChildOutput& output, int pipe_write,
                int target) {
  switch (output.to) {
    case ChildOutput::To::pipe:
      return posix_spawn_file_actions_adddup2(&actions, pipe_write, target);
    case ChildOutput::To::descriptor:
      return posix_spawn_file_actions_adddup2(&actions, output.fd, target);
    case ChildOutput::To::null_device:
      break;
  }
  return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
}

}  // namespace

std::vector<std::string> own_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    out.emplace_back(*entry);
  return out;
}

void set_environment_entry(std::vector<std::string>& env, std::string_view name,
                           std::string_view value) {
  std::string entry(name);
  entry += '=';
  // The prefix includes the '=', so setting PATH drops every "PATH=..." entry but keeps
  // "PATHX=...".
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(entry); });
  entry += value;
  env.push_back(std::move(entry));
}

std::expected<Child, std::error_code> spawn_process(const SpawnOptions& options) {
  const bool piped = options.out.to == ChildOutput::To::pipe;
  int pipe_fds[2] = {-1, -1};
  // Both ends are close-on-exec; the child still gets the write end, because dup2 onto 1 or 2
  // makes a duplicate without that flag.
  if (piped && pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(errno_error(errno));
  UniqueFd read_end{pipe_fds[0]};
  UniqueFd write_end{pipe_fds[1]};

  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  // The posix_spawn family returns the error number instead of setting errno, so rc itself becomes
  // the error.
  if (rc != 0) return std::unexpected(errno_error(rc));
  rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Each action is added only while rc is still 0; the first failure skips the rest and the spawn
  // call, and is reported at 639.
  if (rc == 0) rc = bind_output(actions, options.out, pipe_fds[1], STDOUT_FILENO);
  if (rc == 0) rc = bind_output(actions, options.err, pipe_fds[1], STDERR_FILENO);
  // Added after the dup2 actions, so standard input, output and error survive in the child and
  // everything else is closed.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0 && options.working_dir)
    rc = posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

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
  // Overrides are applied in order, so a later pair with the same name replaces an earlier one.
  for (const auto& [name, value] : options.env) set_environment_entry(env_texts, name, value);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  pid_t pid = -1;
  if (rc == 0)
    rc = options.search_path ? posix_spawnp(&pid, options.program.c_str(), &actions, &attr,
                                            argv.data(), envp.data())
                             : posix_spawn(&pid, options.program.c_str(), &actions, &attr,
                                           argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's copy of the write end must go, or reads on the pipe would never see end of output
  // after the child exits.
  write_end.reset();
  if (rc != 0) return std::unexpected(errno_error(rc));
  if (piped) fcntl(read_end.get(), F_SETFL, fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);
  return Child{pid, read_end.release()};
}

// Reads 16384 bytes at a time until the pipe would block (true), until end of output (false,
// failed false), or until another read error (false, failed true). EINTR is retried.
bool drain_available(int fd, std::string& out, bool& failed) {
  failed = false;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    failed = true;
    return false;
  }
}

}  // namespace corvane
