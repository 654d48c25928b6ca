// A second thread for work that can overlap with the caller's.
#ifndef ORVANE_STORE_BACKGROUND_WORKER_H_
#define ORVANE_STORE_BACKGROUND_WORKER_H_

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane::store {

// Runs one task at a time on a thread of its own, which it starts with the
// first task and keeps until it is destroyed. When no thread can be
// started, tasks run on the caller's thread in wait().
//
// One caller thread uses the worker, calling start() and wait() in turn:
// start a task, wait for it, start the next. Ordering: everything the caller
// did before start() happens before the task runs, and everything the task
// did happens before wait() returns, so the two threads share data without
// locks of their own as long as the caller leaves what the task uses alone
// between the two calls.
//
// A task that throws does not end the process from the worker's thread (as
// an exception escaping a thread would): the exception is kept and thrown
// again by the wait() for that task, on the caller's thread, and the worker
// takes the next task as usual. Without a thread, the task runs inside
// wait() and its exception leaves wait() directly.
//
// Destroying the worker finishes a task that is running; a task that was
// started but has not begun to run is dropped, and so is the exception of
// a task that nobody waited for.
class BackgroundWorker {
 public:
  BackgroundWorker() = default;
  ~BackgroundWorker();
  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;

  // Starts `task`. The previous task must have been waited for.
  void start(std::function<void()> task);
  // Returns once the task started last has run; at once when none was
  // started since the last wait(). An exception that the task threw
  // (std::bad_alloc, say) is thrown again here, on the caller's thread.
  void wait();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> task_;  // set while a task waits or runs
  std::exception_ptr failure_;  // what the last task threw, until wait()
  bool stopping_ = false;
  bool threadless_ = false;  // no thread could be started
  std::thread thread_;
};

}  // namespace orvane::store

#endif  // ORVANE_STORE_BACKGROUND_WORKER_H_
