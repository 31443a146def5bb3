#pragma once
// The threads that run the page's calls and the start-up hook: a fixed number
// of workers taking tasks in order from one queue of bounded length. The pool
// owns its workers and joins them; nothing outlives it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rillo::shell {

class CallPool {
public:
  // Starts `workers` threads (at least one). Besides the tasks that run, at
  // most `waiting` wait for a worker.
  CallPool(std::size_t workers, std::size_t waiting);
  // Stop().
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Queues `task`, which must not throw; false, leaving it unrun, when the
  // pool is full or stopped.
  bool Submit(std::function<void()> task);

  // Set (and notified) once Stop begins, so that running tasks can give up
  // their waits.
  const std::atomic<bool>& Stopping() const { return stopping_; }

  // Takes no more tasks, sets Stopping, runs every task already accepted and
  // joins the workers. Returns when all that is done.
  void Stop();

private:
  void work();

  const std::size_t capacity_; // running + waiting
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool closed_ = false;
  std::vector<std::thread> workers_;
};

} // namespace rillo::shell
