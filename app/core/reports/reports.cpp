/*
 * Holds the installed reports in memory, runs them by key and copies their definitions into the
 * database. Installing swaps a shared pointer under a mutex, and readers take their own copy of
 * that pointer and then work without the lock. Seeding compares the installed list with the stored
 * keys and inserts what is absent.
 */
#include "app/core/reports/reports.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/db/session.hpp"

namespace tavrio {

namespace {

using Registry = std::vector<ReportSpec>;

// Starts as an empty list, so readers before the first install find no reports instead of a null
// pointer. Call it only with registry_mutex() held, as it hands out the shared pointer itself.
std::shared_ptr<const Registry>& installed_registry() {
  static auto registry = std::make_shared<const Registry>();
  return registry;
}

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The copied pointer keeps its list alive, so a reader can finish with the old reports while
// install_reports puts new ones in place.
std::shared_ptr<const Registry> registry() {
  const std::lock_guard lock(registry_mutex());
  return installed_registry();
}

constexpr std::string_view kSeededKeys = "SELECT report_key FROM report_definitions";
constexpr std::string_view kInsertDefinition =
    "INSERT INTO report_definitions (report_key, name, module, description, required_permission) "
    "VALUES (?, ?, ?, ?, ?)";

}  // namespace

UnknownReport::UnknownReport(std::string_view key) : std::out_of_range("unknown report_key: " + std::string(key)) {}

void install_reports(std::vector<ReportSpec> reports) {
  // The new list is built before the lock is taken, which leaves only the pointer swap inside it.
  auto installed = std::make_shared<const Registry>(std::move(reports));
  const std::lock_guard lock(registry_mutex());
  installed_registry() = std::move(installed);
}

ReportSpec get_report(std::string_view key) {
  const auto reports = registry();
  const auto found = std::ranges::find(*reports, key, &ReportSpec::key);
  if (found == reports->end()) throw UnknownReport(key);
  return *found;
}

std::vector<ReportSpec> all_reports() { return *registry(); }

std::shared_ptr<const std::vector<ReportSpec>> installed_reports() { return registry(); }

ReportResult run_report(db::Session& db, std::int64_t business_id, std::string_view key,
                        const ReportParameters& parameters) {
  return get_report(key).run(db, business_id, parameters);
}

void seed_reports(db::Session& db) {
  // The transaction opens before the stored keys are read, so the reading and the inserts that
  // depend on it belong to one unit.
  db.begin(db::TxMode::Write);
  std::set<std::string, std::less<>> seeded;
  auto row = db.query(kSeededKeys);
  while (row.next()) seeded.insert(row.text(0));
  for (const auto& report : *registry()) {
    if (seeded.contains(report.key)) continue;
    db.execute(kInsertDefinition, report.key, report.name, report.module, report.description,
               report.required_permission);
  }
  db.commit();
}

}  // namespace tavrio
