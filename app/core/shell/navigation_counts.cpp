/*
 * Runs the installed counters one after another on the caller's SQLite connection, remembers each
 * user's result briefly, and writes the numbers into the rail's JSON. Both ways of counting go
 * through one pass, which takes a snapshot of the installed counters and sets a single deadline
 * for all of them; the remembering variant looks in the per-user store first and stores only whole
 * passes. The counters and the store are process-wide, each behind its own mutex, and neither
 * mutex is held while a query runs. Counters must be installed before the first pass, which
 * otherwise finds none and returns no counts.
 */
#include "app/core/shell/navigation_counts.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <sqlite3.h>

#include "app/base/clock.hpp"
#include "app/base/log.hpp"
#include "app/base/text.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kInstructionsBetweenDeadlineChecks = 1000;
// Floor for the time allowed: a zero or negative budget still gets 1 ms, while 0.2 s stays 200 ms.
constexpr std::chrono::milliseconds kShortestBudget{1};

const std::shared_ptr<log::Logger>& navigation_log() {
  static const auto logger = log::get("tavrio.navigation");
  return logger;
}

// While it lives, interrupts whatever statement runs on the connection once the deadline has passed.
class StatementDeadline {
 public:
  // SQLite keeps one progress handler per connection, so this replaces any earlier one. The
  // handler holds the address of this object, which is why copying is disabled.
  StatementDeadline(sqlite3* connection, SteadyClock::time_point deadline)
      : connection_(connection), deadline_(deadline) {
    sqlite3_progress_handler(connection_, kInstructionsBetweenDeadlineChecks, &StatementDeadline::on_progress, this);
  }
  // Without this removal, a later statement on the same connection would call back into a
  // destroyed object.
  ~StatementDeadline() { sqlite3_progress_handler(connection_, 0, nullptr, nullptr); }
  StatementDeadline(const StatementDeadline&) = delete;
  StatementDeadline& operator=(const StatementDeadline&) = delete;

  [[nodiscard]] bool passed() const { return SteadyClock::now() >= deadline_; }

 private:
  // A non-zero return makes SQLite abort the running statement with SQLITE_INTERRUPT; zero lets it
  // go on.
  static int on_progress(void* self) { return static_cast<const StatementDeadline*>(self)->passed() ? 1 : 0; }

  sqlite3* connection_;
  SteadyClock::time_point deadline_;
};

// The counters the assembly installed; read by every page, replaced only before serving.
std::shared_ptr<const CountRunners>& installed_runners() {
  static auto runners = std::make_shared<const CountRunners>();
  return runners;
}

std::mutex& runners_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Copies the pointer under the lock, so a pass keeps its own map alive and unchanged even if
// another one is installed meanwhile.
std::shared_ptr<const CountRunners> count_runners() {
  const std::lock_guard lock(runners_mutex());
  return installed_runners();
}

// With a cap of 999, counts of 600 and 500 give the group 1100 and "1100", since neither was cut
// off; 999 and 5 give 1004 and "999+". If one key is missing and the other counted 3, `count` is
// null but the label still reads "3".
void attach_to_group(nlohmann::json& group, const WatchCounts& counts, std::int64_t cap) {
  std::int64_t sum = 0;
  bool every_key_counted = true;
  bool reached_cap = false;
  bool danger = false;
  for (auto& section : group["sections"]) {
    for (auto& item : section["items"]) {
      std::int64_t count = 0;
      // On a mutable JSON object, operator[] adds a null for an absent key, so an item without a
      // watch key counts as 0 and does not make the group incomplete.
      if (const auto& key = item["watch_key"]; key.is_string()) {
        const auto counted = counts.find(key.get_ref<const std::string&>());
        if (counted == counts.end()) {
          every_key_counted = false;
        } else {
          count = counted->second;
        }
      }
      item["count"] = count > 0 ? nlohmann::json(count) : nlohmann::json(nullptr);
      item["count_label"] = count_label(count, cap);
      sum += count;
      reached_cap = reached_cap || count >= cap;
      danger = danger || (count > 0 && item.value("danger", false));
    }
  }
  group["count"] = sum > 0 && every_key_counted ? nlohmann::json(sum) : nlohmann::json(nullptr);
  group["count_label"] = reached_cap ? count_label(cap, cap) : std::to_string(sum);
  group["danger"] = danger;
}

