#include "core/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

namespace corvane {

namespace {
constexpr auto kBlockingKeepAlive = std::chrono::seconds(10);

// What escapes a task or a job ends that task or job only: the thread goes on
// with the next one. Command bodies answer their own failures before this; here
// it is only told on the error output. Nothing here allocates.
void note_escaped(const char* where) noexcept {
  const char* what = "not a standard exception";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "corvane: a %s ended with an exception: %s\n", where, what);
}

// Runs one task or job; nothing it throws leaves.
template <class F>
void run_contained(F& f, const char* where) noexcept {
  try {
    f();
  } catch (...) {
    note_escaped(where);
  }
}
}  // namespace

Runtime::Runtime(std::size_t scheduler_threads) {
  if (scheduler_threads == 0)
    scheduler_threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  schedulers_.reserve(scheduler_threads);
  for (std::size_t i = 0; i < scheduler_threads; ++i)
    schedulers_.emplace_back([this] { scheduler_loop(); });
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  task_ready_.notify_all();
  job_ready_.notify_all();
  // The schedulers stay until the blocking pool has drained, so every job's
  // continuation (and what it starts in turn) still finds a thread to run on.
  for (auto& t : schedulers_) t.join();
  // Blocking threads are detached; wait until every one has finished its queue.
  std::unique_lock lock(mutex_);
  blocking_gone_.wait(lock, [this] { return blocking_threads_ == 0; });
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  task_ready_.notify_one();
}

void Runtime::spawn_blocking(std::function<void()> job, std::function<void()> then) {
  auto work = [this, job = std::move(job), then = std::move(then)]() mutable {
    run_contained(job, "blocking job");
    if (then) spawn(std::move(then));
  };
  bool start_thread = false;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_job_id_++;
    jobs_.push_back(Job{id, std::move(work)});
    if (idle_blocking_ < jobs_.size() && blocking_threads_ < kMaxBlockingThreads) {
      ++blocking_threads_;
      start_thread = true;
    }
  }
  if (!start_thread) {
    job_ready_.notify_one();
    return;
  }
  try {
    std::thread([this] { blocking_loop(); }).detach();
  } catch (...) {
    // No thread after all: the count must not keep the destructor waiting. A job
    // that no thread has taken yet leaves the queue and the caller hears of it
    // (it answers once, and not again when the job would run later); a job
    // already taken runs as usual.
    bool withdrawn = false;
    {
      std::lock_guard lock(mutex_);
      blocking_thread_gone();
      auto queued = std::find_if(jobs_.begin(), jobs_.end(), [id](const Job& j) { return j.id == id; });
      if (queued != jobs_.end()) {
        jobs_.erase(queued);
        withdrawn = true;
      }
    }
    if (withdrawn) throw;
  }
}

void Runtime::scheduler_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      auto drained = [this] { return stopping_ && blocking_threads_ == 0; };
      task_ready_.wait(lock, [&] { return !tasks_.empty() || drained(); });
      if (tasks_.empty()) return;  // stopping, no job left to continue from
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    run_contained(task, "task");
  }
}

void Runtime::blocking_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_blocking_;
      bool woke = job_ready_.wait_for(lock, kBlockingKeepAlive,
                                      [this] { return stopping_ || !jobs_.empty(); });
      --idle_blocking_;
      if (!woke || jobs_.empty()) break;
    }
    auto job = std::move(jobs_.front().run);
    jobs_.pop_front();
    lock.unlock();
    run_contained(job, "blocking job");
    lock.lock();
  }
  blocking_thread_gone();
}

void Runtime::blocking_thread_gone() {
  --blocking_threads_;
  if (blocking_threads_ == 0) {
    blocking_gone_.notify_all();
    task_ready_.notify_all();  // schedulers waiting to stop may go now
  }
}

}  // namespace corvane
