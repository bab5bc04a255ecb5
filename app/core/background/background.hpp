#pragma once
// Background work: the shutdown event, passes on daemon threads that the process never waits for, the
// scheduler loop every periodic task follows, the register of tasks with their shutdown, and id batching.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/core/background/task_pass.hpp"

namespace tavrio {

using Seconds = std::chrono::duration<double>;

// Set once at shutdown; every background task waits on it between runs.
class ShutdownEvent {
 public:
  void set();
  [[nodiscard]] bool is_set() const { return set_.load(); }
  // Waits at most `timeout`; true when the event is (or becomes) set.
  bool wait_for(Seconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::atomic<bool> set_{false};
};

// The probe of StopCheck for the event.
[[nodiscard]] StopCheck stop_check(std::shared_ptr<const ShutdownEvent> event);

// Raised in a task that stopped waiting for its pass because shutdown cancelled it.
class PassAbandoned : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override { return "the background pass was abandoned"; }
};

// One task's cancellation: set by shutdown after its grace period; a task waiting for its pass stops waiting.
class Cancellation {
 public:
  void cancel();
  [[nodiscard]] bool cancelled() const;
  // Waits until `done()` answers true or the task is cancelled; false when cancelled first.
  bool wait_until(const std::function<bool()>& done);
  // Wakes the waiter to look at `done` again.
  void notify();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false;
};

// The daemon passes still running on their threads, process-wide. The process must not tear down its
// objects while any is running: it ends at once instead.
[[nodiscard]] int running_daemon_passes();
// The full name of the calling thread, as given by to_daemon_thread ("" elsewhere). The operating
// system's own thread name is cut to 15 characters.
[[nodiscard]] const std::string& current_thread_name();
// "tavrio-scheduler-" followed by the work's name ("work" when it has none).
[[nodiscard]] std::string daemon_thread_name(const std::string& work_name);

namespace detail {
void start_daemon(const std::string& work_name, std::function<void()> body);
}

// Runs `work` on a new daemon thread named for `work_name` and waits for its result, or re-raises what it
// raised. When the task is cancelled meanwhile, stops waiting and raises PassAbandoned; the thread runs on
// to its end and its late result is dropped.
template <class F>
auto to_daemon_thread(const std::string& work_name, const std::shared_ptr<Cancellation>& cancellation, F work)
    -> std::invoke_result_t<F> {
  using Result = std::invoke_result_t<F>;
  struct Shared {
    std::mutex mutex;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
  };
  auto shared = std::make_shared<Shared>();
  detail::start_daemon(work_name, [shared, cancellation, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<Result>) {
        work();
      } else {
        auto result = work();
        const std::lock_guard lock(shared->mutex);
        shared->value = std::move(result);
      }
    } catch (...) {
      const std::lock_guard lock(shared->mutex);
      shared->error = std::current_exception();
    }
    {
      const std::lock_guard lock(shared->mutex);
      shared->done = true;
    }
    cancellation->notify();
  });
  const bool finished = cancellation->wait_until([&shared] {
    const std::lock_guard lock(shared->mutex);
    return shared->done;
  });
  if (!finished) throw PassAbandoned();
  const std::lock_guard lock(shared->mutex);
  if (shared->error) std::rethrow_exception(shared->error);
  if constexpr (!std::is_void_v<Result>) return std::move(*shared->value);
}

// The quiet-hours gate as a scheduler sees it: whether heavy writes may run now, and the note logged when not.
struct QuietGate {
  std::function<bool()> allowed;
  std::function<std::string()> note;
};

// What a periodic task is: its period, its quiet-hours gate and how a refused pass is logged, and its pass.
struct Scheduler {
  std::string work_name;   // names the pass's thread: "run_analyze"
  Seconds period{60};
  bool asks_quiet_hours_gate = false;
  // How soon a pass the quiet-hours gate refused asks again; zero: after the full period, as a pass that ran.
  Seconds deferred_retry{0};
  std::string deferral_prefix;  // "ANALYZE "; empty: a refused pass is skipped silently
  bool deferral_at_debug = false;
  std::string failure_message;  // logged with the trace when a pass fails
  std::string logger_name = "tavrio.background";
  std::function<void(const StopCheck&)> pass;
  // Asked after each pass; the loop ends when it answers false (nothing: always go on).
  std::function<bool()> keep_going;
};

