/*
 * Runs the work in a forked child and returns its result through a pipe. The child measures CPU
 * time and peak-memory growth around the work, writes a fixed Header and then the answer bytes,
 * and leaves with _exit. The parent drains the pipe before reaping the child. It trusts the bytes
 * only when the child exited with status 0 and the Header's answer_size matches what arrived.
 */
#include "mods/child_run.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "support/cpu_time.hpp"

namespace corvane::test {

namespace {

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is a high-water mark, so the growth is its value after the work minus its value
  // before.
  return usage.ru_maxrss;
}

struct Header {
  std::int64_t cpu_ns = 0;
  long growth_kib = 0;
  std::uint64_t answer_size = 0;
};

void write_all(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n <= 0) return;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

ChildRun run_in_child(const std::function<std::string()>& work, std::chrono::seconds limit) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, SIGALRM keeps its default action and kills the child, which then fails WIFEXITED
  // and leaves finished false.
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(static_cast<unsigned>(limit.count()));
    const long before = peak_rss_kib();
    const auto start = process_cpu_time();
    std::string answer;
    try {
      answer = work();
    } catch (const std::exception& e) {
      answer = std::string("exception: ") + e.what();
    } catch (...) {
      answer = "exception";
    }
    Header header;
    header.cpu_ns = (process_cpu_time() - start).count();
    header.growth_kib = peak_rss_kib() - before;
    header.answer_size = answer.size();
    write_all(fds[1], &header, sizeof header);
    write_all(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string received;
  char buffer[65536];
  // The parent reads to end of file before waitpid, so a child whose message exceeds the pipe
  // buffer is not left blocked on write forever.
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildRun run;
  Header header;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || received.size() < sizeof header)
    return run;
  std::memcpy(&header, received.data(), sizeof header);
  // A write_all that stopped early shows up here as a length mismatch.
  if (received.size() - sizeof header != header.answer_size) return run;
  run.finished = true;
  run.answer = received.substr(sizeof header);
  run.cpu = std::chrono::nanoseconds(header.cpu_ns);
  run.peak_growth_kib = header.growth_kib;
  return run;
}

}  // namespace corvane::test
