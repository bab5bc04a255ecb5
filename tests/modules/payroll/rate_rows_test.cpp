// The rate rows as stored and read back: percentages as text with two decimals, dates as days, month lists as JSON,
// and stored text that is no list of months read as none.
#include "app/modules/payroll/rate_rows.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/db/rows.hpp"
#include "tests/modules/payroll/payroll_fixture.hpp"

namespace tavrio::payroll {
namespace {

// Writes rate rows through the payroll insert functions and checks both sides of the trip: the raw
// column text that lands in SQLite and the struct that comes back, either from the insert itself
// or from a separate select. The database tests run inside the fixture's open write transaction.
// The month list cases call the JSON conversion directly and need no database, so they stand
// outside the fixture.
class RateRows : public PayrollFixture {};

TEST_F(RateRows, APayeBandIsStoredWithItsRateToTwoDecimalsAndReadBackAsGiven) {
  PayeBracket band;
  band.business_id = kShop;
  band.residency = "non_resident";
  band.lower_bound = 335'000;
  band.upper_bound = 410'000;
  band.rate = Decimal::parse("20").value();
  band.fixed_amount = 33'500;
  band.effective_from = day("2026-07-01");
  band.description = "band two";
  const auto stored = insert_paye_bracket(db(), band, officer_.id);
  // The rate went in as "20", so comparing column text rather than a Decimal is what pins the two
  // stored decimals.
  EXPECT_EQ(db().scalar_text("SELECT rate FROM paye_brackets WHERE id = ?", stored.id), "20.00");
  EXPECT_EQ(db().scalar_text("SELECT effective_from FROM paye_brackets WHERE id = ?", stored.id), "2026-07-01");
  EXPECT_EQ(db().scalar_int64("SELECT created_by FROM paye_brackets WHERE id = ?", stored.id), officer_.id);

  const auto read = db::only_row(
      db::rows_of<PayeBracket>(db(), paye_bracket_from, std::string(PAYE_BRACKET_SELECT) + " WHERE id = ?", stored.id),
      "the band");
  EXPECT_EQ(read.residency, "non_resident");
  EXPECT_EQ(read.lower_bound, 335'000);
  EXPECT_EQ(read.upper_bound, 410'000);
  EXPECT_EQ(read.rate.to_fixed(2), "20.00");
  EXPECT_EQ(read.fixed_amount, 33'500);
  EXPECT_EQ(read.effective_from, day("2026-07-01"));
  EXPECT_EQ(read.effective_to, std::nullopt);
  EXPECT_EQ(read.rate_set_id, std::nullopt) << "a row of no set";
  EXPECT_EQ(read.description, "band two");
}

TEST_F(RateRows, AnNssfRateKeepsBothSharesAndAnEmptyCeiling) {
  NssfRate rate;
  rate.business_id = kShop;
  rate.employee_rate = Decimal::parse("5").value();
  rate.employer_rate = Decimal::parse("10.5").value();
  rate.effective_from = day("2012-07-01");
  rate.effective_to = day("2026-06-30");
  // The creator is optional: this row is inserted with no user.
  const auto stored = insert_nssf_rate(db(), rate, std::nullopt);
  // Joining the columns checks both shares at once: 5 becomes "5.00" and 10.5 becomes "10.50".
  EXPECT_EQ(db().scalar_text("SELECT employee_rate || ' ' || employer_rate FROM nssf_rates WHERE id = ?", stored.id),
            "5.00 10.50");
  EXPECT_EQ(stored.employer_rate, Decimal::parse("10.5").value());
  EXPECT_EQ(stored.ceiling, std::nullopt);
  EXPECT_EQ(stored.effective_to, day("2026-06-30"));
}

TEST_F(RateRows, AnLstBandKeepsItsMonthsAsAJsonList) {
  LstBand band;
  band.business_id = kShop;
  band.district = "Kampala";
  band.income_lower_bound = 100'001;
  band.income_upper_bound = 200'000;
  band.annual_amount = 5'000;
  band.deduction_months = {7, 8, 9, 10};
  const auto stored = insert_lst_band(db(), band, officer_.id);
  // This is a text comparison, so the space after each comma is part of the expected format.
  EXPECT_EQ(db().scalar_text("SELECT deduction_months FROM lst_bands WHERE id = ?", stored.id), "[7, 8, 9, 10]");
  EXPECT_EQ(stored.deduction_months, (std::vector<unsigned>{7, 8, 9, 10}));
  EXPECT_EQ(stored.district, "Kampala");
  EXPECT_EQ(stored.effective_from, std::nullopt);
}

TEST(MonthLists, StoredTextThatIsNoListOfMonthsReadsAsNone) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<unsigned> months;
  };
  // Order is kept, so "[12,1]" reads as 12 then 1. One bad entry discards the whole list: "[7,
  // 13]" gives no months rather than 7. A fraction or a quoted number is bad too.
  const std::vector<Case> cases = {
      {"[7, 8, 9, 10]", {7, 8, 9, 10}},
      {"[12,1]", {12, 1}},
      {"[]", {}},
      {std::nullopt, {}},
      {"", {}},
      {"not json", {}},
      {"{\"month\": 7}", {}},
      {"[7, 13]", {}},
      {"[0]", {}},
      {"[-1]", {}},
      {"[7.5]", {}},
      {"[\"7\"]", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(months_from_json(c.stored), c.months) << c.stored.value_or("(null)");
  }
  // An empty list is written as "[]", not as NULL or empty text.
  EXPECT_EQ(months_json({}), "[]");
  EXPECT_EQ(months_json({7}), "[7]");
}

}  // namespace
}  // namespace tavrio::payroll
