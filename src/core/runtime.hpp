#pragma once
// The asynchronous runtime commands run on: a fixed pool of scheduler threads for
// tasks and an elastic pool (at most 512 threads) for blocking jobs. An exception
// that escapes a task or a job ends that task or job only (it is written to the
// error output); the thread and the process go on.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {

class Runtime {
 public:
  explicit Runtime(std::size_t scheduler_threads = 0);
  // Waits for every queued job and task, the continuations of late jobs included.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  static constexpr std::size_t kMaxBlockingThreads = 512;

  // Runs a task on a scheduler thread.
  void spawn(std::function<void()> task);

  // Runs job on the blocking pool, then then() as a task on the scheduler: the
  // task "awaits" the job without holding a scheduler thread meanwhile. then()
  // runs however the job ended, by returning or by throwing. Throws
  // std::system_error when the thread the job needs cannot be started.
  void spawn_blocking(std::function<void()> job, std::function<void()> then = {});

 private:
  void scheduler_loop();
  void blocking_loop();
  // One blocking thread fewer, with mutex_ held; the last wakes who waits for them all.
  void blocking_thread_gone();

  std::mutex mutex_;
  std::condition_variable task_ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> schedulers_;

  std::condition_variable job_ready_;
  struct Job {
    std::uint64_t id;
    std::function<void()> run;
  };
  std::deque<Job> jobs_;
  std::uint64_t next_job_id_ = 0;
  std::size_t blocking_threads_ = 0;
  std::size_t idle_blocking_ = 0;
  std::condition_variable blocking_gone_;
  bool stopping_ = false;
};

}  // namespace corvane
