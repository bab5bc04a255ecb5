/*
 * Runs one pass of the notification work on a single session: approval deadlines, then generators,
 * then outbox delivery. Each step opens and ends its own write transaction, and the catch blocks
 * here turn a failure into a log entry so that the next step starts outside any transaction. The
 * registered generators sit behind a mutex as a shared, immutable map that is replaced whole.
 */
#include "app/core/notifications/loop.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "app/base/clock.hpp"
#include "app/base/log.hpp"
#include "app/config.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/db/session.hpp"

namespace tavrio::notifications {

namespace {

const std::shared_ptr<log::Logger>& loop_log() {
  static const auto logger = log::get("tavrio.notifications");
  return logger;
}

// Starts as an empty map, so the pointer can be followed even before anything is installed.
std::shared_ptr<const Generators>& installed() {
  static auto generators = std::make_shared<const Generators>();
  return generators;
}

std::mutex& installed_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The ids are collected first so that the query is finished before the write transactions begin.
std::vector<std::int64_t> business_ids(db::Session& db) {
  std::vector<std::int64_t> ids;
  auto q = db.query("SELECT id FROM businesses ORDER BY id");
  while (q.next()) ids.push_back(q.int64(0));
  return ids;
}

// One generator for one business, in a write transaction of its own; a failure is rolled back and logged.
int run_for_business(db::Session& db, const std::string& name, const Generator& generator, std::int64_t business_id,
                     std::chrono::year_month_day today) {
  try {
    // Inside the try, so that a transaction that cannot be started is logged like a failing
    // generator.
    db.begin(db::TxMode::Write);
    const int written = generator(db, business_id, today);
    db.commit();
    return written;
  } catch (...) {
    // The exception is held before the rollback, so that its text is still at hand for the log.
    const auto error = std::current_exception();
    // Asked first because begin itself may have failed, leaving nothing to roll back.
    if (db.in_transaction()) db.rollback();
    loop_log()->error("Notification generator {} failed for business {}\n{}", name, business_id,
                      log::describe_exception(error));
    return 0;
  }
}

// The approval deadlines: every overdue request escalated or expired in one write transaction; a failure rolls the
// whole pass back and is logged, and the rest of the cycle runs on.
void expire_overdue_approvals(db::Session& db) {
  try {
    db.begin(db::TxMode::Write);
    (void)approvals::expire_pending(db);
    db.commit();
  } catch (...) {
    const auto error = std::current_exception();
    if (db.in_transaction()) db.rollback();
    loop_log()->error("Approval expiry pass failed\n{}", log::describe_exception(error));
  }
}

}  // namespace

void install_generators(Generators generators) {
  auto replacement = std::make_shared<const Generators>(std::move(generators));
  const std::lock_guard lock(installed_mutex());
  // Only the pointer changes: a pass holding the earlier map keeps it alive and finishes with it.
  installed() = std::move(replacement);
}

std::shared_ptr<const Generators> installed_generators() {
  const std::lock_guard lock(installed_mutex());
  return installed();
}

GeneratorCounts run_all(db::Session& db, const Generators& generators, std::chrono::year_month_day today,
                        const StopCheck& stop) {
  GeneratorCounts counts;
  const auto businesses = business_ids(db);
  // The fixed list sets the order, not the map, which sorts by name; a generator registered under
  // a name outside the list does not run.
  for (const auto name : GENERATORS) {
    const auto generator = generators.find(name);
    if (generator == generators.end()) continue;
    // The entry is made before the first run, so a generator that wrote nothing appears with 0.
    // With 3 events for one business and a failure for the next, it stays at 3.
    auto& written = counts[std::string(name)];
    for (const auto business_id : businesses) {
      // Asked between runs, so a run already started is finished and its events are counted.
      if (stop && stop()) return counts;
      written += run_for_business(db, generator->first, generator->second, business_id, today);
    }
  }
  return counts;
}

CycleResult run_cycle(db::Engine& engine, const Generators& generators, const StopCheck& stop) {
  db::Session session(engine);
  CycleResult result;
  expire_overdue_approvals(session);
  result.generated = run_all(session, generators, local_today(), stop);
  if (stop && stop()) return result;
  // The clock is read again here, after the generators, so that events they have just written are
  // not later than the time of delivery.
  result.deliveries = process_pending(session, utc_now(), DELIVERIES_PER_PASS, stop);
  return result;
}

}  // namespace tavrio::notifications
