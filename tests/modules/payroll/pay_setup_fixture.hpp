#pragma once
// The HR fixture with what the pay set-up tests write and read: employees of an employment type, attendance marks,
// a statutory deduction type, and salary histories as short lines.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/base/clock.hpp"
#include "app/db/session.hpp"
#include "app/modules/payroll/pay_setup.hpp"
#include "tests/modules/hr/hr_fixture.hpp"

namespace tavrio::payroll {

using hr::kOtherShop;
using hr::kShop;

class PaySetupFixture : public hr::HrFixture {
 protected:
  static Date day(const char* text) { return parse_date(text).value(); }

  hr::Employee hire_as(const std::string& employment_type, const std::string& first_name = "Peter") {
    auto input = minimal(first_name);
    input.employment_type = employment_type;
    return hr::create_employee(db(), input, officer_);
  }

  hr::Employee hire_at_other_shop() {
    auto input = minimal("Musa");
    input.branch_id = hr::kOtherHeadOffice;
    return hr::create_employee(db(), input, other_officer_);
  }

  // The employee's day in the register, written as it stands (no register rule applies).
  void mark(const hr::Employee& employee, const char* date, const std::string& status) {
    db().execute("INSERT INTO attendance (employee_id, date, status) VALUES (?, ?, ?)", employee.id, date, status);
  }

  // A statutory deduction type of the business, as only an import writes one.
  std::int64_t statutory_deduction_type(const std::string& name, std::int64_t business_id = kShop) {
    db().execute("INSERT INTO deduction_types (business_id, name, is_statutory) VALUES (?, ?, 1)", business_id, name);
    return db().last_insert_rowid();
  }

  // The history as "from..to salary frequency" lines, the latest first; an open structure ends "..open".
  std::vector<std::string> history(const hr::Employee& employee) {
    std::vector<std::string> lines;
    for (const auto& structure : salary_structure_history(db(), employee.id)) {
      lines.push_back(fmt::format("{}..{} {} {}", format_date(structure.effective_from.value()),
                                  structure.effective_to ? format_date(*structure.effective_to) : "open",
                                  structure.basic_salary, structure.pay_frequency.value_or("?")));
    }
    return lines;
  }
};

}  // namespace tavrio::payroll
