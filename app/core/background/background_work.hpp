#pragma once
// The entry points the background tasks call, one per subsystem's work. Each takes the engine (a pass
// opens its own session) and the stop probe. Until its subsystem exists, an entry point logs at debug that
// it has nothing to do.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/background/background.hpp"
#include "app/db/engine.hpp"

namespace tavrio::background_work {

// The report catalogue (start-up itself writes the permission catalogue before the first answer).
void seed_report_catalogue(db::Engine& engine);
void run_efris_worker(db::Engine& engine, const StopCheck& stop);
void run_insight_rules(db::Engine& engine, const StopCheck& stop);
void run_update_check(db::Engine& engine, const StopCheck& stop);
// Whether the owner chose to look for updates only at start-up.
[[nodiscard]] bool update_check_at_startup_only();
void run_leave_accrual(db::Engine& engine, const StopCheck& stop);
void run_local_backup_schedule(db::Engine& engine, const StopCheck& stop);
void run_notifications(db::Engine& engine, const StopCheck& stop);
void run_analyze(db::Engine& engine, const StopCheck& stop);
void run_gdrive_backup(db::Engine& engine, const StopCheck& stop);
// Whether a Google account is connected on this machine.
[[nodiscard]] bool gdrive_is_connected();

// One check of the start-up integrity run.
struct IntegrityCheckResult {
  std::string name;
  bool passed = true;
  std::optional<std::string> error;
};
// The start-up data-integrity check of a business; nothing when it has nothing to report.
[[nodiscard]] std::optional<std::vector<IntegrityCheckResult>> run_startup_check(db::Engine& engine,
                                                                                 std::int64_t business_id);
// Hands the results to the page shell's start-up warning.
void record_startup_check_result(const std::vector<IntegrityCheckResult>& results);

}  // namespace tavrio::background_work
