/*
 * Defines the table of background tasks and starts each on a TaskRegister. A Scheduler holds a
 * task's timing, gate and log wording; periodic() turns it into a thread body that sleeps out a
 * first delay and then loops, while once() makes a body that runs a single piece of work on a
 * daemon thread. Both sleep on the shared event, so shutdown during the delay means the work never
 * starts. Stopping sets that event first and then lets the register wait, cancel and join.
 */
#include "app/core/background/background_tasks.hpp"

#include <fmt/format.h>

#include "app/base/log.hpp"
#include "app/config.hpp"
#include "app/core/background/background_work.hpp"
#include "app/core/maintenance/quiet_hours.hpp"

namespace tavrio {

namespace {

using namespace std::chrono_literals;
namespace work = background_work;

constexpr Seconds kHour = 3600s;

const std::shared_ptr<log::Logger>& main_log() {
  static const auto logger = log::get("tavrio.main");
  return logger;
}

// A periodic task: the delayed start, then the scheduler loop.
TaskRegister::Body periodic(Seconds first_run_after, Scheduler scheduler, std::shared_ptr<ShutdownEvent> event,
                            std::function<bool()> begins = {}) {
  // The body owns copies of everything, because it runs on the task's thread after
  // start_background_tasks has returned.
  return [first_run_after, scheduler = std::move(scheduler), event = std::move(event),
          begins = std::move(begins)](const std::shared_ptr<Cancellation>& cancellation) {
    _run_after_first_paint(first_run_after, *event, [&] {
      // Asked once, after the delay and on the task's thread. A false answer ends the task for
      // good; it is not asked again.
      if (begins && !begins()) return;
      run_scheduler_loop(scheduler, event, cancellation, quiet_hours_gate());
    });
  };
}

// A task that runs once on a daemon thread after its delay.
TaskRegister::Body once(Seconds first_run_after, std::string work_name, std::function<void()> body,
                        std::shared_ptr<ShutdownEvent> event) {
  return [first_run_after, work_name = std::move(work_name), body = std::move(body),
          event = std::move(event)](const std::shared_ptr<Cancellation>& cancellation) {
    // Does not ask the quiet-hours gate. What `body` throws is re-raised here and logged by the
    // register as a failed background task.
    _run_after_first_paint(first_run_after, *event, [&] { to_daemon_thread(work_name, cancellation, body); });
  };
}

// Fields not set here keep their defaults: the "tavrio.background" logger, no early retry after a
// refusal and no keep_going question. The callers below change them where a task differs.
Scheduler scheduler(std::string work_name, Seconds period, std::string deferral_prefix, std::string failure,
                    std::function<void(const StopCheck&)> pass, bool gated = true) {
  Scheduler s;
  s.work_name = std::move(work_name);
  s.period = period;
  s.asks_quiet_hours_gate = gated;
  s.deferral_prefix = std::move(deferral_prefix);
  s.failure_message = std::move(failure);
  s.pass = std::move(pass);
  return s;
}

void report_integrity(const std::vector<work::IntegrityCheckResult>& results) {
  // Every result is recorded, passed ones included, before the log lines pick out the bad ones.
  work::record_startup_check_result(results);
  std::string problems;
  for (const auto& r : results) {
    // A check that could not run carries an error and is left to the second loop. With A failed, B
    // passed and C in error, the warning names only A and the error line names C.
    if (!r.passed && !r.error) problems += (problems.empty() ? "" : ", ") + r.name;
  }
  if (!problems.empty()) {
    main_log()->warn("Startup data integrity check found problems: {} — see Settings > Integrity", problems);
  }
  for (const auto& r : results) {
    if (r.error) main_log()->error("Startup data integrity check: {} ({})", r.name, *r.error);
  }
}

void run_integrity_check(db::Engine& engine, std::int64_t business_id) {
  std::optional<std::vector<work::IntegrityCheckResult>> results;
  try {
    results = work::run_startup_check(engine, business_id);
  } catch (...) {
    // Caught here so that the log names the integrity check; otherwise the register would report
    // it in its general words.
    main_log()->error("Startup data integrity check itself failed to run\n{}",
                      log::describe_exception(std::current_exception()));
    return;
  }
  // No value means nothing is recorded or logged, whereas an empty list would still be recorded.
  if (results) report_integrity(*results);
}

bool google_connected() {
  try {
    return work::gdrive_is_connected();
  } catch (...) {
    main_log()->error("Could not check the Google connection\n{}", log::describe_exception(std::current_exception()));
    // A failed check counts as not connected, so the "gdrive" task ends without a pass.
    return false;
  }
}

}  // namespace

QuietGate quiet_hours_gate() {
  // Both functions ask quiet_hours anew at each call, so the answer is not fixed when the task
  // starts.
  return {[] { return quiet_hours::background_writes_allowed(); }, [] { return quiet_hours::deferral_note(); }};
}

Scheduler notification_scheduler(std::function<void(const StopCheck&)> pass) {
  auto notifications = scheduler("run_notification_scheduler", 600s, "", "Notification scheduler cycle failed",
                                 std::move(pass));
  notifications.logger_name = "tavrio.notifications";
  return notifications;
}

Scheduler efris_scheduler(std::function<void(const StopCheck&)> pass) {
  auto efris = scheduler("run_efris_worker", 60s, "EFRIS queue ", "EFRIS worker poll cycle failed", std::move(pass));
  // With a pass every 60 s, refusals at info level could add a line every minute throughout the
  // quiet hours.
  efris.deferral_at_debug = true;
  efris.logger_name = "tavrio.efris";
  return efris;
}

Scheduler leave_accrual_scheduler(std::function<void(const StopCheck&)> pass) {
  auto accrual = scheduler("run_leave_accrual_scheduler", 24 * kHour, "Leave accrual ", "Leave accrual pass failed",
                           std::move(pass));
  // Without the retry, a refused pass would next ask 24 hours later, at about the same time of
  // day, and could be refused day after day.
  accrual.deferred_retry = kHour;
  return accrual;
}

std::vector<std::string> background_task_names(bool efris_enabled) {
  // Kept by hand in the order of the start calls in start_background_tasks; a task added, renamed
  // or moved there has to be changed here too.
  std::vector<std::string> names = {"catalogues", "efris", "insights", "integrity", "updates", "leave_accrual",
                                    "backup_schedule", "notifications", "analyze", "gdrive"};
  if (!efris_enabled) std::erase(names, "efris");
  return names;
}

void start_background_tasks(TaskRegister& tasks, const std::shared_ptr<ShutdownEvent>& event,
                            const std::shared_ptr<db::Engine>& engine, std::optional<std::int64_t> business_id,
                            const std::map<std::string, TaskPass, std::less<>>& bodies) {
  const std::shared_ptr<db::Engine>& db = engine;
  // A task's pass: the module's work when a module supplies it, else the core's entry point.
  const auto pass = [&bodies, &db](std::string_view task, void (*core_entry)(db::Engine&, const StopCheck&)) {
    const auto supplied = bodies.find(task);
    return [db, body = supplied != bodies.end() ? supplied->second : TaskPass(core_entry)](const StopCheck& stop) {
      body(*db, stop);
    };
  };
  // The order of the start calls is not the order of the first runs, which follows the delays:
  // "integrity" at 5 s comes before "efris" at 10 s. This task and "integrity" do not look in
  // `bodies`, so work supplied under those names is not used.
  tasks.start("catalogues", once(1s, "seed_reports", [db] { work::seed_report_catalogue(*db); }, event));

  if (settings().EFRIS_ENABLED) {
    tasks.start("efris", periodic(10s, efris_scheduler(pass("efris", work::run_efris_worker)), event));
  } else {
    main_log()->info(
        "EFRIS is disabled (TAVRIO_EFRIS=0); its queue worker was not started. Sales still queue nothing and print "
        "exactly as designed.");
  }

  tasks.start("insights", periodic(8s,
                                   scheduler("run_insight_scheduler", 6 * kHour, "AI insights ", "AI insights pass failed",
                                             pass("insights", work::run_insight_rules)),
                                   event));

  if (business_id) {
    // Copied out because the lambda runs after this function's parameters are gone.
    const auto id = *business_id;
    tasks.start("integrity", once(5s, "run_startup_check", [db, id] { run_integrity_check(*db, id); }, event));
  }

  auto updates = scheduler("run_update_check_scheduler", 24 * kHour, "", "Update check failed",
                           pass("updates", work::run_update_check), /*gated=*/false);
  // Asked after the pass, so one check runs at start-up whatever the answer; true then ends the
  // loop. The setting is read again after each later pass.
  updates.keep_going = [] { return !work::update_check_at_startup_only(); };
  tasks.start("updates", periodic(12s, std::move(updates), event));

  tasks.start("leave_accrual",
              periodic(15s, leave_accrual_scheduler(pass("leave_accrual", work::run_leave_accrual)), event));

  // The backup schedule asks the gate itself: a due backup waits for quiet hours, a due rehearsal does not.
  tasks.start("backup_schedule",
              periodic(20s,
                       scheduler("run_local_backup_scheduler", 300s, "", "Scheduled backup pass failed",
                                 pass("backup_schedule", work::run_local_backup_schedule),
                                 /*gated=*/false),
                       event));

  tasks.start("notifications",
              periodic(25s, notification_scheduler(pass("notifications", work::run_notifications)), event));

  auto analyze = scheduler("run_analyze_scheduler", 6 * kHour, "ANALYZE ", "ANALYZE scheduler cycle failed unexpectedly",
                           pass("analyze", work::run_analyze));
  // Failures and refusals of this task are logged under the backup logger, not the general
  // background one.
  analyze.logger_name = "tavrio.backup";
  tasks.start("analyze", periodic(20s, std::move(analyze), event));

  // google_connected is asked once, 20 s after the start. An account connected later gets no
  // passes until the tasks are started again.
  tasks.start("gdrive", periodic(20s,
                                 scheduler("run_gdrive_backup_scheduler", kHour, "Drive backup ", "Drive backup pass failed",
                                           pass("gdrive", work::run_gdrive_backup)),
                                 event, google_connected));
}

std::vector<std::string> stop_background_tasks(TaskRegister& tasks, ShutdownEvent& event, Seconds grace) {
  // Must come before stop(): sleeping loops end at once and the stop probes turn true, which
  // leaves the grace period to passes already at work. It has to be the event the tasks were
  // started with.
  event.set();
  const auto still_running = tasks.stop(grace);
  if (still_running.empty()) {
    main_log()->info("All background tasks stopped cleanly.");
    return still_running;
  }
  std::string names;
  for (const auto& name : still_running) names += (names.empty() ? "" : ", ") + name;
  // By now the register has joined the task threads of these names too; what may still run is the
  // daemon thread of an abandoned pass.
  main_log()->warn(
      "Shutdown grace period ({:.1f}s) elapsed with background task(s) still in a worker thread: {}. Continuing "
      "shutdown without them.",
      grace.count(), names);
  return still_running;
}

}  // namespace tavrio
