#pragma once
// A fixed number of worker threads, started as work arrives, taking jobs in
// the order they came from one queue of bounded length. The pool owns its
// threads and joins them; nothing outlives it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rillo::mcpserver {

struct Job {
  std::string key;            // names the job for Remove
  std::function<void()> run;  // called on a worker
  std::function<void()> drop; // called instead of run when the pool closes first
};

class WorkerPool {
public:
  // At most `workers` jobs run at once and `waiting` more wait for a worker.
  WorkerPool(std::size_t workers, std::size_t waiting);
  // Closes the pool: waiting jobs are dropped, running ones finish.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`; false, leaving the job unrun, when the pool is full or closed.
  bool Submit(Job job);

  // Takes the first waiting job named `key` out of the queue unrun; false when
  // none waits (it may be running or done).
  bool Remove(std::string_view key);

  // Drops every waiting job and takes no more.
  void DropWaiting();

  // Runs the waiting jobs, then ends and joins the workers. Takes no more jobs.
  void Finish();

private:
  void work();

  const std::size_t maxWorkers_;
  const std::size_t maxWaiting_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  std::size_t running_ = 0;
  std::size_t idle_ = 0;
  bool closed_ = false;
  std::vector<std::thread> workers_;
};

} // namespace rillo::mcpserver
