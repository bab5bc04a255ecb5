// Which rates a payroll month uses and how a rate table is replaced: the rows in force on the month's last day, the
// LST schedule of the run's district, the guards that refuse missing, mixed, unverified and unapproved rates, and
// replacements that check what they are given before they close anything.
#include "app/modules/payroll/rates_in_force.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/db/session.hpp"
#include "app/modules/payroll/rate_rows.hpp"
#include "tests/modules/payroll/payroll_fixture.hpp"
#include "tests/support/refusal.hpp"

namespace tavrio::payroll {
namespace {

using std::chrono::August;
using std::chrono::February;
using std::chrono::January;
using std::chrono::July;
using std::chrono::June;
using testing::refusal_sentence;
using namespace std::chrono_literals;

// The text begins with a full stop because it is appended straight after the last set name in the
// refusal. Tests wrap it in std::string before joining, since std::string has no plus operator for
// a string_view before C++26.
constexpr std::string_view kApprovalSteps =
    ". Open Payroll > Rates, check each figure against the cited source, and record your approval. Nothing is "
    "calculated until someone has taken responsibility for the figures.";

// A source the approval accepts.
const RateSource kSourced{.legal_source = "Income Tax (Amendment) Act 2026"};

// A complete resident schedule whose top band carries the rate, so that each replacement is told apart.
std::vector<PayeBandInput> resident_schedule(const std::string& top_rate = "30.00") {
  // The first band ends at 335,000 and the second starts there with no upper bound, which
  // satisfies the rules for a resident list: start at 0, leave no gaps, stay open at the top. A
  // refusal in a test that uses this schedule therefore comes from something else, such as the
  // rate passed in.
  return {{.lower_bound = 0, .upper_bound = 335'000, .rate = "0"},
          {.lower_bound = 335'000, .upper_bound = std::nullopt, .rate = top_rate}};
}

// One band with no district of its own; the district is a separate argument of replace_lst_bands.
// Tests vary the annual amount and keep the lower bound and the four deduction months fixed.
std::vector<LstBandInput> lst_schedule(Money annual_amount) {
  return {{.income_lower_bound = 100'001, .annual_amount = annual_amount, .deduction_months = {7, 8, 9, 10}}};
}

// The helpers work on the business kShop, through the fixture's db() and with officer_ as the
// acting user. Tests use them to prepare districts, approvals and rows without a set, and to
// compare the rate tables before and after a refused change.
class RatesInForce : public PayrollFixture {
 protected:
  // Leaving the branch out gives a run for the business as a whole, so its LST district comes from
  // the business and no branch is consulted.
  static PayrollPeriod period(int year, unsigned month, std::optional<std::int64_t> branch = std::nullopt) {
    return {.business_id = kShop, .branch_id = branch, .year = year, .month = month};
  }
  static PayrollPeriod july_2026(std::optional<std::int64_t> branch = std::nullopt) { return period(2026, 7, branch); }

  // A table name cannot be bound as an SQL parameter, so it is joined into the statement and has
  // to be a literal chosen by the test. The district and the id are bound, and an empty district
  // clears the column.
  void set_district(const std::string& table, std::int64_t id, const std::optional<std::string>& district) {
    db().execute("UPDATE " + table + " SET district = ? WHERE id = ?", district, id);
  }

  // Verifies and approves the set, as the payroll officer does on the rates screen.
  void approve(std::int64_t set_id) {
    // value() throws when the business has no set with this id, so a wrong id stops the test here
    // instead of approving nothing.
    auto set = find_rate_set(db(), kShop, set_id).value();
    // A set made by a replacement starts as a draft and has to be verified first, while seeded
    // sets are already verified and skip this step. The result is assigned back to set so that
    // approve_set receives the verified state and not the stale draft.
    if (set.status == SET_DRAFT) set = verify_set(db(), set, officer_, std::string("checked"), std::nullopt);
    (void)approve_set(db(), set, officer_, std::nullopt, std::nullopt);
  }

  // What a refused change may not leave behind: the sets and every rate row with its end.
  std::string rate_tables_state() {
    // Builds one string from the ids and end dates of the sets and the three row tables, plus each
    // set's status. A new row, a removed row, a closed row or a changed status alters it; a
    // changed rate or amount on an existing row does not.
    std::string state;
    // Open rows have a NULL end, and joining NULL to text in SQL gives NULL, which group_concat
    // skips. Without ifnull the open rows would drop out of the snapshot, and they are the ones a
    // replacement closes.
    for (const auto* sql : {"SELECT group_concat(id || status || ifnull(effective_to, '-'), ';') FROM "
                            "statutory_rate_sets",
                            "SELECT group_concat(id || ifnull(effective_to, '-'), ';') FROM paye_brackets",
                            "SELECT group_concat(id || ifnull(effective_to, '-'), ';') FROM nssf_rates",
                            "SELECT group_concat(id || ifnull(effective_to, '-'), ';') FROM lst_bands"}) {
      // group_concat over an empty table yields NULL, hence the empty default. The bar keeps the
      // tables' parts apart, so text cannot shift from one table to the next unnoticed.
      state += db().scalar_text(sql).value_or("") + "|";
    }
    return state;
  }

  // A row without a set, as an older installation holds them.
  void add_legacy_rows(const std::string& description, const Date& from) {
    // rate_set_id and effective_to are left unset on all three rows, so they belong to no set and
    // stay open until a replacement closes them. The description matters: a row whose description
    // carries the UNVERIFIED marker blocks a run, while one with an ordinary description serves as
    // a plain open row.
    PayeBracket paye;
    paye.business_id = kShop;
    paye.rate = Decimal::parse("10").value();
    paye.effective_from = from;
    paye.description = description;
    (void)insert_paye_bracket(db(), paye, std::nullopt);
    NssfRate nssf;
    nssf.business_id = kShop;
    nssf.employee_rate = Decimal::parse("5").value();
    nssf.employer_rate = Decimal::parse("10").value();
    nssf.effective_from = from;
    nssf.description = description;
    (void)insert_nssf_rate(db(), nssf, std::nullopt);
    LstBand lst;
    lst.business_id = kShop;
    lst.annual_amount = 10'000;
    lst.deduction_months = {7, 8, 9, 10};
    lst.effective_from = from;
    lst.description = description;
    (void)insert_lst_band(db(), lst, std::nullopt);
  }
};

// A run looks rates up once, on the last day of the month. Rows starting on 15 July are in force
// on 31 July, so they apply to the whole July run and nothing is split by days.
TEST_F(RatesInForce, ASetFromTheMiddleOfAMonthCoversThatWholeMonthsRun) {
  const auto seeded = seed_statutory_rates(db(), kShop, &officer_);
  const auto from_15_july = replace_paye_brackets(db(), kShop, resident_schedule("35.00"), 2026y / July / 15, {},
                                                  &officer_);
  // The last argument is development mode. It is needed here because the replacement has just been
  // created and nobody has approved it.
  const auto rates = select_run_rates(db(), july_2026(), true);
  EXPECT_EQ(rates.reference_date, 2026y / July / 31);
  EXPECT_EQ(rates.paye_rate_set_id, from_15_july.front().rate_set_id);
  ASSERT_EQ(rates.resident_brackets.size(), 2U);
  EXPECT_EQ(rates.resident_brackets.back().rate.to_fixed(2), "35.00");
  EXPECT_TRUE(rates.non_resident_brackets.empty()) << "the new set has no non-resident schedule";

  const auto replaced = find_rate_set(db(), kShop, seeded.at("paye").id).value();
  // A replaced set ends on the day before its successor starts: 15 July gives 14 July. The two
  // ranges neither overlap nor leave a day uncovered.
  EXPECT_EQ(replaced.effective_to, 2026y / July / 14);
  EXPECT_EQ(replaced.status, SET_SUPERSEDED);
  EXPECT_EQ(find_rate_set(db(), kShop, *rates.paye_rate_set_id)->label, "PAYE schedule from 15 Jul 2026");
  // The end date is inclusive. June is looked up on 30 June, the very day the older schedule ends,
  // and still finds it.
  EXPECT_EQ(select_run_rates(db(), period(2026, 6), true).paye_rate_set_id, seeded.at("paye_legacy").id)
      << "June still uses the schedule that ended on 30 June";
}

TEST_F(RatesInForce, FebruaryOfALeapYearLooksRatesUpOnThe29th) {
  (void)seed_statutory_rates(db(), kShop, &officer_);
  // The new rates start on the leap day itself, so a lookup on 28 February would return the seeded
  // NSSF row. The test passes only if the month's length takes the leap year into account.
  const auto from_29th = replace_nssf_rate(db(), kShop, "6", "12", std::nullopt, 2028y / February / 29, {}, &officer_);
  const auto rates = select_run_rates(db(), period(2028, 2), true);
  EXPECT_EQ(rates.reference_date, 2028y / February / 29);
  EXPECT_EQ(rates.nssf_rate.id, from_29th.id);
  EXPECT_EQ(rates.nssf_rate.employee_rate.to_fixed(2), "6.00");
  EXPECT_EQ(find_rate_set(db(), kShop, *from_29th.rate_set_id)->label, "NSSF rates from 29 Feb 2028");
}

TEST_F(RatesInForce, AMonthWithoutATableIsRefusedNamingWhatIsMissing) {
  const std::string advice =
      ". Enter the current URA/NSSF figures under Settings before running payroll \u2014 without them every "
      "deduction would be zero and nothing would be remitted.";
  // Nothing has been seeded yet, so the three tables are missing together. The refusal lists them
  // in one sentence instead of stopping at the first.
  EXPECT_EQ(
      refusal_sentence<MissingStatutoryRates>([&] { (void)select_run_rates(db(), july_2026(), true); }),
      "Payroll cannot be calculated: no PAYE brackets, NSSF rates, LST bands are configured for July 2026" + advice);

  (void)seed_statutory_rates(db(), kShop, &officer_, std::nullopt, false);
  EXPECT_EQ(refusal_sentence<MissingStatutoryRates>([&] { (void)select_run_rates(db(), july_2026(), true); }),
            "Payroll cannot be calculated: no LST bands are configured for July 2026" + advice)
      << "no deduction is taken as zero for want of a table, in development mode too";
}

// The branch's district is tried first, then the business's. If the resulting district has no
// schedule, or there is no district, the bands without a district are used.
TEST_F(RatesInForce, LstFollowsTheBranchsDistrictThenTheBusinesssThenTheFallback) {
  (void)seed_statutory_rates(db(), kShop, &officer_);  // Kampala and the fallback
  (void)replace_lst_bands(db(), kShop, lst_schedule(24'000), 2026y / July / 1, "Wakiso", {}, &officer_);
  // The expected district and the expected schedule are separate because they can differ. For Gulu
  // the run still reports Gulu as its district while the bands come from the fallback.
  struct Case {
    const char* what;
    std::optional<std::string> branch_district;
    std::optional<std::string> business_district;
    std::optional<std::string> district;
    std::optional<std::string> schedule;  // the district of the bands used; none: the fallback
  };
  const std::vector<Case> cases = {
      {"the branch's own schedule", "Wakiso", "Kampala", "Wakiso", "Wakiso"},
      {"a branch without a district takes the business's", std::nullopt, "Kampala", "Kampala", "Kampala"},
      {"a blank branch district counts as none", " ", "Wakiso", "Wakiso", "Wakiso"},
      {"a district without a schedule falls back", "Gulu", "Kampala", "Gulu", std::nullopt},
      {"neither records a district", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both columns are written in each round, including with empty values, so no case inherits a
    // district from the one before it.
    set_district("branches", kHeadOffice, c.branch_district);
    set_district("businesses", kShop, c.business_district);
    const auto rates = select_run_rates(db(), july_2026(kHeadOffice), true);
    EXPECT_EQ(rates.lst_district, c.district) << c.what;
    // The loop below would pass without checking anything if there were no bands, so an empty
    // result has to fail first.
    ASSERT_FALSE(rates.lst_bands.empty()) << c.what;
    for (const auto& band : rates.lst_bands) EXPECT_EQ(band.district, c.schedule) << c.what;
  }
  // The last case left the business without a district. Giving the branch one shows that a run
  // without a branch ignores it: the answer stays empty and does not become Wakiso.
  set_district("branches", kHeadOffice, "Wakiso");
  EXPECT_EQ(lst_district_for_run(db(), july_2026()), std::optional<std::string>())
      << "a run without a branch takes the business's district, here none";
}

TEST_F(RatesInForce, ADistrictScheduleFallsBackOnlyAsAWhole) {
  (void)seed_statutory_rates(db(), kShop, &officer_);  // the business is in Kampala
  // An end of 20 July puts the upper bands out of force on 31 July, the day the run looks at,
  // although they held for most of the month. The lower bands stay open, which leaves a partial
  // Kampala schedule.
  db().execute("UPDATE lst_bands SET effective_to = '2026-07-20' WHERE district = 'Kampala' AND "
               "income_lower_bound > 500000");
  auto rates = select_run_rates(db(), july_2026(), true);
  EXPECT_EQ(rates.lst_bands.size(), 4U) << "what remains of Kampala's schedule is never topped up with the fallback";
  for (const auto& band : rates.lst_bands) EXPECT_EQ(band.district, "Kampala");
  // An income of 600,000 lies above what the remaining four bands cover, so none matches and
  // July's deduction is 0. Mixing in fallback bands would charge employees from two schedules at
  // once.
  EXPECT_EQ(calculate_lst(600'000, rates.lst_bands, 7), 0);

  // With no Kampala row left in force, the lookup moves to the fallback as a whole, yet the run
  // keeps Kampala as its district.
  db().execute("UPDATE lst_bands SET effective_to = '2026-07-20' WHERE district = 'Kampala'");
  rates = select_run_rates(db(), july_2026(), true);
  EXPECT_EQ(rates.lst_district, "Kampala");
  EXPECT_EQ(rates.lst_bands.size(), 10U);
  for (const auto& band : rates.lst_bands) EXPECT_EQ(band.district, std::nullopt) << "the whole fallback schedule";
}

TEST_F(RatesInForce, RowsInForceFromTwoSetsAreRefused) {
  const auto seeded = seed_statutory_rates(db(), kShop, &officer_);
  // The row is inserted directly, tied to the older set but starting on 1 July. On 31 July it is
  // in force beside the newer set's rows, a state in which the run could not name a single PAYE
  // set. Development mode does not lift this refusal.
  PayeBracket stray;
  stray.business_id = kShop;
  stray.rate_set_id = seeded.at("paye_legacy").id;
  stray.lower_bound = 20'000'000;
  stray.rate = Decimal::parse("45").value();
  stray.effective_from = 2026y / July / 1;
  (void)insert_paye_bracket(db(), stray, std::nullopt);
  EXPECT_EQ(refusal_sentence<MissingStatutoryRates>([&] { (void)select_run_rates(db(), july_2026(), true); }),
            "the rate rows in force for this period belong to more than one rate set; close the older set on the "
            "rates screen before running payroll");
}

TEST_F(RatesInForce, SeededSetsAreRefusedUntilApprovedOutsideDevelopmentMode) {
  const auto seeded = seed_statutory_rates(db(), kShop, &officer_);
  // Builds the text the refusal uses for one set: its label followed by its status. The sets
  // appear in the order PAYE, NSSF, LST.
  const auto named = [&](const char* key) { return seeded.at(key).label + " (verified, not yet approved)"; };
  EXPECT_EQ(refusal_sentence<UnverifiedStatutoryRates>([&] { (void)select_run_rates(db(), july_2026(), false); }),
            "Payroll cannot be run: the following statutory rate sets have not been approved for this business: " +
                named("paye") + ", " + named("nssf") + ", " + named("lst") + std::string(kApprovalSteps));

  const auto in_dev_mode = select_run_rates(db(), july_2026(), true);
  EXPECT_EQ(in_dev_mode.paye_rate_set_id, seeded.at("paye").id);
  EXPECT_EQ(in_dev_mode.nssf_rate_set_id, seeded.at("nssf").id);
  EXPECT_EQ(in_dev_mode.lst_rate_set_id, seeded.at("lst").id) << "the business's district";

  approve(seeded.at("paye").id);
  approve(seeded.at("nssf").id);
  // Approved sets drop out of the list one by one, so the sentence names just what still needs
  // approval. The fallback LST set is not named at any point, because the run uses Kampala's
  // schedule and the approval check covers only the sets in use.
  EXPECT_EQ(refusal_sentence<UnverifiedStatutoryRates>([&] { (void)select_run_rates(db(), july_2026(), false); }),
            "Payroll cannot be run: the following statutory rate sets have not been approved for this business: " +
                named("lst") + std::string(kApprovalSteps));
  approve(seeded.at("lst").id);
  EXPECT_EQ(select_run_rates(db(), july_2026(), false).lst_rate_set_id, seeded.at("lst").id);
}

TEST_F(RatesInForce, OnlyMarkedRowsInForceBlockARun) {
  // Starting in 2020, the rows are in force for both June and July 2026, the two months checked
  // below.
  add_legacy_rows("UNVERIFIED placeholder", 2020y / July / 1);
  const auto marked = [&](const std::string& tables) {
    return "Payroll cannot be run: the " + tables +
           " for this business are still marked UNVERIFIED. They were seeded as placeholders and have not been "
           "checked against the current finance act. Enter and approve a sourced rate set under Payroll > Rates, "
           "and run again. Nothing is calculated until someone has checked them.";
  };
  // The placeholder rows have no set, so nothing but the marker stands in the way.
  EXPECT_EQ(refusal_sentence<UnverifiedStatutoryRates>([&] { (void)select_run_rates(db(), july_2026(), false); }),
            marked("PAYE brackets, NSSF rates, LST bands"));

  const auto paye = replace_paye_brackets(db(), kShop, resident_schedule(), 2026y / July / 1, kSourced, &officer_);
  approve(*paye.front().rate_set_id);
  // A replacement closes an open row that has no set in the same way as a set: a start on 1 July
  // gives an end on 30 June. The marker stays in the description, but the row is no longer in
  // force for July.
  EXPECT_EQ(db().scalar_text("SELECT effective_to FROM paye_brackets WHERE rate_set_id IS NULL"), "2026-06-30")
      << "the replacement closed the legacy row, marker and all";
  EXPECT_EQ(refusal_sentence<UnverifiedStatutoryRates>([&] { (void)select_run_rates(db(), july_2026(), false); }),
            marked("NSSF rates, LST bands"));
  // The closed PAYE row still counts on 30 June, its last day. Replacing a table from July
  // therefore does not unblock an earlier month.
  EXPECT_EQ(refusal_sentence<UnverifiedStatutoryRates>([&] { (void)select_run_rates(db(), period(2026, 6), false); }),
            marked("PAYE brackets, NSSF rates, LST bands"))
      << "June still runs on the marked rows";

  // These two replacements also start as drafts, so closing the marked rows is not enough. Each
  // new set has to be approved before the July run is accepted outside development mode.
  approve(replace_nssf_rate(db(), kShop, "5", "10", std::nullopt, 2026y / July / 1, kSourced, &officer_)
              .rate_set_id.value());
  approve(*replace_lst_bands(db(), kShop, lst_schedule(10'000), 2026y / July / 1, std::nullopt, kSourced, &officer_)
               .front()
               .rate_set_id);
  const auto rates = select_run_rates(db(), july_2026(), false);
  EXPECT_EQ(rates.paye_rate_set_id, paye.front().rate_set_id);
  EXPECT_EQ(select_run_rates(db(), period(2026, 6), true).paye_rate_set_id, std::nullopt)
      << "legacy rows belong to no set; development mode lifts the marker check";
}

TEST_F(RatesInForce, AReplacementCannotStartOnOrBeforeWhatItCloses) {
  const auto seeded = seed_statutory_rates(db(), kShop, &officer_);
  const auto before = rate_tables_state();
  // The first date equals the start of the open set and the second lies before it. Closing the set
  // on the day before 1 July 2012 would give it an end earlier than its start, so even the equal
  // date is refused.
  for (const Date& from : {2012y / July / 1, 2011y / January / 31}) {
    EXPECT_EQ(refusal_sentence<ValueError>(
                  [&] { (void)replace_nssf_rate(db(), kShop, "6", "12", std::nullopt, from, {}, &officer_); }),
              "the new NSSF set must take effect after 01 Jul 2012, the start of the set it replaces")
        << format_date(from);
    EXPECT_EQ(rate_tables_state(), before);
  }

  // Removing the seeded rows and closing their set leaves no open NSSF set. The open row without a
  // set is then the one compared, which leads to the second wording of the refusal.
  db().execute("DELETE FROM nssf_rates");
  db().execute("UPDATE statutory_rate_sets SET effective_to = '2026-06-30', status = 'superseded' WHERE id = ?",
               seeded.at("nssf").id);
  add_legacy_rows("entered by hand", 2026y / August / 1);
  EXPECT_EQ(refusal_sentence<ValueError>([&] {
              (void)replace_nssf_rate(db(), kShop, "6", "12", std::nullopt, 2026y / August / 1, {}, &officer_);
            }),
            "the new NSSF set must take effect after the currently open row's own effective date");
  // One day later is enough: the old row starts and ends on 1 August, a valid range of a single
  // day.
  const auto nssf = replace_nssf_rate(db(), kShop, "6", "12", std::nullopt, 2026y / August / 2, {}, &officer_);
  EXPECT_EQ(db().scalar_text("SELECT effective_to FROM nssf_rates WHERE rate_set_id IS NULL"), "2026-08-01");
  EXPECT_EQ(nssf.effective_from, 2026y / August / 2);
}

// Each district's LST schedule, and the fallback, is a line of its own. A replacement closes the
// open set with the same district and no other.
TEST_F(RatesInForce, ReplacingOneDistrictsScheduleLeavesTheOthersOpen) {
  const auto seeded = seed_statutory_rates(db(), kShop, &officer_);
  // Wakiso has no schedule yet, so this adds one without closing anything. It then shows that the
  // later replacements for Kampala and the fallback leave it open.
  const auto wakiso = replace_lst_bands(db(), kShop, lst_schedule(24'000), 2026y / July / 1, "Wakiso", {}, &officer_);
  const auto kampala = replace_lst_bands(db(), kShop, lst_schedule(36'000), 2026y / August / 1, "Kampala", {},
                                         &officer_);

  EXPECT_EQ(find_rate_set(db(), kShop, seeded.at("lst").id)->effective_to, 2026y / July / 31);
  EXPECT_EQ(open_sets(db(), kShop, KIND_LST, "Wakiso").front().id, wakiso.front().rate_set_id);
  EXPECT_EQ(open_sets(db(), kShop, KIND_LST, std::nullopt).front().id, seeded.at("lst_fallback").id);
  const auto new_kampala = find_rate_set(db(), kShop, *kampala.front().rate_set_id).value();
  EXPECT_EQ(new_kampala.label, "LST schedule (Kampala) from 01 Aug 2026");
  EXPECT_EQ(new_kampala.status, SET_DRAFT);
  EXPECT_EQ(kampala.front().district, "Kampala");

  // An empty district addresses the fallback itself, not all districts: the Wakiso and Kampala
  // sets are still open afterwards.
  const auto fallback = replace_lst_bands(db(), kShop, lst_schedule(12'000), 2026y / August / 1, std::nullopt,
                                          {.legal_source = "District council resolution"}, &officer_);
  const auto fallback_set = find_rate_set(db(), kShop, *fallback.front().rate_set_id).value();
  EXPECT_EQ(fallback_set.label, "LST schedule (fallback, district not confirmed) from 01 Aug 2026");
  EXPECT_EQ(fallback_set.legal_source, "District council resolution");
  EXPECT_EQ(open_sets(db(), kShop, KIND_LST, "Wakiso").size(), 1U);
  EXPECT_EQ(open_sets(db(), kShop, KIND_LST, "Kampala").front().id, new_kampala.id);
}

TEST_F(RatesInForce, WhatAReplacementIsGivenIsCheckedBeforeAnythingCloses) {
  (void)seed_statutory_rates(db(), kShop, &officer_);
  const auto before = rate_tables_state();
  const Date from = 2026y / August / 1;
  // Returns the call without making it, so that the table below can hold it and run it later.
  // bands is copied into the inner lambda because the parameter is gone once this outer call
  // returns; from outlives the calls and is held by reference.
  const auto paye = [&](std::vector<PayeBandInput> bands) {
    return [&, bands] { (void)replace_paye_brackets(db(), kShop, bands, from, {}, &officer_); };
  };
  const auto nssf = [&](std::string employee, std::string employer, std::optional<Money> ceiling = std::nullopt) {
    return [&, employee, employer, ceiling] {
      (void)replace_nssf_rate(db(), kShop, employee, employer, ceiling, from, {}, &officer_);
    };
  };
  const auto lst = [&](std::vector<LstBandInput> bands) {
    return [&, bands] { (void)replace_lst_bands(db(), kShop, bands, from, "Kampala", {}, &officer_); };
  };
  const auto with_rate = [](const std::string& rate) { return resident_schedule(rate); };
  const auto with_months = [](std::vector<unsigned> months) {
    return std::vector<LstBandInput>{{.income_lower_bound = 0, .annual_amount = 10'000, .deduction_months = months}};
  };
  // Fifty-one bands that join without gaps, 0 to 1, 1 to 2 and so on, with the last one opened
  // below. Only their number breaks a rule, so the refusal cannot come from the checks on gaps or
  // on the top band.
  std::vector<PayeBandInput> too_many;
  for (Money lower = 0; lower < 51; ++lower) {
    too_many.push_back({.lower_bound = lower, .upper_bound = lower + 1, .rate = "10"});
  }
  too_many.back().upper_bound = std::nullopt;

  struct Case {
    const char* what;
    std::function<void()> call;
    std::string sentence;
  };
  const std::string rate_refusal(RATE_REFUSAL);
  // Each entry is meant to break the rule it names and to produce exactly that sentence. The
  // non-resident case, for example, includes a valid resident list, because without one the
  // resident rule would refuse it first. When adding a case, keep the rest of its input valid.
  const std::vector<Case> cases = {
      {"a negative rate", paye(with_rate("-1")), rate_refusal},
      {"above 100", paye(with_rate("100.01")), rate_refusal},
      {"three decimals", paye(with_rate("5.125")), rate_refusal},
      {"no number", paye(with_rate("abc")), rate_refusal},
      {"a negative employee rate", nssf("-1", "10"), rate_refusal},
      {"an employer rate above 100", nssf("5", "100.01"), rate_refusal},
      {"an employer rate of three decimals", nssf("5", "5.125"), rate_refusal},
      {"a negative ceiling", nssf("5", "10", -5), std::string(AMOUNT_REFUSAL)},
      {"a ceiling beyond the largest amount", nssf("5", "10", LARGEST_PAYROLL_AMOUNT + 1), std::string(AMOUNT_REFUSAL)},
      {"month 0", lst(with_months({0})), std::string(MONTHS_REFUSAL)},
      {"month 13", lst(with_months({7, 13})), std::string(MONTHS_REFUSAL)},
      {"a month twice", lst(with_months({7, 7})), std::string(MONTHS_REFUSAL)},
      {"a negative annual amount", lst({{.income_lower_bound = 0, .annual_amount = -1}}), std::string(AMOUNT_REFUSAL)},
      {"51 PAYE bands", paye(too_many), std::string(TOO_MANY_BANDS_REFUSAL)},
      {"51 LST bands", lst(std::vector<LstBandInput>(51, {.annual_amount = 1})), std::string(TOO_MANY_BANDS_REFUSAL)},
      {"a negative bound", paye({{.lower_bound = -1, .rate = "10"}}), std::string(AMOUNT_REFUSAL)},
      {"no PAYE band", paye({}), "at least one bracket is required"},
      {"no LST band", lst({}), "at least one band is required"},
      {"an unknown residency", paye({{.lower_bound = 0, .rate = "10", .residency = "expatriate"}}),
       "unknown residency: expatriate"},
      {"a resident list starting at 1", paye({{.lower_bound = 1, .rate = "10"}}),
       "the first resident PAYE band must start at 0"},
      {"no resident band", paye({{.lower_bound = 0, .rate = "10", .residency = "non_resident"}}),
       "the first resident PAYE band must start at 0"},
      {"an open band below the top", paye({{.lower_bound = 0, .rate = "0"}, {.lower_bound = 335'000, .rate = "20"}}),
       "only the last resident PAYE band may be open-ended"},
      {"a gap", paye({{.lower_bound = 0, .upper_bound = 335'000, .rate = "0"}, {.lower_bound = 340'000, .rate = "20"}}),
       "resident PAYE bands must be contiguous: 335,000 is followed by 340,000"},
      {"a closed top band", paye({{.lower_bound = 0, .upper_bound = 335'000, .rate = "0"}}),
       "the last resident PAYE band must be open-ended"},
      {"a non-resident list starting at 1",
       paye({{.lower_bound = 0, .rate = "0"}, {.lower_bound = 1, .rate = "10", .residency = "non_resident"}}),
       "the first non-resident PAYE band must start at 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_sentence<ValueError>(c.call), c.sentence) << c.what;
    // The comparison runs after every call against the one snapshot taken before the loop, so a
    // case that closes or adds a row is reported under its own name.
    EXPECT_EQ(rate_tables_state(), before) << c.what << ": nothing closed or added";
  }
}

TEST_F(RatesInForce, AReplacementStoresRatesWithTwoDecimalsAndBothResidencies) {
  // The spaces around the rate and its single decimal are deliberate: the text is trimmed and
  // stored as 30.50.
  std::vector<PayeBandInput> bands = resident_schedule(" 30.5 ");
  // The non-resident list is checked separately from the resident one, so it starts again at 0 and
  // has its own open top band.
  bands.push_back({.lower_bound = 0, .upper_bound = std::nullopt, .rate = "10", .residency = "non_resident"});
  const auto stored = replace_paye_brackets(db(), kShop, bands, 2026y / July / 1,
                                            {.label = "Finance Act 2026 schedule"}, &officer_);
  ASSERT_EQ(stored.size(), 3U);
  // Nothing is seeded in this test, so the table holds just the three new rows. The inner query
  // orders them by id, which shows that they were stored in the order given.
  EXPECT_EQ(
      db().scalar_text(
          "SELECT group_concat(band, '; ') FROM (SELECT residency || ' ' || rate AS band FROM paye_brackets ORDER BY id)"),
      "resident 0.00; resident 30.50; non_resident 10.00");
  EXPECT_EQ(find_rate_set(db(), kShop, *stored.front().rate_set_id)->label, "Finance Act 2026 schedule");
  const auto non_resident = effective_paye_brackets(db(), kShop, 2026y / July / 1, hr::NON_RESIDENT);
  ASSERT_EQ(non_resident.size(), 1U);
  // One open band at 10 percent covers the whole income: 1,000,000 gives 100,000.
  EXPECT_EQ(calculate_paye(1'000'000, non_resident), 100'000);
}

TEST_F(RatesInForce, TheRatesInForceTodayAndTheHistory) {
  const auto seeded = seed_statutory_rates(db(), kShop, &officer_);
  (void)replace_lst_bands(db(), kShop, lst_schedule(24'000), 2026y / July / 1, "Wakiso", {}, &officer_);

  const auto on_1_july = current_statutory_rates(db(), kShop, 2026y / July / 1);
  EXPECT_EQ(on_1_july.paye_brackets.size(), 9U);
  ASSERT_TRUE(on_1_july.nssf_rate);
  EXPECT_EQ(on_1_july.nssf_rate->rate_set_id, seeded.at("nssf").id);
  // Collects a district each time it changes from one band to the next. If the bands of two
  // districts were interleaved, a name would appear twice and the comparison would fail, so this
  // checks the grouping as well as the order, with the fallback first.
  std::vector<std::optional<std::string>> districts;
  for (const auto& band : on_1_july.lst_bands) {
    if (districts.empty() || districts.back() != band.district) districts.push_back(band.district);
  }
  EXPECT_EQ(districts, (std::vector<std::optional<std::string>>{std::nullopt, "Kampala", "Wakiso"}));

  const auto today = current_statutory_rates(db(), kShop);  // 21 September 2026
  for (const auto& band : today.paye_brackets) EXPECT_EQ(band.rate_set_id, seeded.at("paye").id);
  // On 30 June the older schedule is still in force, and one day later the newer one is. The two
  // dates together show that no day has both or neither.
  const auto on_30_june = current_statutory_rates(db(), kShop, 2026y / June / 30);
  for (const auto& band : on_30_june.paye_brackets) EXPECT_EQ(band.rate_set_id, seeded.at("paye_legacy").id);

  // The history takes no date and includes closed rows: 18 PAYE rows against the 9 in force on 1
  // July. The 21 LST rows are the 20 seeded ones and the single Wakiso band.
  const auto history = statutory_rate_history(db(), kShop);
  EXPECT_EQ(history.paye_brackets.size(), 18U);
  EXPECT_EQ(history.paye_brackets.front().rate_set_id, seeded.at("paye").id) << "newest start first";
  EXPECT_EQ(history.lst_bands.size(), 21U);
  EXPECT_EQ(history.lst_bands.front().district, "Wakiso");
}

}  // namespace
}  // namespace tavrio::payroll
