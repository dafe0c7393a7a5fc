#include "update/removal_on_exec.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace corvane::update {

namespace {

constexpr int kFallbackFdLimit = 1024;  // closed one by one where close_range is missing

// Closes every descriptor but those kept, so that the waiting process holds
// no socket, pipe or file of the program open after it has gone.
void close_all_but(std::array<int, 3> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned first = 0;
  bool done = true;
  for (int fd : keep) {
    if (static_cast<unsigned>(fd) > first) done = ::close_range(first, static_cast<unsigned>(fd) - 1, 0) == 0 && done;
    first = static_cast<unsigned>(fd) + 1;
  }
  done = ::close_range(first, ~0U, 0) == 0 && done;
  if (done) return;
  for (int fd = 0; fd < kFallbackFdLimit; ++fd)
    if (std::find(keep.begin(), keep.end(), fd) == keep.end()) ::close(fd);
}

// What the waiting process needs, all made before the fork.
struct Folder {
  int fd = -1;         // the folder, emptied through it
  int parent_fd = -1;  // its parent when it was armed, from which it is removed
  const char* name = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
  const char* const* names = nullptr;
  std::size_t count = 0;
};

// The waiting process. Forked from a program with threads, it makes system calls
// only: no allocation, no lock, no stream.
[[noreturn]] void wait_then_remove(int socket_fd, const Folder& folder) {
  close_all_but({socket_fd, folder.fd, folder.parent_fd});
  char byte = 0;
  ssize_t got = 0;
  do got = ::recv(socket_fd, &byte, 1, 0);
  while (got < 0 && errno == EINTR);
  // A byte: the program goes on and sees to the folder itself. End of stream:
  // it has gone.
  if (got == 0) {
    for (std::size_t i = 0; i < folder.count; ++i) ::unlinkat(folder.fd, folder.names[i], 0);
    // Only the folder just emptied: under its name there may be another one
    // by now (the folder renamed, another made in its place).
    struct stat now{};
    if (::fstatat(folder.parent_fd, folder.name, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(now.st_mode) &&
        now.st_dev == folder.device && now.st_ino == folder.inode)
      ::unlinkat(folder.parent_fd, folder.name, AT_REMOVEDIR);
  }
  ::_exit(0);
}

}  // namespace

RemovalOnExec& RemovalOnExec::operator=(RemovalOnExec&& other) noexcept {
  if (this != &other) {
    stand_down();
    write_end_ = std::move(other.write_end_);
  }
  return *this;
}

void RemovalOnExec::stand_down() noexcept {
  if (!write_end_) return;
  const char byte = 's';
  (void)::send(write_end_.get(), &byte, 1, MSG_NOSIGNAL);
  write_end_.reset();
}

RemovalOnExec RemovalOnExec::arm(int folder_fd, const std::filesystem::path& folder,
                                 const std::vector<std::string>& names) {
  if (folder_fd < 0) return {};
  // Everything the waiting process reads is made before the fork.
  struct stat own{};
  if (::fstat(folder_fd, &own) != 0) return {};
  const UniqueFd parent{::openat(folder_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!parent) return {};
  const std::string name = folder.filename().string();
  std::vector<const char*> name_texts;
  for (const std::string& file : names) name_texts.push_back(file.c_str());
  const Folder waited{folder_fd, parent.get(), name.c_str(), own.st_dev, own.st_ino, name_texts.data(),
                      name_texts.size()};

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
  UniqueFd read_end{ends[0]};
  UniqueFd write_end{ends[1]};
  const pid_t middle = ::fork();
  if (middle < 0) return {};
  if (middle == 0) {
    // Forked once more and left at once, so that the waiting process is adopted
    // by the system instead of staying a child of the program that replaces this
    // one.
    const pid_t waiter = ::fork();
    if (waiter == 0) wait_then_remove(read_end.get(), waited);
    ::_exit(waiter < 0 ? 1 : 0);
  }
  read_end.reset();
  int status = 0;
  pid_t reaped = 0;
  do reaped = ::waitpid(middle, &status, 0);
  while (reaped < 0 && errno == EINTR);
  if (reaped == middle && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return {};
  return RemovalOnExec(std::move(write_end));
}

}  // namespace corvane::update
