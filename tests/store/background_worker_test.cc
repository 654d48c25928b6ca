#include "store/background_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

namespace orvane::store {
namespace {

TEST(BackgroundWorkerTest, RunsEachTaskOnItsOwnThreadBeforeWaitReturns) {
  BackgroundWorker worker;
  std::vector<int> done;
  std::thread::id ran;
  for (int i = 0; i < 100; ++i) {
    worker.start([&, i] {
      // A slow task: wait() must not return before it ends.
      if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      done.push_back(i);
      ran = std::this_thread::get_id();
    });
    worker.wait();
    ASSERT_EQ(done.size(), static_cast<std::size_t>(i + 1));
    EXPECT_NE(ran, std::this_thread::get_id());
  }
}

TEST(BackgroundWorkerTest, DestroyedWithoutTasksOrAfterThem) {
  { BackgroundWorker unused; }
  std::atomic<int> runs = 0;
  {
    BackgroundWorker worker;
    worker.start([&] { ++runs; });
    worker.wait();
  }
  EXPECT_EQ(runs, 1);
}

// Memory running out on the worker's thread must not end the process: the
// exception reaches the caller in wait(), and the worker serves the next task.
TEST(BackgroundWorkerTest, ExceptionOfATaskIsThrownByWaitOnTheCallersThread) {
  BackgroundWorker worker;
  worker.start([] { throw std::bad_alloc(); });
  EXPECT_THROW(worker.wait(), std::bad_alloc);
  int runs = 0;
  worker.start([&] { ++runs; });
  EXPECT_NO_THROW(worker.wait());
  EXPECT_EQ(runs, 1);
}

TEST(BackgroundWorkerTest, DestroyingTheWorkerFinishesTheRunningTask) {
  std::atomic<bool> started = false;
  bool finished = false;
  {
    BackgroundWorker worker;
    worker.start([&] {
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished = true;
    });
    while (!started) std::this_thread::yield();
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace orvane::store
