/*
 * Passes one task at a time from a caller thread to a second thread through task_. start() fills
 * it, run() empties it only after the task has ended, and wait() blocks until it is empty. One
 * condition variable wakes both sides.
 */
#include "store/background_worker.h"

#include <system_error>
#include <utility>

namespace orvane::store {

BackgroundWorker::~BackgroundWorker() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundWorker::start(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    task_ = std::move(task);
  }
  if (!thread_.joinable() && !threadless_) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      threadless_ = true;
    }
  }
  changed_.notify_all();
}

void BackgroundWorker::wait() {
  if (threadless_) {
    // Emptied before the call, so a task that throws is not run again by another wait().
    if (task_) std::exchange(task_, nullptr)();
    return;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !task_; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void BackgroundWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return task_ || stopping_; });
    if (stopping_) return;
    // The task runs unlocked; task_ stays set, which keeps wait() blocked meanwhile.
    lock.unlock();
    std::exception_ptr failure;
    try {
      task_();
    } catch (...) {
      // Memory running out while the task allocates, say: an exception must
      // not end the process from this thread. wait() hands it on.
      failure = std::current_exception();
    }
    lock.lock();
    failure_ = failure;
    task_ = nullptr;
    changed_.notify_all();
  }
}

}  // namespace orvane::store
