#pragma once
// The notification loop's pass (the "notifications" background task): the approval expiry pass, every registered
// generator for every business, then the delivery of the due outbox events. The expiry pass, each generator run for
// one business and each delivery are short write transactions of their own, so the pass never holds SQLite's write
// lock for longer than one such step while the tills wait; a step that fails is logged and the rest runs on.

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "app/core/background/background.hpp"
#include "app/core/notifications/generator.hpp"
#include "app/core/notifications/outbox.hpp"

namespace tavrio::db {
class Engine;
class Session;
}  // namespace tavrio::db

namespace tavrio::notifications {

// The generators the modules registered, installed once by the assembly before serving, then only read.
void install_generators(Generators generators);
[[nodiscard]] std::shared_ptr<const Generators> installed_generators();

// Generator name → the events it wrote in the pass.
using GeneratorCounts = std::map<std::string, int, std::less<>>;

// Every generator, in the order of GENERATORS, for every business, each committing on its own; a name with
// nothing registered is skipped. A generator that fails for one business has its events for that business rolled
// back and logged ("Notification generator {name} failed for business {id}"); the others run on. Stops early once
// `stop` answers true. The session must not be inside a transaction.
GeneratorCounts run_all(db::Session& db, const Generators& generators, std::chrono::year_month_day today,
                        const StopCheck& stop = {});

struct CycleResult {
  GeneratorCounts generated;
  DeliveryCounts deliveries;
};

// One pass on a session of its own: the overdue approval requests escalated or expired (one transaction), the
// generators for the business's today, then at most DELIVERIES_PER_PASS due events delivered, those the first two
// steps just wrote among them.
CycleResult run_cycle(db::Engine& engine, const Generators& generators, const StopCheck& stop = {});

}  // namespace tavrio::notifications
