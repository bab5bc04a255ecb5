#pragma once
// What a module needs to register a notification generator: its signature and the fixed list of names, in the
// order the notification loop runs them. A generator looks at one business's records and writes outbox events
// (notify_event) for what needs someone's attention, naming its recipients by permission or role, never by person.
// Every event's dedupe key carries a period (a day, an ISO week, a month), so running a generator on every pass
// adds nothing twice.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tavrio::db {
class Session;
}

namespace tavrio::notifications {

// Writes the business's events for its business date `today`, in the caller's transaction; answers how many it
// wrote (an event whose key was taken counts nothing).
// A class rather than an alias, so that the registrar's light header can name it without the calendar types.
struct Generator : std::function<int(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today)> {
  using function::function;
};
// Generator name → the generator a module registered under it.
using Generators = std::map<std::string, Generator, std::less<>>;

// The names a generator may be registered under, in the order the loop runs them.
inline constexpr std::array<std::string_view, 10> GENERATORS = {
    "low_stock",           "pending_approvals", "overdue_invoices", "payroll_deadlines", "failed_backups",
    "failed_integrations", "vehicle_expiries",  "asset_expiries",   "document_expiries", "unusual_variance"};

[[nodiscard]] inline bool is_generator_name(std::string_view name) {
  return std::ranges::find(GENERATORS, name) != GENERATORS.end();
}

}  // namespace tavrio::notifications
