/*
 * Turns the viewer's text filters into query parameters and reads back the audit rows of one
 * business, along with the table names and users found there. Each filter is parsed while the
 * query's arguments are built, so a malformed one throws before the query runs. An empty filter
 * becomes an empty optional, bound as NULL, which switches its condition off. Audit rows belong to
 * a business only through their user, hence the join on users.
 */
#include "app/core/audit/audit_log.hpp"

#include <charconv>
#include <chrono>
#include <stdexcept>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

// A bound of NULL leaves its condition out.
constexpr const char* kFilteredRows =
    "SELECT a.id, a.table_name, a.record_id, a.action, a.changes, a.user_id, a.created_at "
    "FROM audit_log a JOIN users u ON u.id = a.user_id "
    "WHERE u.business_id = ?1 AND (?2 IS NULL OR a.user_id = ?2) AND (?3 IS NULL OR a.table_name = ?3) "
    "AND (?4 IS NULL OR a.action = ?4) AND (?5 IS NULL OR a.created_at >= ?5) AND (?6 IS NULL OR a.created_at < ?6) "
    "ORDER BY a.created_at DESC, a.id DESC LIMIT ?7";

// Without this an empty text would be compared as a value and match only rows whose column is
// empty.
std::optional<std::string> given(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional(text);
}

std::optional<std::int64_t> whole_number_filter(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Both tests are needed: `error` reports text with no leading number or a value too large for 64
  // bits, while `stop` catches trailing characters, as in "12a", where parsing succeeds with 12.
  if (error != std::errc() || stop != end) throw std::invalid_argument("user_id is not a whole number: " + text);
  return value;
}

// The stored form of an instant: whole seconds as the database clock writes them, else with the fraction,
// so that text comparison orders a bound and the rows as the instants they are.
std::string comparable(UtcTime instant) {
  const bool whole_second = std::chrono::floor<std::chrono::seconds>(instant) == instant;
  return whole_second ? format_utc_seconds(instant) : format_utc(instant);
}

// "YYYY-MM-DD HH:MM[:SS]" read on the business's clock, as the page shows the rows.
std::optional<UtcTime> parse_date_and_time(std::string text) {
  if (text.size() == 16) text += ":00";  // "YYYY-MM-DD HH:MM", as a date-and-time field sends it
  const auto reading = parse_iso(text);
  if (!reading) return std::nullopt;
  const auto midnight = std::chrono::floor<std::chrono::days>(*reading);
  const std::chrono::year_month_day day{midnight};
  return day_bounds_utc(day).first + (*reading - midnight);
}

std::optional<std::string> lower_bound_filter(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // A plain date is tried first and stands for the start of that day on the business's clock,
  // converted to UTC.
  if (const auto day = parse_date(text)) return comparable(day_bounds_utc(*day).first);
  if (const auto instant = parse_date_and_time(text)) return comparable(*instant);
  throw std::invalid_argument("date_from is not an ISO date or date and time: " + text);
}

std::optional<std::string> upper_bound_filter(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const auto day = parse_date(text);
  if (!day) throw std::invalid_argument("date_to is not an ISO date: " + text);
  // The second bound is the start of the following day, and the query compares with "<", so the
  // whole named day is included. For a business two hours ahead of UTC, 10 March ends at 22:00 UTC
  // on 10 March.
  return comparable(day_bounds_utc(*day).second);
}

}  // namespace

std::vector<AuditLogRow> audit_log_rows(db::Session& db, std::int64_t business_id, const AuditLogFilters& filters) {
  // The argument order must match ?1 to ?7 in kFilteredRows. The business condition always
  // applies, so the id of another business's user finds no rows.
  auto q = db.query(kFilteredRows, business_id, whole_number_filter(filters.user_id), given(filters.table_name),
                    given(filters.action), lower_bound_filter(filters.date_from), upper_bound_filter(filters.date_to),
                    static_cast<std::int64_t>(AUDIT_LOG_ROW_LIMIT));
  std::vector<AuditLogRow> rows;
  while (q.next()) {
    // The values follow both the SELECT's column order and the member order of AuditLogRow.
    rows.push_back({q.int64(0), q.text(1), q.int64(2), q.text(3), q.optional_text(4), q.int64(5), q.text(6)});
  }
  return rows;
}

// Uses the same join as the row query but no row limit, so it can name tables whose rows are older
// than those the viewer lists.
std::vector<std::string> audited_tables(db::Session& db, std::int64_t business_id) {
  auto q = db.query(
      "SELECT DISTINCT a.table_name FROM audit_log a JOIN users u ON u.id = a.user_id WHERE u.business_id = ? "
      "ORDER BY a.table_name",
      business_id);
  std::vector<std::string> tables;
  while (q.next()) tables.push_back(q.text(0));
  return tables;
}

std::vector<BusinessUser> business_users(db::Session& db, std::int64_t business_id) {
  auto q = db.query("SELECT id, first_name, last_name, username FROM users WHERE business_id = ? ORDER BY id",
                    business_id);
  std::vector<BusinessUser> users;
  while (q.next()) users.push_back({q.int64(0), q.text(1), q.text(2), q.text(3)});
  return users;
}

}  // namespace tavrio