// `open` must be the index of an opening parenthesis. In "COUNT(f(x))" with `open` 5 the depth
// goes 1, 2, 1, 0 and the result is 10; unbalanced text gives npos.
std::size_t closing_parenthesis(std::string_view text, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// A pass walks this array, not the requested set, so a key missing here is never counted even if a
// counter is installed for it.
const std::array<std::string_view, 15> WATCH_COUNT_ORDER = {
    "document_approvals",
    "needs_my_approval",
    "vehicle_documents_expiring",
    "period_still_open",
    "payroll_run_awaiting_approval",
    "leave_to_approve",
    "contracts_expiring",
    "maintenance_due",
    "bank_items_not_matched",
    "timesheets_to_approve",
    "purchase_orders_to_approve",
    "quotations_awaiting_approval",
    "overdue_accounts",
    "low_stock",
    "supplier_bills_to_match",
};

void install_count_runners(CountRunners runners) {
  auto installed = std::make_shared<const CountRunners>(std::move(runners));
  const std::lock_guard lock(runners_mutex());
  installed_runners() = std::move(installed);
}

std::string count_label(std::int64_t count, std::int64_t cap) {
  return count >= cap ? std::to_string(cap) + "+" : std::to_string(count);
}

// Moves the selection into a subquery so that LIMIT stops the scan: "SELECT COUNT(*) FROM t WHERE
// a = ?" with cap 999 becomes "SELECT COUNT(*) FROM (SELECT 1 FROM t WHERE a = ? LIMIT 999)". The
// rest of the text is kept as it is, so placeholders stay in order; it must not end in a semicolon
// or a LIMIT of its own.
std::string bounded_count_sql(std::string_view count_sql, std::int64_t cap) {
  constexpr std::string_view kHead = "COUNT(";
  const auto head = count_sql.find(kHead);
  // The head ends with the parenthesis, so a head at 7 puts it at 7 + 6 - 1 = 12. npos is passed
  // on rather than added to, which would wrap round.
  const auto open = head == std::string_view::npos ? head : head + kHead.size() - 1;
  const auto close = open == std::string_view::npos ? open : closing_parenthesis(count_sql, open);
  if (close == std::string_view::npos) {
    throw std::logic_error("a navigation count needs a COUNT head: " + std::string(count_sql));
  }
  const auto argument = trim(count_sql.substr(open + 1, close - open - 1), " ");
  // COUNT of a plain column skips nulls, while the outer COUNT(*) counts each row of the subquery,
  // so that form is refused.
  if (argument != "*" && !argument.starts_with("DISTINCT ")) {
    throw std::logic_error("a navigation count counts rows or distinct values: " + std::string(count_sql));
  }
  const std::string_view selection = argument == "*" ? std::string_view("1") : argument;
  return "SELECT COUNT(*) FROM (" + std::string(count_sql.substr(0, head)) + std::string(selection) +
         std::string(count_sql.substr(close + 1)) + " LIMIT " + std::to_string(cap) + ")";
}

namespace {

// The counts of one pass, and whether it counted every key it has a counter for.
struct CountPass {
  WatchCounts counts;
  bool whole = true;
};

CountPass count_pass(db::Session& db, const WatchCountScope& scope,
                     const std::set<std::string, std::less<>>& watch_keys, std::chrono::duration<double> budget,
                     std::int64_t cap) {
  CountPass pass;
  auto& counts = pass.counts;
  if (watch_keys.empty()) return pass;
  const auto allowed = std::max(std::chrono::duration_cast<SteadyClock::duration>(budget),
                                std::chrono::duration_cast<SteadyClock::duration>(kShortestBudget));
  const auto runners = count_runners();
  // Lives until the function returns, so it covers all the counters together: time used by one is
  // lost to those after it.
  const StatementDeadline deadline(db.raw().getHandle(), SteadyClock::now() + allowed);
  try {
    for (const auto key : WATCH_COUNT_ORDER) {
      if (!watch_keys.contains(key)) continue;
      const auto runner = runners->find(key);
      if (runner == runners->end()) continue;
      // The progress handler runs only inside statements, and a short one may end before its first
      // check, so the time is also checked between counters.
      if (deadline.passed()) {
        pass.whole = false;
        break;
      }
      counts.emplace(key, runner->second(db, scope, cap));
    }
  } catch (const std::exception& error) {
    // A counter that throws ends the pass: counts already stored stay, and its own key and the
    // later ones remain absent.
    pass.whole = false;
    navigation_log()->warn("Navigation counts omitted after {}: {}", log::exception_type_name(std::current_exception()),
                           error.what());
  }
  return pass;
}

// One user's counts as last counted, and what they were counted for.
struct KeptCounts {
  std::uint64_t data_generation = 0;
  WatchCountScope scope;
  std::set<std::string, std::less<>> watch_keys;
  UtcTime counted_at;
  WatchCounts counts;

  // The user id is not compared because the store is keyed by it. Counts made at 10:00:00 answer
  // up to, but not at, 10:00:05; a clock set back before `counted_at` also forces a new count.
  [[nodiscard]] bool answers(std::uint64_t generation, const WatchCountScope& other,
                             const std::set<std::string, std::less<>>& keys, UtcTime now) const {
    return data_generation == generation && scope.business_id == other.business_id &&
           scope.role_id == other.role_id && scope.branch_id == other.branch_id && watch_keys == keys &&
           now >= counted_at && now - counted_at < KEPT_COUNTS_LIFETIME;
  }
};

// Users whose counts are kept at most; beyond that every kept count goes.
constexpr std::size_t kMaxKeptUsers = 4096;

class KeptCountsByUser {
 public:
  // Returns a copy, so the caller reads it after the lock is released. An outdated entry is left
  // in place until it is replaced, forgotten or cleared.
  std::optional<WatchCounts> find(std::int64_t user_id, std::uint64_t generation, const WatchCountScope& scope,
                                  const std::set<std::string, std::less<>>& keys, UtcTime now) {
    const std::lock_guard lock(mutex_);
    const auto kept = by_user_.find(user_id);
    if (kept == by_user_.end() || !kept->second.answers(generation, scope, keys, now)) return std::nullopt;
    return kept->second.counts;
  }
  void keep(std::int64_t user_id, KeptCounts counts) {
    const std::lock_guard lock(mutex_);
    // Bounds the memory without tracking age: at 4096 users the whole map is emptied, at the cost
    // of one new count per user.
    if (by_user_.size() >= kMaxKeptUsers) by_user_.clear();
    by_user_.insert_or_assign(user_id, std::move(counts));
  }
  void forget(std::int64_t user_id) {
    const std::lock_guard lock(mutex_);
    by_user_.erase(user_id);
  }

 private:
  std::mutex mutex_;
  std::map<std::int64_t, KeptCounts> by_user_;
};

KeptCountsByUser& kept_counts() {
  static KeptCountsByUser kept;
  return kept;
}

}  // namespace

WatchCounts watch_counts(db::Session& db, const WatchCountScope& scope,
                         const std::set<std::string, std::less<>>& watch_keys, std::chrono::duration<double> budget,
                         std::int64_t cap) {
  return count_pass(db, scope, watch_keys, budget, cap).counts;
}

WatchCounts recent_watch_counts(db::Session& db, const WatchCountScope& scope,
                                const std::set<std::string, std::less<>>& watch_keys) {
  // The generation and the time are read before counting. If the data changes during the pass, the
  // kept entry carries the older generation and will not match the next lookup.
  const auto generation = db.engine().generation();
  const auto now = utc_now();
  if (auto kept = kept_counts().find(scope.user_id, generation, scope, watch_keys, now)) return std::move(*kept);
  auto pass = count_pass(db, scope, watch_keys, std::chrono::duration<double>(NAVIGATION_COUNT_BUDGET_SECONDS),
                         WATCH_COUNT_CAP);
  // The counts are copied into the store here, because the pass's own map is moved out to the
  // caller below.
  if (pass.whole) kept_counts().keep(scope.user_id, {generation, scope, watch_keys, now, pass.counts});
  return std::move(pass.counts);
}

void forget_watch_counts(std::int64_t user_id) { kept_counts().forget(user_id); }

void attach_watch_counts(nlohmann::json& rail_groups, const WatchCounts& counts, std::int64_t cap) {
  for (auto& group : rail_groups) attach_to_group(group, counts, cap);
}

// Groups must have `sections` and sections `items`, or `at` throws; a missing or null `watch_key`
// is skipped, and a key used by several items appears once.
std::set<std::string, std::less<>> rail_watch_keys(const nlohmann::json& rail_groups) {
  std::set<std::string, std::less<>> keys;
  for (const auto& group : rail_groups) {
    for (const auto& section : group.at("sections")) {
      for (const auto& item : section.at("items")) {
        if (const auto key = item.find("watch_key"); key != item.end() && key->is_string()) {
          keys.insert(key->get<std::string>());
        }
      }
    }
  }
  return keys;
}

}  // namespace tavrio
