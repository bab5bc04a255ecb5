#pragma once
// The worker threads that answer requests. A connection reaches them only with a whole request head (and a
// small body) already received, so a worker is never kept waiting by a slow client's headers.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/web/connection_gateway.hpp"

namespace tavrio::web {

class ConnectionWorkers {
 public:
  using Work = std::function<void(std::unique_ptr<Connection>)>;

  ConnectionWorkers(std::size_t threads, Work work);
  ~ConnectionWorkers();
  ConnectionWorkers(const ConnectionWorkers&) = delete;
  ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;

  void start();
  void submit(std::unique_ptr<Connection> connection);
  // Answers what was submitted already, then ends the threads.
  void stop();

 private:
  void run();

  const std::size_t thread_count_;
  const Work work_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<Connection>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tavrio::web