// The loop of a periodic task: while the event is not set, run a pass (unless the gate refuses), log a
// failure and go on, then wait the period, or the deferred retry after a refused pass (ended early by the event).
// Ends when cancelled.
void run_scheduler_loop(const Scheduler& scheduler, const std::shared_ptr<const ShutdownEvent>& event,
                        const std::shared_ptr<Cancellation>& cancellation, const QuietGate& gate);

// Waits on the event for at most the delay; runs the work unless the event was set meanwhile.
void _run_after_first_paint(Seconds delay, const ShutdownEvent& event, const std::function<void()>& work);

// The background tasks started by start-up, by name, in their order.
class TaskRegister {
 public:
  explicit TaskRegister(std::shared_ptr<ShutdownEvent> event) : event_(std::move(event)) {}
  // Sets the event and cancels what still runs, so that no task keeps the process waiting.
  ~TaskRegister();
  TaskRegister(const TaskRegister&) = delete;
  TaskRegister& operator=(const TaskRegister&) = delete;

  using Body = std::function<void(const std::shared_ptr<Cancellation>&)>;
  void start(std::string name, Body body);
  [[nodiscard]] std::vector<std::string> names() const;

  // Waits for every task together for at most the grace period, then cancels the ones still running and
  // returns their names. The tasks themselves always end; a pass they were waiting for may run on.
  std::vector<std::string> stop(Seconds grace);

 private:
  struct Task {
    std::string name;
    std::shared_ptr<Cancellation> cancellation;
    std::shared_ptr<bool> finished;  // guarded by finished_mutex_
    std::thread thread;
  };
  std::shared_ptr<ShutdownEvent> event_;
  std::vector<Task> tasks_;
  std::mutex finished_mutex_;
  std::condition_variable any_finished_;
};

inline constexpr std::size_t CHUNK_SIZE = 500;

// Batches of at most `size` values in first-seen order, skipping empty values and repeats.
[[nodiscard]] std::vector<std::vector<std::int64_t>> chunked(const std::vector<std::optional<std::int64_t>>& values,
                                                             std::size_t size = CHUNK_SIZE);
[[nodiscard]] std::vector<std::vector<std::int64_t>> chunked(const std::vector<std::int64_t>& values,
                                                             std::size_t size = CHUNK_SIZE);

// Runs the query once per batch and joins the rows in batch order.
template <class Row>
[[nodiscard]] std::vector<Row> fetch_in_batches(const std::vector<std::int64_t>& ids,
                                                const std::function<std::vector<Row>(const std::vector<std::int64_t>&)>& query,
                                                std::size_t size = CHUNK_SIZE) {
  std::vector<Row> rows;
  for (const auto& batch : chunked(ids, size)) {
    auto part = query(batch);
    rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return rows;
}

// A map from each row's key to the row over all batches; a later row with the same key replaces an earlier one.
template <class Row, class Key = std::int64_t>
[[nodiscard]] std::map<Key, Row> index_by_id(const std::vector<std::int64_t>& ids,
                                             const std::function<std::vector<Row>(const std::vector<std::int64_t>&)>& query,
                                             const std::function<Key(const Row&)>& key_of, std::size_t size = CHUNK_SIZE) {
  std::map<Key, Row> index;
  for (auto& row : fetch_in_batches<Row>(ids, query, size)) {
    auto key = key_of(row);
    index.insert_or_assign(std::move(key), std::move(row));
  }
  return index;
}

// "?, ?, ?" for an IN-list of n bound values.
[[nodiscard]] std::string placeholders(std::size_t n);

}  // namespace tavrio
