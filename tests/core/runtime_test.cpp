#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/runtime.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A counter that threads can wait on.
class Gate {
 public:
  void arrive() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool wait_for_count(int n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_open(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  bool open_ = false;
};

TEST(Runtime, TasksRunConcurrently) {
  Gate gate, met;
  Runtime runtime(4);
  for (int i = 0; i < 4; ++i)
    runtime.spawn([&] {
      gate.arrive();
      if (gate.wait_for_count(4)) met.arrive();
    });
  EXPECT_TRUE(met.wait_for_count(4));
}

TEST(Runtime, BlockingJobsDoNotStarveTasks) {
  Gate jobs, release, task;  // outlive the runtime, whose threads use them
  Runtime runtime(2);
  for (int i = 0; i < 8; ++i)
    runtime.spawn_blocking([&] {
      jobs.arrive();
      release.wait_open();
    });
  ASSERT_TRUE(jobs.wait_for_count(8));
  runtime.spawn([&] { task.open(); });
  EXPECT_TRUE(task.wait_open(5s));
  release.open();
}

TEST(Runtime, MoreBlockingJobsThanSchedulersRunAtOnce) {
  const int n = 40;
  Gate gate, met;
  Runtime runtime(2);
  for (int i = 0; i < n; ++i)
    runtime.spawn_blocking([&] {
      gate.arrive();
      if (gate.wait_for_count(n)) met.arrive();
    });
  EXPECT_TRUE(met.wait_for_count(n));
}

// The continuation is queued only once its job has returned, and the job does not
// hold the scheduler meanwhile: the job waits for a task on the one scheduler
// thread, which a continuation queued early would run ahead of.
TEST(Runtime, ContinuationRunsAfterItsJob) {
  Gate task_ran, done;
  std::atomic<bool> job_finished{false}, saw_job{false};
  Runtime runtime(1);
  runtime.spawn_blocking(
      [&] {
        runtime.spawn([&] { task_ran.open(); });
        if (task_ran.wait_open()) job_finished = true;
      },
      [&] {
        saw_job = job_finished.load();
        done.open();
      });
  ASSERT_TRUE(done.wait_open());
  EXPECT_TRUE(saw_job);
}

// Is the thread asleep (state S in /proc), as it is while it waits for a lock, a
// condition or another thread's end? A thread that has ended is not.
bool asleep(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // "tid (name) S ...": the state follows the name, which may hold anything.
  const auto name_end = stat.rfind(')');
  return name_end != std::string::npos && stat.compare(name_end, 3, ") S") == 0;
}

// Waits until all the threads are asleep at once.
bool wait_until_asleep(std::initializer_list<pid_t> tids, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (std::ranges::all_of(tids, asleep)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
}

// A runtime that tells when its destruction begins.
class ObservedRuntime : public Runtime {
 public:
  ObservedRuntime(std::size_t threads, Gate& destroying) : Runtime(threads), destroying_(destroying) {}
  ~ObservedRuntime() { destroying_.open(); }

 private:
  Gate& destroying_;
};

// Shutdown while jobs still run: each job's continuation still runs, and so does
// the continuation of a job that a continuation started during shutdown. The jobs
// end only once the destructor has begun and waits, with the scheduler thread
// waiting too: a scheduler that stops at once never waits again.
TEST(Runtime, ShutdownRunsTheContinuationsOfLateJobs) {
  const pid_t destroyer = ::gettid();
  std::atomic<pid_t> scheduler{0};
  Gate destroying, scheduler_known;
  std::atomic<int> continued{0};
  const auto late_job = [&] {
    destroying.wait_open();
    wait_until_asleep({destroyer, scheduler.load()});
  };
  {
    ObservedRuntime observed(1, destroying);
    Runtime& runtime = observed;
    runtime.spawn([&] {
      scheduler = ::gettid();
      scheduler_known.open();
    });
    ASSERT_TRUE(scheduler_known.wait_open());
    for (int i = 0; i < 3; ++i) runtime.spawn_blocking(late_job, [&] { ++continued; });
    runtime.spawn_blocking(late_job, [&] { runtime.spawn_blocking([] {}, [&] { ++continued; }); });
  }
  EXPECT_EQ(continued.load(), 4);
}

TEST(Runtime, IdleBlockingThreadsAreReused) {
  std::array<Gate, 50> done;  // outlive the runtime, whose threads use them
  Runtime runtime(1);
  // Sequential jobs, each waiting for the previous one: all must run.
  for (Gate& gate : done) {
    runtime.spawn_blocking([&] { gate.open(); });
    ASSERT_TRUE(gate.wait_open()) << &gate - done.data();
  }
}

// Whatever a task, a job or a job's continuation throws ends that piece of work
// only: the one scheduler thread goes on, and a job's continuation still runs.
TEST(Runtime, ThrowingWorkEndsOnlyItself) {
  struct Case {
    const char* label;
    std::function<void()> raise;
  };
  const Case cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }},
      {"standard exception", [] { throw std::runtime_error("broken"); }},
      {"not an exception", [] { throw 42; }},
  };
  for (const Case& c : cases) {
    Gate task_after, continuation, thrown_in_continuation, task_after_continuation;
    Runtime runtime(1);
    runtime.spawn(c.raise);
    runtime.spawn([&] { task_after.open(); });
    EXPECT_TRUE(task_after.wait_open(5s)) << c.label;

    runtime.spawn_blocking(c.raise, [&] { continuation.open(); });
    EXPECT_TRUE(continuation.wait_open(5s)) << c.label;

    runtime.spawn_blocking([] {}, [&] {
      thrown_in_continuation.open();
      c.raise();
    });
    ASSERT_TRUE(thrown_in_continuation.wait_open(5s)) << c.label;
    runtime.spawn([&] { task_after_continuation.open(); });
    EXPECT_TRUE(task_after_continuation.wait_open(5s)) << c.label;
  }
}

}  // namespace
}  // namespace corvane
