#include "app/base/fair_queue.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace tavrio {

FairQueue::FairQueue(std::ptrdiff_t places) : free_places_(places) {
  if (places < 1) throw std::invalid_argument("a fair queue needs at least one place");
}

FairQueue::Turn::~Turn() {
  if (queue_ != nullptr) queue_->leave();
}

// A place handed to a waiter that sleeps must wake it; one that watches (the first in line, for a while) sees
// its flag change at once. Handing a place to a sleeper costs the time the system takes to run it again, during
// which the place stands empty: on a busy computer that can be longer than the turn itself.
struct FairQueue::Waiter {
  std::condition_variable signal;
  std::atomic<bool> admitted{false};
  bool at_front = false;  // these two under the queue's mutex
  bool sleeping = true;
};

namespace {
// How long the first in line watches for its turn before it sleeps: longer than a usual write transaction, short
// enough that a long wait (a password check) is slept through.
constexpr auto kFrontWatch = std::chrono::milliseconds(20);
}  // namespace

std::optional<FairQueue::Turn> FairQueue::wait_turn(std::chrono::steady_clock::duration patience) {
  return wait(patience, std::chrono::steady_clock::time_point::max());
}

std::optional<FairQueue::Turn> FairQueue::wait_turn_until(std::chrono::steady_clock::time_point deadline) {
  return wait(deadline - std::chrono::steady_clock::now(), deadline);
}

std::optional<FairQueue::Turn> FairQueue::wait(std::chrono::steady_clock::duration patience,
                                               std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  if (line_.empty() && free_places_ > 0) {
    --free_places_;
    return Turn(*this);
  }
  Waiter me;
  me.at_front = line_.empty();
  line_.push_back(&me);
  std::uint64_t turns_seen = turns_ended_;
  auto moved_at = Clock::now();
  bool watched = false;
  while (!me.admitted.load(std::memory_order_acquire)) {
    if (me.at_front && !watched) {
      watched = true;
      me.sleeping = false;
      lock.unlock();
      const auto until = Clock::now() + kFrontWatch;
      while (!me.admitted.load(std::memory_order_acquire) && Clock::now() < until) std::this_thread::yield();
      // The place may have come meanwhile; leave() touches nothing of a watching waiter after handing it over.
      if (me.admitted.load(std::memory_order_acquire)) return Turn(*this);
      lock.lock();
      me.sleeping = true;
      continue;
    }
    me.signal.wait_until(lock, std::min(moved_at + patience, deadline));
    if (me.admitted.load(std::memory_order_acquire)) break;
    const auto now = Clock::now();
    const bool moved = turns_ended_ != turns_seen;
    if (moved) {
      turns_seen = turns_ended_;
      moved_at = now;
    }
    if (now >= deadline || (!moved && now >= moved_at + patience)) {
      line_.erase(std::ranges::find(line_, &me));
      wake_new_front();
      return std::nullopt;
    }
  }
  return Turn(*this);
}

void FairQueue::wake_new_front() {
  if (line_.empty() || line_.front()->at_front) return;
  line_.front()->at_front = true;
  line_.front()->signal.notify_one();
}

// The place goes straight to the first in line (it never counts as free meanwhile), and the next one comes to the
// front. A sleeping waiter is signalled under the lock: it cannot return, and its Waiter be gone, before the lock
// is free.
void FairQueue::leave() {
  const std::lock_guard lock(mutex_);
  ++turns_ended_;
  if (line_.empty()) {
    ++free_places_;
    return;
  }
  Waiter* const next = line_.front();
  line_.pop_front();
  wake_new_front();
  if (next->sleeping) {
    next->admitted.store(true, std::memory_order_release);
    next->signal.notify_one();
  } else {
    next->admitted.store(true, std::memory_order_release);  // the last touch: it may be gone from here on
  }
}

std::size_t FairQueue::waiting() const {
  const std::lock_guard lock(mutex_);
  return line_.size();
}

}  // namespace tavrio
