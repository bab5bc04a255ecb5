#pragma once
// A line for something only a few may hold at once (the database's one writer, the password checkers): each
// comes in the order it asked, and a place that frees up is handed straight to the first in line, so nobody who
// came later can take it in between.
//
//   FairQueue checkers(4);
//   if (const auto turn = checkers.wait_turn(std::chrono::seconds(15))) {
//     check();
//   }  // the next in line goes on

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace tavrio {

class FairQueue {
 public:
  // `places`: how many may hold a turn at once (at least one).
  explicit FairQueue(std::ptrdiff_t places);
  FairQueue(const FairQueue&) = delete;
  FairQueue& operator=(const FairQueue&) = delete;

  // One held place; it goes to the next in line when this is destroyed.
  class Turn {
   public:
    explicit Turn(FairQueue& queue) : queue_(&queue) {}
    ~Turn();
    Turn(Turn&& other) noexcept : queue_(other.queue_) { other.queue_ = nullptr; }
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    FairQueue* queue_;
  };

  // Waits in line for a place. The wait has no fixed end while the line moves (someone's turn ends at least
  // once every `patience`): a busy computer serves everyone in turn, only slower. Nothing when no turn ended
  // for that long, the holders stuck; the caller then leaves the line.
  [[nodiscard]] std::optional<Turn> wait_turn(std::chrono::steady_clock::duration patience);

  // Waits in line for a place until `deadline` at the latest, however the line moves: for work that someone is
  // waiting on and is better refused ("busy, try again") than answered late. Nothing once the deadline passed.
  [[nodiscard]] std::optional<Turn> wait_turn_until(std::chrono::steady_clock::time_point deadline);

  // How many wait in line now (not those holding a place).
  [[nodiscard]] std::size_t waiting() const;

 private:
  struct Waiter;
  [[nodiscard]] std::optional<Turn> wait(std::chrono::steady_clock::duration patience,
                                         std::chrono::steady_clock::time_point deadline);
  void leave();
  // Wakes the first in line when it has only just come to the front, so that it is running, watching for its
  // turn, by the time the turn ahead of it ends.
  void wake_new_front();

  mutable std::mutex mutex_;
  std::ptrdiff_t free_places_;
  std::deque<Waiter*> line_;
  // How many turns have ended: what a waiter watches to tell a slow line from a stuck one.
  std::uint64_t turns_ended_ = 0;
};

}  // namespace tavrio
