#include "app/base/fair_queue.hpp"

#include <algorithm>
#include <stdexcept>

namespace tavrio {

FairQueue::FairQueue(std::ptrdiff_t places) : free_places_(places) {
  if (places < 1) throw std::invalid_argument("a fair queue needs at least one place");
}

FairQueue::Turn::~Turn() {
  if (queue_ != nullptr) queue_->leave();
}

std::optional<FairQueue::Turn> FairQueue::wait_turn(std::chrono::steady_clock::duration patience) {
  std::unique_lock lock(mutex_);
  if (line_.empty() && free_places_ > 0) {
    --free_places_;
    return Turn(*this);
  }
  Waiter me;
  line_.push_back(&me);
  std::uint64_t turns_seen = turns_ended_;
  while (!me.admitted) {
    const auto timed_out = me.admitted_signal.wait_for(lock, patience) == std::cv_status::timeout;
    if (me.admitted || !timed_out) continue;
    if (turns_ended_ == turns_seen) {
      line_.erase(std::ranges::find(line_, &me));
      return std::nullopt;
    }
    turns_seen = turns_ended_;
  }
  return Turn(*this);
}

// The place goes straight to the first in line (it never counts as free meanwhile). The waiter is signalled
// under the lock: once the lock is free it may return and its Waiter be gone.
void FairQueue::leave() {
  const std::lock_guard lock(mutex_);
  ++turns_ended_;
  if (line_.empty()) {
    ++free_places_;
    return;
  }
  Waiter* const next = line_.front();
  line_.pop_front();
  next->admitted = true;
  next->admitted_signal.notify_one();
}

std::size_t FairQueue::waiting() const {
  const std::lock_guard lock(mutex_);
  return line_.size();
}

}  // namespace tavrio
