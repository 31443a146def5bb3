#pragma once
// A bounded pool of worker threads that the pool owns and joins; nothing it
// starts outlives it. At most `workers` jobs run at once, started in the order
// they came, and at most `waiting` more wait; workers start as work arrives.
// Every job accepted either runs, has its `drop` called (DropWaiting) or is
// taken back unrun (Remove). Jobs must not throw, nor call Finish.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rillo::workers {

struct Job {
  std::string key;            // names the job for Remove; empty: none
  std::function<void()> run;  // called on a worker
  std::function<void()> drop; // called instead of run by DropWaiting; may be empty
};

class Pool {
public:
  Pool(std::size_t workers, std::size_t waiting);
  // Finish().
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues `job`; false, leaving it unrun, when the pool is full or closed or
  // no thread can be started to run it.
  bool Submit(Job job);
  bool Submit(std::function<void()> run) { return Submit(Job{{}, std::move(run), {}}); }

  // Takes the first waiting job named `key` out of the queue unrun; false when
  // none waits (it may be running or done).
  bool Remove(std::string_view key);

  // Takes no more jobs and calls `drop` of every waiting one, on this thread.
  void DropWaiting();

  // Takes no more jobs, sets Stopping, runs the waiting ones and joins the
  // workers; returns when all that is done.
  void Finish();

  // Stopped once Finish begins, so that running jobs can give up their waits.
  std::stop_token Stopping() const { return stopping_.get_token(); }

private:
  void work();

  const std::size_t maxWorkers_;
  const std::size_t maxWaiting_;
  std::stop_source stopping_;
  std::mutex mu_; // guards the members below
  std::condition_variable ready_;
  std::deque<Job> queue_;
  std::size_t running_ = 0;
  std::size_t idle_ = 0;
  bool closed_ = false;
  std::vector<std::thread> workers_;
};

} // namespace rillo::workers
