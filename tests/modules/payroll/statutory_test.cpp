// The statutory arithmetic on the published schedules: PAYE band by band and rounded once, each NSSF share on its
// own, the LST instalment of the first band holding the base.
#include "app/modules/payroll/statutory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrio::payroll {
namespace {

// The rate is a percentage written as text, so "20.00" means a fifth of the amount inside the
// band. An upper bound of nullopt leaves the band open at the top, and the fixed amount stays zero
// unless a test gives one.
PayeBracket paye_band(Money lower, std::optional<Money> upper, const std::string& rate, Money fixed_amount = 0) {
  PayeBracket band;
  band.lower_bound = lower;
  band.upper_bound = upper;
  band.rate = Decimal::parse(rate).value();
  band.fixed_amount = fixed_amount;
  return band;
}

// The monthly schedules in force from 1 July 2026 and up to 30 June 2026.
const std::vector<PayeBracket>& resident_from_july_2026() {
  // Each band starts at the very figure where the one before ends, because the tax falls on the
  // part of the base above the lower bound. A base of 400,000 has 65,000 in the second band, and
  // 20% of that is 13,000.
  static const std::vector<PayeBracket> bands = {
      paye_band(0, 335'000, "0.00"), paye_band(335'000, 410'000, "20.00"), paye_band(410'000, 485'000, "25.00"),
      paye_band(485'000, 10'000'000, "30.00"), paye_band(10'000'000, std::nullopt, "40.00")};
  return bands;
}

// The free band ends lower here, at 235,000, so a base of 335,000 already pays 10% of 100,000,
// which is 10,000, where the later schedule takes nothing.
const std::vector<PayeBracket>& resident_to_june_2026() {
  static const std::vector<PayeBracket> bands = {
      paye_band(0, 235'000, "0.00"), paye_band(235'000, 335'000, "10.00"), paye_band(335'000, 410'000, "20.00"),
      paye_band(410'000, 10'000'000, "30.00"), paye_band(10'000'000, std::nullopt, "40.00")};
  return bands;
}

// There is no free band, so tax runs from the first shilling: 335,000 gives 33,500, and the next
// 75,000 at 20% adds 15,000 to make 48,500 at 410,000.
const std::vector<PayeBracket>& non_resident() {
  static const std::vector<PayeBracket> bands = {paye_band(0, 335'000, "10.00"), paye_band(335'000, 410'000, "20.00"),
                                                 paye_band(410'000, 10'000'000, "30.00"),
                                                 paye_band(10'000'000, std::nullopt, "40.00")};
  return bands;
}

// Both rates are percentages as text. The ceiling limits the gross that both shares are worked out
// on, not the shares themselves, and nullopt means the whole gross counts.
NssfRate nssf(const std::string& employee, const std::string& employer, std::optional<Money> ceiling = std::nullopt) {
  NssfRate rate;
  rate.employee_rate = Decimal::parse(employee).value();
  rate.employer_rate = Decimal::parse(employer).value();
  rate.ceiling = ceiling;
  return rate;
}

// The annual amount is split evenly over the months listed, so the default of four months makes
// each instalment a quarter of it. A month outside the list takes nothing.
LstBand lst_band(Money lower, std::optional<Money> upper, Money annual, std::vector<unsigned> months = {7, 8, 9, 10}) {
  LstBand band;
  band.income_lower_bound = lower;
  band.income_upper_bound = upper;
  band.annual_amount = annual;
  band.deduction_months = std::move(months);
  return band;
}

// The salaried bands on monthly take-home pay, collected July to October.
const std::vector<LstBand>& salaried_lst() {
  // Both bounds belong to the band, so each band starts one shilling above the end of the one
  // before, unlike the PAYE bands, which share their boundary. 200,000 is still in the first band
  // and 200,001 is in the second.
  static const std::vector<LstBand> bands = {
      lst_band(100'001, 200'000, 5'000),    lst_band(200'001, 300'000, 10'000),
      lst_band(300'001, 400'000, 20'000),   lst_band(400'001, 500'000, 30'000),
      lst_band(500'001, 600'000, 40'000),   lst_band(600'001, 700'000, 60'000),
      lst_band(700'001, 800'000, 70'000),   lst_band(800'001, 900'000, 80'000),
      lst_band(900'001, 1'000'000, 90'000), lst_band(1'000'001, std::nullopt, 100'000)};
  return bands;
}

// July and October are the first and last months of the default list, and November is the first
// month after it.
constexpr unsigned kJuly = 7;
constexpr unsigned kAugust = 8;
constexpr unsigned kOctober = 10;
constexpr unsigned kNovember = 11;

TEST(StatutoryArithmetic, ThePublishedSchedulesGiveTheFiguresTheAuthoritiesPrint) {
  // The odd gross puts the employee's share on a half: 5% of 210,010 is 10,500.5, which rounds up
  // to 10,501. With the ceiling, 600,000 counts as 100,000, giving 5,000 and 10,000.
  const NssfShares uncapped = calculate_nssf(210'010, nssf("5.00", "10.00"));
  const NssfShares capped = calculate_nssf(600'000, nssf("5.00", "10.00", 100'000));
  // The results are computed while the table is built, so the loop below only compares, and the
  // text tells which row failed.
  struct Case {
    const char* what;
    Money got;
    Money expected;
  };
  // The bases sit on and beside the band edges, where a wrong comparison would show. The largest
  // crosses every band: 15,000 + 18,750 + 30% of 9,515,000 (2,854,500) + 40% of 2,000,000
  // (800,000) = 3,688,250.
  const std::vector<Case> cases = {
      {"resident from 1 Jul 2026, base 335,000", calculate_paye(335'000, resident_from_july_2026()), 0},
      {"resident from 1 Jul 2026, base 400,000", calculate_paye(400'000, resident_from_july_2026()), 13'000},
      {"resident from 1 Jul 2026, base 410,000", calculate_paye(410'000, resident_from_july_2026()), 15'000},
      {"resident from 1 Jul 2026, base 485,000", calculate_paye(485'000, resident_from_july_2026()), 33'750},
      {"resident from 1 Jul 2026, base 500,000", calculate_paye(500'000, resident_from_july_2026()), 38'250},
      {"resident from 1 Jul 2026, base 1,000,000", calculate_paye(1'000'000, resident_from_july_2026()), 188'250},
      {"resident from 1 Jul 2026, base 12,000,000", calculate_paye(12'000'000, resident_from_july_2026()), 3'688'250},
      {"non-resident, base 335,000", calculate_paye(335'000, non_resident()), 33'500},
      {"non-resident, base 410,000", calculate_paye(410'000, non_resident()), 48'500},
      {"non-resident, base 1,000,000", calculate_paye(1'000'000, non_resident()), 225'500},
      {"resident to 30 Jun 2026, base 335,000", calculate_paye(335'000, resident_to_june_2026()), 10'000},
      {"resident to 30 Jun 2026, base 410,000", calculate_paye(410'000, resident_to_june_2026()), 25'000},
      {"resident to 30 Jun 2026, base 235,005 (tax 0.5 rounds up)", calculate_paye(235'005, resident_to_june_2026()),
       1},
      {"resident to 30 Jun 2026, base 235,004 (tax 0.4 rounds down)", calculate_paye(235'004, resident_to_june_2026()),
       0},
      {"NSSF 5.00, no ceiling, gross 210,010: employee", uncapped.employee, 10'501},
      {"NSSF 10.00, no ceiling, gross 210,010: employer", uncapped.employer, 21'001},
      {"NSSF 5.00, ceiling 100,000, gross 600,000: employee", capped.employee, 5'000},
      {"NSSF 10.00, ceiling 100,000, gross 600,000: employer", capped.employer, 10'000},
      {"LST base 100,000 in July: no band", calculate_lst(100'000, salaried_lst(), kJuly), 0},
      {"LST base 100,001 in July", calculate_lst(100'001, salaried_lst(), kJuly), 1'250},
      {"LST base 200,000 in July", calculate_lst(200'000, salaried_lst(), kJuly), 1'250},
      {"LST base 200,001 in August", calculate_lst(200'001, salaried_lst(), kAugust), 2'500},
      {"LST base 1,000,001 in October", calculate_lst(1'000'001, salaried_lst(), kOctober), 25'000},
      {"LST base 50,000,000 in October", calculate_lst(50'000'000, salaried_lst(), kOctober), 25'000},
      {"LST base 100,001 in November", calculate_lst(100'001, salaried_lst(), kNovember), 0},
      {"LST base 50,000,000 in November", calculate_lst(50'000'000, salaried_lst(), kNovember), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// One payslip taken through the deductions in the order they depend on each other: the taxable
// base gives the PAYE, and the PAYE must be known before the LST base can be.
TEST(StatutoryArithmetic, AMonthOf600000AllTaxableGivesEachDeduction) {
  const std::vector<AllowanceLine> allowances = {{.amount = 100'000, .is_taxable = true}};
  const Money base = taxable_income(500'000, allowances);
  ASSERT_EQ(base, 600'000);
  // 15,000 from the 20% band, 18,750 from the 25% band and 30% of the remaining 115,000, which is
  // 34,500, make 68,250.
  const Money paye = calculate_paye(base, resident_from_july_2026());
  EXPECT_EQ(paye, 68'250);
  const NssfShares shares = calculate_nssf(600'000, nssf("5.00", "10.00"));
  EXPECT_EQ(shares.employee, 30'000);
  EXPECT_EQ(shares.employer, 60'000);
  // The LST base is the gross less PAYE only; the employee's NSSF is not taken off. 531,750 falls
  // in the band from 500,001 to 600,000, whose 40,000 a year gives 10,000 in each of four months.
  const Money lst_base = 600'000 - paye;
  EXPECT_EQ(lst_base, 531'750);
  EXPECT_EQ(calculate_lst(lst_base, salaried_lst(), kJuly), 10'000);
}

// The untaxed 50,000 stands between two taxable lines, so a sum that stopped at the first untaxed
// line would give 480,000 and fail. An empty list leaves the basic pay as it is.
TEST(StatutoryArithmetic, OnlyTaxableAllowancesReachThePayeBase) {
  const std::vector<AllowanceLine> allowances = {{.amount = 80'000, .is_taxable = true},
                                                 {.amount = 50'000, .is_taxable = false},
                                                 {.amount = 20'000, .is_taxable = true}};
  EXPECT_EQ(taxable_income(400'000, allowances), 500'000);
  EXPECT_EQ(taxable_income(400'000, {}), 400'000);
}

// Rounding per band can err in both directions, so one case would come out too high and the other
// too low if the bands were rounded before they are added.
TEST(StatutoryArithmetic, PayeRoundsTheExactSumOnceNotEachBand) {
  // Each band's share of a base of 10 is exactly 0.5: rounded per band it would be 1 + 1.
  const std::vector<PayeBracket> halves = {paye_band(0, 5, "10.00"), paye_band(5, std::nullopt, "10.00")};
  EXPECT_EQ(calculate_paye(10, halves), 1);
  // Two bands of 0.25 and one of 0.25 sum to 0.75: one shilling, where per-band rounding gives none.
  const std::vector<PayeBracket> quarters = {paye_band(0, 1, "25.00"), paye_band(1, 2, "25.00"),
                                             paye_band(2, std::nullopt, "25.00")};
  EXPECT_EQ(calculate_paye(3, quarters), 1);
}

// The fixed amount is added on top of the band's own percentage and is not the tax accumulated
// from the lower bands, so a table whose fixed amounts are running totals would be counted twice.
TEST(StatutoryArithmetic, AFixedAmountCountsOnceWhenItsBandIsReached) {
  const std::vector<PayeBracket> bands = {paye_band(0, 100'000, "0.00"), paye_band(100'000, 200'000, "10.00", 5'000),
                                          paye_band(200'000, std::nullopt, "20.00")};
  // A band is reached only when the base is above its lower bound, so 100,000 stays wholly in the
  // free band.
  EXPECT_EQ(calculate_paye(100'000, bands), 0) << "at its lower bound the band adds nothing, fixed amount included";
  EXPECT_EQ(calculate_paye(100'001, bands), 5'000) << "0.1 of tax plus the flat 5,000";
  // 10% of the 50,000 above the lower bound is 5,000, and the fixed 5,000 makes 10,000.
  EXPECT_EQ(calculate_paye(150'000, bands), 10'000);
  EXPECT_EQ(calculate_paye(300'000, bands), 35'000) << "10,000 + 5,000 once + 20,000, not a running total";
}

// The negative base goes against the schedule without a free band, since a free first band would
// give zero there whether or not negatives were handled.
TEST(StatutoryArithmetic, NoBaseOrNoBandsGivesNoPaye) {
  EXPECT_EQ(calculate_paye(0, resident_from_july_2026()), 0);
  EXPECT_EQ(calculate_paye(-500'000, non_resident()), 0);
  EXPECT_EQ(calculate_paye(12'000'000, {}), 0);
}

// Both shares stop at zero; a straight percentage would give -2,500 and -5,000.
TEST(StatutoryArithmetic, ANegativeGrossGivesNoNssf) {
  const NssfShares shares = calculate_nssf(-50'000, nssf("5.00", "10.00"));
  EXPECT_EQ(shares.employee, 0);
  EXPECT_EQ(shares.employer, 0);
}

TEST(StatutoryArithmetic, LstDividesTheAnnualAmountOnceByTheMonthsListed) {
  // 10,000 over three months is 3,333.33, rounded to 3,333, so three instalments come to 9,999 and
  // the missing shilling is not made up.
  EXPECT_EQ(calculate_lst(150'000, std::vector{lst_band(0, std::nullopt, 10'000, {7, 8, 9})}, kJuly), 3'333);
  EXPECT_EQ(calculate_lst(150'000, std::vector{lst_band(0, std::nullopt, 10'000, {7, 8, 9})}, kOctober), 0);
  // The divisor is the number of months listed, so an empty list must give zero and never reach a
  // division.
  EXPECT_EQ(calculate_lst(150'000, std::vector{lst_band(0, std::nullopt, 10'000, {})}, kJuly), 0)
      << "an empty month list holds no month";
  // The two bands overlap from 100,000 to 500,000, so the order of the list decides there. 200,000
  // takes 12,000 / 4 = 3,000 from the first, though the second holds it too, and 600,000 is held
  // by the second alone, giving 40,000 / 4 = 10,000.
  const std::vector<LstBand> overlapping = {lst_band(0, 500'000, 12'000, {7, 8, 9, 10}),
                                            lst_band(100'000, std::nullopt, 40'000, {7, 8, 9, 10})};
  EXPECT_EQ(calculate_lst(200'000, overlapping, kJuly), 3'000) << "the first band holding the base wins";
  EXPECT_EQ(calculate_lst(600'000, overlapping, kJuly), 10'000);
}

}  // namespace
}  // namespace tavrio::payroll
