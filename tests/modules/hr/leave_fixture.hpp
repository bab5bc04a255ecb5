#pragma once
// The HR fixture with what the attendance and leave tests set up and read: leave types, requests, payroll runs of
// the columns the lock reads, and the register and balances as short lines.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/attendance.hpp"
#include "app/modules/hr/leave.hpp"
#include "tests/modules/hr/hr_fixture.hpp"

namespace tavrio::hr {

class LeaveFixture : public HrFixture {
 public:
  using HrFixture::db;
  using HrFixture::hire;
  using HrFixture::minimal;

  [[nodiscard]] const User& officer() const { return officer_; }

  static Date day(const char* text) { return parse_date(text).value(); }

  std::int64_t leave_type(const std::string& name, std::optional<int> days_per_year, std::int64_t business_id = kShop) {
    db().execute("INSERT INTO leave_types (business_id, name, days_per_year) VALUES (?, ?, ?)", business_id, name,
                 days_per_year);
    return db().last_insert_rowid();
  }

  LeaveRequest request(const Employee& employee, std::int64_t type, const char* start, const char* end) {
    return request_leave(db(), employee.id, type, day(start), day(end), "family matters", officer_);
  }

  // A payroll run of the branch and month in the given status.
  void payroll_run(unsigned month, const std::string& status, std::int64_t branch_id = kHeadOffice) {
    db().execute("INSERT INTO payroll_runs (business_id, branch_id, period_month, period_year, status) "
                 "VALUES (1, ?, ?, 2026, ?)",
                 branch_id, month, status);
  }

  // The register as "date status" lines, with the clock-in and hours when there are any.
  std::vector<std::string> marks(const Employee& employee) {
    std::vector<std::string> lines;
    auto query = db().query(
        "SELECT date, status, clock_in, hours_worked FROM attendance WHERE employee_id = ? ORDER BY date", employee.id);
    while (query.next()) {
      auto line = fmt::format("{} {}", query.text(0), query.text(1));
      if (!query.is_null(2)) line += " in " + query.text(2);
      if (!query.is_null(3)) line += fmt::format(" {}h", query.real(3));
      lines.push_back(std::move(line));
    }
    return lines;
  }

  // The balances as "first name|type|year|entitled|taken|balance" lines, in row order.
  std::vector<std::string> balances() {
    std::vector<std::string> lines;
    auto query = db().query(
        "SELECT e.first_name, t.name, b.year, b.entitled, b.taken, b.balance FROM leave_balances b "
        "JOIN employees e ON e.id = b.employee_id JOIN leave_types t ON t.id = b.leave_type_id ORDER BY b.id");
    while (query.next()) {
      lines.push_back(fmt::format("{}|{}|{}|{:.2f}|{:.2f}|{:.2f}", query.text(0), query.text(1), query.int64(2),
                                  query.real(3), query.real(4), query.real(5)));
    }
    return lines;
  }

  // "ok", or the sentence of the refusal.
  static std::string outcome(const std::function<void()>& call) {
    try {
      call();
    } catch (const ValueError& refusal) {
      return refusal.what();
    }
    return "ok";
  }

  static std::string joined(const std::vector<std::string>& lines) { return fmt::format("{}", fmt::join(lines, ", ")); }

  // A clock reading of the business's zone on the day.
  static ClockTime at(const char* date, int hours, int minutes = 0) {
    return ClockTime{std::chrono::local_days{std::chrono::sys_days{day(date)}.time_since_epoch()} +
                     std::chrono::hours{hours} + std::chrono::minutes{minutes}};
  }
};

}  // namespace tavrio::hr
