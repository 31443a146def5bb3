#include "app/shell/call_pool.hpp"

#include <algorithm>
#include <system_error>

namespace rillo::shell {

CallPool::CallPool(std::size_t workers, std::size_t waiting)
    : capacity_(std::max<std::size_t>(workers, 1) + waiting) {
  workers = std::max<std::size_t>(workers, 1);
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for still run everything, only less at once.
      if (workers_.empty()) {
        throw;
      }
      break;
    }
  }
}

CallPool::~CallPool() {
  Stop();
}

bool CallPool::Submit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    // A task counts until it ends, so that what is accepted does not depend on
    // how soon a worker wakes.
    if (closed_ || running_ + queue_.size() >= capacity_) {
      return false;
    }
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
  return true;
}

void CallPool::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    stopping_ = true;
    workers.swap(workers_);
  }
  stopping_.notify_all();
  ready_.notify_all();
  for (auto& worker : workers) {
    worker.join();
  }
}

void CallPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ready_.wait(lock, [this] { return !queue_.empty() || closed_; });
    if (queue_.empty()) {
      return; // stopped, and nothing left to run
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr; // what the task holds goes before the lock is taken again
    lock.lock();
    --running_;
  }
}

} // namespace rillo::shell
