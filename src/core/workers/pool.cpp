#include "workers/pool.hpp"

#include <algorithm>
#include <system_error>

namespace rillo::workers {

Pool::Pool(std::size_t workers, std::size_t waiting)
    : maxWorkers_(std::max<std::size_t>(workers, 1)), maxWaiting_(waiting) {}

Pool::~Pool() {
  Finish();
}

bool Pool::Submit(Job job) {
  std::unique_lock lock(mu_);
  // Jobs taken by a worker count until they end, so that what is accepted does
  // not depend on how soon a worker wakes.
  if (closed_ || running_ + queue_.size() >= maxWorkers_ + maxWaiting_) {
    return false;
  }
  queue_.push_back(std::move(job));
  if (queue_.size() > idle_ && workers_.size() < maxWorkers_) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // No thread to be had: the workers there are will get to it, if any.
      if (workers_.empty()) {
        Job refused = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock(); // what the job holds goes outside the lock
        return false;
      }
    }
  }
  lock.unlock();
  ready_.notify_one();
  return true;
}

bool Pool::Remove(std::string_view key) {
  Job removed; // destroyed after the lock is released
  std::lock_guard lock(mu_);
  auto it = std::find_if(queue_.begin(), queue_.end(),
                         [key](const Job& job) { return !job.key.empty() && job.key == key; });
  if (it == queue_.end()) {
    return false;
  }
  removed = std::move(*it);
  queue_.erase(it);
  return true;
}

void Pool::DropWaiting() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
  }
  for (auto& job : dropped) {
    if (job.drop) {
      job.drop();
    }
  }
}

void Pool::Finish() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    workers.swap(workers_);
  }
  stopping_.request_stop();
  ready_.notify_all();
  for (auto& worker : workers) {
    worker.join();
  }
}

void Pool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return !queue_.empty() || closed_; });
    --idle_;
    if (queue_.empty()) {
      return; // closed, and nothing left to run
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    job.run();
    job = Job{}; // what the job holds goes before the lock is taken again
    lock.lock();
    --running_;
  }
}

} // namespace rillo::workers
