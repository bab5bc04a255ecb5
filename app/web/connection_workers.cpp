/*
 * Runs a fixed set of threads that take connections from one mutex-guarded queue and hand each to
 * the work callback outside the lock. Nothing is answered before start(); stop() lets the threads
 * empty the queue and then joins them, so it must not be called from a worker.
 */
#include "app/web/connection_workers.hpp"

#include <utility>

namespace tavrio::web {

ConnectionWorkers::ConnectionWorkers(std::size_t threads, Work work)
    : thread_count_(threads), work_(std::move(work)) {}

ConnectionWorkers::~ConnectionWorkers() { stop(); }

void ConnectionWorkers::start() {
  threads_.reserve(thread_count_);
  for (std::size_t i = 0; i < thread_count_; ++i) threads_.emplace_back([this] { run(); });
}

void ConnectionWorkers::submit(std::unique_ptr<Connection> connection) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;  // the connection closes as it goes
    queue_.push_back(std::move(connection));
  }
  ready_.notify_one();
}

void ConnectionWorkers::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void ConnectionWorkers::run() {
  while (true) {
    std::unique_ptr<Connection> connection;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // The wait ends with an empty queue only when stopping, so connections queued before the
      // stop are still answered.
      if (queue_.empty()) return;
      connection = std::move(queue_.front());
      queue_.pop_front();
    }
    work_(std::move(connection));
  }
}

}  // namespace tavrio::web
