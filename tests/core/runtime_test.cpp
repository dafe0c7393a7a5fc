#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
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
  Runtime runtime(4);
  Gate gate;
  std::atomic<int> met{0};
  for (int i = 0; i < 4; ++i)
    runtime.spawn([&] {
      gate.arrive();
      if (gate.wait_for_count(4)) ++met;
    });
  ASSERT_TRUE(gate.wait_for_count(4));
  for (int i = 0; i < 200 && met < 4; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(met, 4);
}

TEST(Runtime, BlockingJobsDoNotStarveTasks) {
  Runtime runtime(2);
  Gate jobs, release, task;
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
  Runtime runtime(2);
  const int n = 40;
  Gate gate;
  std::atomic<int> met{0};
  for (int i = 0; i < n; ++i)
    runtime.spawn_blocking([&] {
      gate.arrive();
      if (gate.wait_for_count(n)) ++met;
    });
  ASSERT_TRUE(gate.wait_for_count(n));
  for (int i = 0; i < 200 && met < n; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(met, n);
}

TEST(Runtime, ContinuationRunsAfterItsJob) {
  Runtime runtime(2);
  Gate done;
  std::atomic<bool> job_finished{false}, saw_job{false};
  runtime.spawn_blocking(
      [&] {
        std::this_thread::sleep_for(20ms);
        job_finished = true;
      },
      [&] {
        saw_job = job_finished.load();
        done.open();
      });
  ASSERT_TRUE(done.wait_open());
  EXPECT_TRUE(saw_job);
}

// Shutdown while jobs still run: each job's continuation still runs, and so does
// the continuation of a job that a continuation started during shutdown.
TEST(Runtime, ShutdownRunsTheContinuationsOfLateJobs) {
  std::atomic<int> continued{0};
  {
    Runtime runtime(1);
    for (int i = 0; i < 3; ++i)
      runtime.spawn_blocking([] { std::this_thread::sleep_for(100ms); }, [&] { ++continued; });
    runtime.spawn_blocking([] { std::this_thread::sleep_for(150ms); },
                           [&] {
                             runtime.spawn_blocking([] { std::this_thread::sleep_for(50ms); },
                                                    [&] { ++continued; });
                           });
  }
  EXPECT_EQ(continued.load(), 4);
}

TEST(Runtime, IdleBlockingThreadsAreReused) {
  Runtime runtime(1);
  // Sequential jobs, each waiting for the previous one: all must run.
  for (int i = 0; i < 50; ++i) {
    Gate done;
    runtime.spawn_blocking([&] { done.open(); });
    ASSERT_TRUE(done.wait_open()) << i;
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
    Runtime runtime(1);
    Gate task_after, continuation, thrown_in_continuation, task_after_continuation;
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
