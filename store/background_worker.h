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
class BackgroundWorker {
 public:
  BackgroundWorker() = default;
  ~BackgroundWorker();
  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;

  // Starts `task`. The previous task must have been waited for.
  void start(std::function<void()> task);
  // Returns once the task started last has run. An exception that the task
  // threw (std::bad_alloc, say) is thrown again here, on the caller's thread.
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
