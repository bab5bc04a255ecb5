/*
 * Connects the background tasks to the subsystems that do their work. Some entry points pass the
 * call on; the others log a debug line and return, which a scheduler treats as a pass that ran.
 * Nothing is caught here, so exceptions reach the calling task and are logged there.
 */
#include "app/core/background/background_work.hpp"

#include "app/base/log.hpp"
#include "app/core/maintenance/backup.hpp"
#include "app/core/notifications/loop.hpp"
#include "app/core/reports/reports.hpp"
#include "app/db/session.hpp"
#include "app/updater/state.hpp"

namespace tavrio::background_work {

namespace {

void nothing_to_do(const char* what) {
  log::get("tavrio.background")->debug("{}: nothing to do in this build", what);
}

}  // namespace

void seed_report_catalogue(db::Engine& engine) {
  db::Session session(engine);
  seed_reports(session);
}
void run_efris_worker(db::Engine&, const StopCheck&) { nothing_to_do("EFRIS queue"); }
void run_insight_rules(db::Engine&, const StopCheck&) { nothing_to_do("AI insights"); }
void run_update_check(db::Engine&, const StopCheck&) { nothing_to_do("Update check"); }
bool update_check_at_startup_only() { return updater::check_at_startup_only(); }
void run_leave_accrual(db::Engine&, const StopCheck&) { nothing_to_do("Leave accrual"); }
void run_local_backup_schedule(db::Engine&, const StopCheck&) { nothing_to_do("Scheduled backup"); }
void run_notifications(db::Engine& engine, const StopCheck& stop) {
  (void)notifications::run_cycle(engine, *notifications::installed_generators(), stop);
}
// The stop probe is not passed on, so a shutdown does not interrupt ANALYZE; the task can only
// abandon it.
void run_analyze(db::Engine& engine, const StopCheck&) { backup::run_analyze(engine); }
void run_gdrive_backup(db::Engine&, const StopCheck&) { nothing_to_do("Drive backup"); }
// False makes the "gdrive" task end before its first pass.
bool gdrive_is_connected() { return false; }

std::optional<std::vector<IntegrityCheckResult>> run_startup_check(db::Engine&, std::int64_t) {
  nothing_to_do("Startup data integrity check");
  // No value makes run_integrity_check skip its report.
  return std::nullopt;
}

void record_startup_check_result(const std::vector<IntegrityCheckResult>&) {}

}  // namespace tavrio::background_work
