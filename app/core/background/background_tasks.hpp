#pragma once
// The background tasks start-up starts, in their order, and their shutdown.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/background/background.hpp"
#include "app/core/background/task_pass.hpp"
#include "app/db/engine.hpp"

namespace tavrio {

// The task names in the order start-up creates them ("efris" only when EFRIS is switched on).
[[nodiscard]] std::vector<std::string> background_task_names(bool efris_enabled);

// Starts every task of the table on the register. `business_id` is the installation's business read by
// start-up (the integrity check runs only when there is one).
// Each pass holds the engine: a pass abandoned at shutdown may outlive everything else.
// `bodies` are the modules' work for tasks of the table (modules::TaskBody); a task without one runs the core's
// entry point.
void start_background_tasks(TaskRegister& tasks, const std::shared_ptr<ShutdownEvent>& event,
                            const std::shared_ptr<db::Engine>& engine, std::optional<std::int64_t> business_id,
                            const std::map<std::string, TaskPass, std::less<>>& bodies = {});

// The quiet-hours gate the periodic tasks ask: the saved quiet hours, and the note a refused pass logs.
[[nodiscard]] QuietGate quiet_hours_gate();

// The "notifications" task's loop: a pass every 600 s, each only while the quiet-hours gate allows background
// writes (a refused pass is skipped without a log line); a failed pass logs "Notification scheduler cycle failed".
[[nodiscard]] Scheduler notification_scheduler(std::function<void(const StopCheck&)> pass);

// The "efris" task's loop: a pass every 60 s while the quiet-hours gate allows background writes (a refused pass
// logs "EFRIS queue " and the gate's note at debug); a failed pass logs "EFRIS worker poll cycle failed".
[[nodiscard]] Scheduler efris_scheduler(std::function<void(const StopCheck&)> pass);

// The "leave_accrual" task's loop: a pass every 24 hours while the quiet-hours gate allows background writes; a
// refused pass logs "Leave accrual " and the gate's note and asks the gate again after one hour; a failed pass
// logs "Leave accrual pass failed".
[[nodiscard]] Scheduler leave_accrual_scheduler(std::function<void(const StopCheck&)> pass);

// Sets the event, waits for the tasks up to the grace period and logs how they ended. Returns the names
// of the tasks that were still running.
std::vector<std::string> stop_background_tasks(TaskRegister& tasks, ShutdownEvent& event, Seconds grace);

}  // namespace tavrio
