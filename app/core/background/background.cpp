/*
 * Runs background work so that the process can end without waiting for a long pass. TaskRegister
 * gives each task a thread of its own, and the task hands its pass to a detached daemon thread and
 * waits for it through a Cancellation. Two signals end a task: ShutdownEvent cuts short the waits
 * between passes, and Cancellation cuts short the wait for a pass. The event has to be set first,
 * because cancelling does not wake a task that is sleeping on the event.
 */
#include "app/core/background/background.hpp"

#include <pthread.h>

#include "app/base/log.hpp"

namespace tavrio {

namespace {

std::atomic<int> g_running_passes{0};
// Kept in full beside the system's name: cut to 15 characters, "tavrio-scheduler-run_analyze" and
// every other daemon name become "tavrio-schedule".
thread_local std::string t_thread_name;

constexpr std::size_t kOsThreadNameLimit = 15;

void name_this_thread(const std::string& name) {
  t_thread_name = name;
  pthread_setname_np(pthread_self(), name.substr(0, kOsThreadNameLimit).c_str());
}

const std::shared_ptr<log::Logger>& background_log() {
  static const auto logger = log::get("tavrio.background");
  return logger;
}

}  // namespace

void ShutdownEvent::set() {
  {
    // The flag is atomic, yet it is stored under the mutex: otherwise a waiter that has just read
    // false but is not yet asleep would miss the notification and sleep out its timeout.
    const std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

bool ShutdownEvent::wait_for(Seconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return set_.load(); });
}

StopCheck stop_check(std::shared_ptr<const ShutdownEvent> event) {
  if (!event) return [] { return false; };
  // The probe shares ownership of the event, so an abandoned pass can still call it after the task
  // has gone.
  return [event = std::move(event)] { return event->is_set(); };
}

void Cancellation::cancel() {
  {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

bool Cancellation::cancelled() const {
  const std::lock_guard lock(mutex_);
  return cancelled_;
}

bool Cancellation::wait_until(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  // `done` runs with mutex_ held, so it must not call back into this object. In to_daemon_thread
  // it takes the result's mutex second; the pass releases that mutex before it calls notify(),
  // which avoids a deadlock.
  changed_.wait(lock, [&] { return cancelled_ || done(); });
  // Asked again so that a pass that finished just as it was cancelled still delivers its result.
  return done();
}

// The empty locked block matters: `done` changes under another mutex, and passing through this one
// ensures that the waiter is either asleep or yet to test, so the wake-up is not lost.
void Cancellation::notify() {
  { const std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

int running_daemon_passes() { return g_running_passes.load(); }

const std::string& current_thread_name() { return t_thread_name; }

std::string daemon_thread_name(const std::string& work_name) {
  return "tavrio-scheduler-" + (work_name.empty() ? std::string("work") : work_name);
}

namespace detail {

void start_daemon(const std::string& work_name, std::function<void()> body) {
  // Counted before the thread exists, so that nobody sees "no pass running" while one is starting.
  ++g_running_passes;
  try {
    // `body` must not throw, since an exception leaving a thread's function terminates the
    // process; to_daemon_thread stores the work's exception instead.
    std::thread([name = daemon_thread_name(work_name), body = std::move(body)] {
      name_this_thread(name);
      body();
      --g_running_passes;
    }).detach();
  } catch (...) {
    // No thread was started to lower the count, so it is taken back here.
    --g_running_passes;
    throw;
  }
}

}  // namespace detail

void run_scheduler_loop(const Scheduler& scheduler, const std::shared_ptr<const ShutdownEvent>& event,
                        const std::shared_ptr<Cancellation>& cancellation, const QuietGate& gate) {
  const auto logger = log::get(scheduler.logger_name);
  while (!event->is_set() && !cancellation->cancelled()) {
    bool deferred = false;
    try {
      // A gate without `allowed` counts as open. If the gate or its note throws, that is logged
      // like a failed pass.
      if (scheduler.asks_quiet_hours_gate && gate.allowed && !gate.allowed()) {
        deferred = true;
        if (!scheduler.deferral_prefix.empty()) {
          const auto line = scheduler.deferral_prefix + (gate.note ? gate.note() : std::string());
          if (scheduler.deferral_at_debug) {
            logger->debug("{}", line);
          } else {
            logger->info("{}", line);
          }
        }
      } else {
        // The pass gets copies of what it needs: an abandoned pass may outlive this loop.
        to_daemon_thread(scheduler.work_name, cancellation,
                         [pass = scheduler.pass, probe = stop_check(event)] { pass(probe); });
      }
    } catch (const PassAbandoned&) {
      return;
    } catch (...) {
      logger->error("{}\n{}", scheduler.failure_message, log::describe_exception(std::current_exception()));
    }
    // Asked after refused and failed passes too. It stands outside the try, so an exception from
    // it ends the loop and is logged by the register.
    if (scheduler.keep_going && !scheduler.keep_going()) break;
    const bool retry_soon = deferred && scheduler.deferred_retry > Seconds::zero();
    // The wait starts when the pass ends, so passes of one loop never overlap. With a 24 h period
    // and a 1 h retry, a refusal waits 3600 s and a failed pass 86400 s.
    if (event->wait_for(retry_soon ? scheduler.deferred_retry : scheduler.period)) break;
  }
}

void _run_after_first_paint(Seconds delay, const ShutdownEvent& event, const std::function<void()>& work) {
  if (event.wait_for(delay)) return;
  work();
}

TaskRegister::~TaskRegister() {
  event_->set();
  // All tasks are cancelled before the first join, so no join waits on a task not yet told to
  // stop. After stop() the threads are already joined and nothing is left to wait for.
  for (auto& task : tasks_) task.cancellation->cancel();
  for (auto& task : tasks_) {
    if (task.thread.joinable()) task.thread.join();
  }
}

void TaskRegister::start(std::string name, Body body) {
  // The flag and the cancellation live on the heap because tasks_ may move its elements while the
  // threads run. tasks_ itself has no lock, so calls on the register must not overlap.
  Task task{std::move(name), std::make_shared<Cancellation>(), std::make_shared<bool>(false), {}};
  task.thread = std::thread([this, task_name = task.name, cancellation = task.cancellation, finished = task.finished,
                             body = std::move(body)] {
    try {
      body(cancellation);
    } catch (const PassAbandoned&) {
    } catch (...) {
      background_log()->error("Background task {} failed\n{}", task_name,
                              log::describe_exception(std::current_exception()));
    }
    {
      const std::lock_guard lock(finished_mutex_);
      *finished = true;
    }
    any_finished_.notify_all();
  });
  tasks_.push_back(std::move(task));
}

std::vector<std::string> TaskRegister::names() const {
  std::vector<std::string> names;
  names.reserve(tasks_.size());
  for (const auto& task : tasks_) names.push_back(task.name);
  return names;
}

// The event must already be set, or a task sleeping between passes uses up the grace period and
// then holds the join until its sleep ends.
std::vector<std::string> TaskRegister::stop(Seconds grace) {
  std::vector<std::string> still_running;
  {
    std::unique_lock lock(finished_mutex_);
    const auto all_finished = [this] {
      for (const auto& task : tasks_) {
        if (!*task.finished) return false;
      }
      return true;
    };
    any_finished_.wait_for(lock, grace, all_finished);
    // Read under the same lock as the wait, so a task that finishes after this point is still
    // reported as running.
    for (const auto& task : tasks_) {
      if (!*task.finished) still_running.push_back(task.name);
    }
  }
  for (auto& task : tasks_) task.cancellation->cancel();
  for (auto& task : tasks_) {
    if (task.thread.joinable()) task.thread.join();
  }
  return still_running;
}

std::vector<std::vector<std::int64_t>> chunked(const std::vector<std::optional<std::int64_t>>& values,
                                               std::size_t size) {
  std::vector<std::vector<std::int64_t>> batches;
  std::unordered_set<std::int64_t> seen;
  std::vector<std::int64_t> batch;
  for (const auto& value : values) {
    // For 4, empty, 4, 7, 9 and size 2 the result is {4, 7}, {9}. Size 0 never matches below, so
    // everything lands in one batch.
    if (!value || !seen.insert(*value).second) continue;
    batch.push_back(*value);
    if (batch.size() == size) batches.push_back(std::exchange(batch, {}));
  }
  if (!batch.empty()) batches.push_back(std::move(batch));
  return batches;
}

std::vector<std::vector<std::int64_t>> chunked(const std::vector<std::int64_t>& values, std::size_t size) {
  // The explicit optional type selects the other overload; passing `values` on would call this one
  // again.
  return chunked(std::vector<std::optional<std::int64_t>>(values.begin(), values.end()), size);
}

std::string placeholders(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

}  // namespace tavrio
