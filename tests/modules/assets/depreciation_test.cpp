// Depreciation: the arithmetic of both methods as a table of cases, and the monthly run into the ledger with its
// catch-up, its skips and the refusals that stop it writing anything.
#include "app/modules/assets/depreciation.hpp"

#include <gtest/gtest.h>

#include "app/base/errors.hpp"
#include "tests/modules/assets/assets_fixture.hpp"

namespace tavrio::assets {
namespace {

using std::chrono::April;
using std::chrono::February;
using std::chrono::July;
using std::chrono::March;
using std::chrono::May;

// Rates are given as text and parsed into a Decimal. Text that does not parse fails at value()
// instead of passing as some other rate.
Decimal rate(std::string_view text) { return Decimal::parse(text).value(); }

// The expected figure is the total built up since the purchase, not the increase of the month that
// ends on period_end, so the April row holds March and April together.
struct StraightLineCase {
  const char* what;
  Date bought;
  Date period_end;
  Money expected;
};

TEST(DepreciationArithmetic, StraightLineOwnsTheFractionOfThePurchaseMonth) {
  // The depreciable part is 1,200,000 - 200,000 = 1,000,000, and five years are 60 months, so a
  // full month is 16,666.67. The day of purchase counts, so March owns 16 of 31 days: 8,602.
  // Rounding happens once, on the total: May is 2.516 months, or 41,935, where adding up rounded
  // months would give 8,602 + 16,667 + 16,667 = 41,936.
  const StraightLineCase cases[] = {
      {"16/31 of March", 2024y / March / 16, 2024y / March / 31, 8'602},
      {"April in full", 2024y / March / 16, 2024y / April / 30, 25'269},
      {"May in full", 2024y / March / 16, 2024y / May / 31, 41'935},
      {"bought after the period end", 2024y / April / 1, 2024y / March / 31, 0},
      {"the 31st owns 1/31", 2024y / March / 31, 2024y / March / 31, 538},     // 1,000,000 / 60 / 31 = 537.63
      {"29 February owns 1/29", 2024y / February / 29, 2024y / February / 29, 575},  // 1,000,000 / 60 / 29 = 574.7
      {"long past the life", 2010y / March / 16, 2024y / March / 31, 1'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(straight_line(1'200'000, 200'000, 5, months_elapsed(c.bought, c.period_end)), c.expected) << c.what;
  }
}

TEST(DepreciationArithmetic, StraightLineEdges) {
  const auto march = months_elapsed(2024y / March / 16, 2024y / March / 31);
  EXPECT_EQ(straight_line(1'200'000, 200'000, 0, march), 1'000'000) << "no life: everything at once";
  EXPECT_EQ(straight_line(1'200'000, 1'200'000, 5, march), 0) << "salvage equal to cost";
  EXPECT_EQ(straight_line(100, 200, 5, march), 0) << "salvage above cost is floored at 0";
  // 6 ÷ 12 of one month of a one-year life over 1 shilling × 24: exactly 0.5 of a shilling rounds to even.
  EXPECT_EQ(straight_line(12, 0, 1, {.whole_months = 0, .owned_days = 15, .month_days = 30}), 0);
  // 36 over twelve months is 3 a month, and 15 of 30 days make 1.5. The two checks together pin
  // the rounding: half up would turn the 0.5 above into 1, and cutting off would turn this 1.5
  // into 1.
  EXPECT_EQ(straight_line(36, 0, 1, {.whole_months = 0, .owned_days = 15, .month_days = 30}), 2);  // 1.5 -> 2
}

TEST(DepreciationArithmetic, ReducingBalanceCompoundsMonthlyAndRefusesRatesOutOfRange) {
  const auto march = months_elapsed(2024y / March / 16, 2024y / March / 31);
  // The yearly 25 % is divided by twelve, and the monthly 2.0833 % is compounded over the 16/31 of
  // a month owned: 1,200,000 × (1 - 0.979167^(16/31)) = 12,969. Taking a plain 16/31 of the
  // month's share would give 12,903.
  EXPECT_EQ(reducing_balance(1'200'000, rate("25"), march), 12'969);
  EXPECT_EQ(reducing_balance(1'200'000, rate("0"), march), 0);
  EXPECT_EQ(reducing_balance(1'200'000, rate("25"), {}), 0);
  // The lower bound is allowed, as the rate 0 above shows, but 100 itself is refused although the
  // sentence says "between 0 and 100".
  for (const auto* bad : {"100", "150", "-1"}) {
    EXPECT_EQ(accounting::refusal_sentence<ValueError>([&] { (void)reducing_balance(1'000, rate(bad), march); }),
              std::string("reducing_balance rate must be between 0 and 100: got ") + bad);
  }
}

TEST(DepreciationPeriod, MonthsAreReadStrictlyAndNormalised) {
  // The answer depends on today's date: with the clock held at 15 June 2026, June has started and
  // is accepted below, while July is refused.
  set_clock(std::make_shared<FixedClock>(accounting::noon_utc(2026y / std::chrono::June / 15)));
  EXPECT_EQ(parse_period("2024-3").text(), "2024-03");
  EXPECT_EQ(parse_period("2026-06").text(), "2026-06");
  EXPECT_EQ(parse_period("2024-02").end(), 2024y / February / 29);
  // Besides malformed text, the list holds well-formed months of the years 1999 and 2101, which
  // are refused with the same sentence. A month that is merely in the future gets a sentence of
  // its own.
  for (const auto* bad : {"", "2024", "2024-13", "2024-0", "2024-03-01", "-2024-03", "2024--3", "24 -03", "1999-12",
                          "2101-01", "abcd-ef", "2024-+3"}) {
    EXPECT_EQ(accounting::refusal_sentence<ValueError>([&] { (void)parse_period(bad); }),
              "period must be a month written YYYY-MM")
        << bad;
  }
  EXPECT_EQ(accounting::refusal_sentence<ValueError>([] { (void)parse_period("2026-07"); }),
            "Depreciation can't be run for a month that has not started yet.");
  // The clock was replaced outside any fixture, so the test hands it back itself. A failed EXPECT
  // above does not return, so this line is still reached.
  set_clock(nullptr);
}

class DepreciationRunTest : public AssetsFixture {
 protected:
  DepreciationRun run(std::string_view period) { return run_depreciation_with_report(db(), kShop, period); }
  std::int64_t entries() { return count("depreciation_entries"); }
};

TEST_F(DepreciationRunTest, EachMonthPostsItsIncreaseOnceIntoTheLedger) {
  const auto gen = generator(2026y / March / 16);
  const auto march = run("2026-03");
  ASSERT_EQ(march.entries.size(), 1U);
  EXPECT_EQ(march.entries[0].amount, 8'602);
  EXPECT_EQ(march.entries[0].book_value_after, 1'200'000 - 8'602);
  EXPECT_EQ(lines_of(*march.entries[0].journal_entry_id),
            (std::vector<std::tuple<std::string, Money, Money>>{{"Depreciation: Generator", 8'602, 0},
                                                                 {"Accumulated depreciation: Generator", 0, 8'602}}));
  const auto entry = accounting::load_journal_entry(db(), *march.entries[0].journal_entry_id).value();
  EXPECT_EQ(entry.entry_date, 2026y / March / 31);
  EXPECT_EQ(entry.description, "Depreciation for Generator (2026-03)");

  EXPECT_TRUE(run("2026-03").entries.empty()) << "the same month twice";
  const auto april = run("2026-4");
  ASSERT_EQ(april.entries.size(), 1U);
  // A run posts the difference between two rounded totals, 25,269 - 8,602 = 16,667, so the entries
  // add up to the total without drift.
  EXPECT_EQ(april.entries[0].amount, 16'667);
  EXPECT_EQ(april.entries[0].period, "2026-04");
  EXPECT_EQ(reload(gen).current_book_value, 1'200'000 - 25'269);
  EXPECT_EQ(entries(), 2);
}

TEST_F(DepreciationRunTest, CatchUpAndEarlierMonthsAfterALaterOne) {
  const auto gen = generator(2025y / May / 16);
  const auto first = run("2026-05");  // a year on: twelve months and 16/31
  ASSERT_EQ(first.entries.size(), 1U);
  // The single entry covers 12 whole months and 16/31 of another: 12.516 × 16,666.67 = 208,602.
  EXPECT_EQ(first.entries[0].amount, straight_line(1'200'000, 200'000, 5, months_elapsed(2025y / May / 16,
                                                                                         2026y / May / 31)));
  // Up to the end of April the total would be 191,935, less than the 208,602 already posted. The
  // run posts nothing then, rather than a negative correction.
  EXPECT_TRUE(run("2026-04").entries.empty()) << "April is already inside May's catch-up";
  EXPECT_EQ(entries(), 1);
  EXPECT_EQ(reload(gen).current_book_value, first.entries[0].book_value_after);
}

TEST_F(DepreciationRunTest, WhatNeverPosts) {
  (void)asset({.asset_name = "Lifeless", .purchase_date = 2026y / March / 1, .purchase_cost = 500'000,
               .category_id = equipment_, .useful_life_years = 0, .salvage_value = 100'000});
  (void)asset({.asset_name = "Kept whole", .purchase_date = 2026y / March / 1, .purchase_cost = 500'000,
               .category_id = equipment_, .salvage_value = 500'000});
  (void)asset({.asset_name = "Undated", .purchase_cost = 500'000, .category_id = equipment_});
  (void)asset({.asset_name = "Bought later", .purchase_date = 2026y / April / 1, .purchase_cost = 500'000,
               .category_id = equipment_});
  (void)asset({.asset_name = "Rate nought", .purchase_date = 2026y / March / 1, .purchase_cost = 500'000,
               .category_id = reducing_category(rate("0"))});
  // Without a life the whole 500,000 - 100,000 falls due in the first month. The asset is then at
  // its salvage value, so the April run finds nothing more to post for it.
  const auto march = run("2026-03");
  ASSERT_EQ(march.entries.size(), 1U) << "only the asset without a life posts, straight to its salvage value";
  EXPECT_EQ(march.entries[0].amount, 400'000);
  EXPECT_TRUE(run("2026-04").entries.size() == 1U) << "the one bought in April";
}

TEST_F(DepreciationRunTest, SkipsAreListedAndTheRunGoesOn) {
  const auto no_account = create_asset_category(db(), kShop, {.name = "Bare"}, grace()).id;
  (void)asset({.asset_name = "Loose drill", .purchase_date = 2026y / March / 1, .purchase_cost = 600'000,
               .useful_life_years = 5, .depreciation_method = std::string(REDUCING_BALANCE)});
  (void)asset({.asset_name = "Loose chair", .purchase_date = 2026y / March / 1, .purchase_cost = 600'000,
               .useful_life_years = 5});
  (void)asset({.asset_name = "Unaccounted", .purchase_date = 2026y / March / 1, .purchase_cost = 600'000,
               .category_id = no_account});
  (void)generator(2026y / March / 1);
  // The drill uses the reducing balance and, having no category, has no rate either. It is still
  // skipped and not refused, so the missing category is noticed before the missing rate.
  const auto result = run("2026-03");
  EXPECT_EQ(result.entries.size(), 1U);
  ASSERT_EQ(result.skipped.size(), 3U);
  EXPECT_EQ(result.skipped[0].reason, "this asset has no category");
  EXPECT_EQ(result.skipped[1].reason, "this asset has no category");
  EXPECT_EQ(result.skipped[2].reason, "its category has no depreciation account configured");
  EXPECT_EQ(result.skipped[2].asset_name, "Unaccounted");
}

TEST_F(DepreciationRunTest, RefusalsStopTheWholeRunWithItsSentence) {
  (void)generator(2026y / March / 1);
  // A reducing-balance category may be created without a rate, and an asset may be registered in
  // it. The gap comes to light in the run, which throws instead of listing the asset as skipped.
  const auto no_rate = reducing_category(std::nullopt);
  const auto van = asset({.asset_name = "Van", .purchase_date = 2026y / March / 1, .purchase_cost = 9'000'000,
                          .category_id = no_rate});
  EXPECT_EQ(accounting::refusal_sentence<ValueError>([&] { (void)run("2026-03"); }),
            "asset " + std::to_string(van.id) +
                " uses reducing_balance depreciation but its category has no default_depreciation_rate set");
  // A rate the category form would refuse, written straight into the table, is refused by the run as well.
  db().execute("UPDATE asset_categories SET default_depreciation_rate = '150.00' WHERE id = ?", no_rate);
  EXPECT_EQ(accounting::refusal_sentence<ValueError>([&] { (void)run("2026-03"); }),
            "reducing_balance rate must be between 0 and 100: got 150");
}

TEST_F(DepreciationRunTest, ReducingBalanceIsCappedAtTheDepreciableAmountAndOtherBusinessesAreUntouched) {
  // At 99 % a year, 8.25 % a month over the twelve months to June 2026 would take about 644,000
  // off the cost. The salvage value leaves 1,000,000 - 900,000 = 100,000 to depreciate, and the
  // total stops there.
  const auto vehicles = reducing_category(rate("99"));
  const auto truck = asset({.asset_name = "Truck", .purchase_date = 2025y / July / 1, .purchase_cost = 1'000'000,
                            .category_id = vehicles, .salvage_value = 900'000});
  const auto result = run("2026-06");
  ASSERT_EQ(result.entries.size(), 1U);
  EXPECT_EQ(result.entries[0].accumulated, 100'000);
  EXPECT_EQ(reload(truck).current_book_value, 900'000);
  EXPECT_TRUE(run_depreciation(db(), kOtherShop, "2026-06").empty());
}

TEST_F(DepreciationRunTest, WithoutADepreciationExpenseAccountNothingIsPosted) {
  (void)generator(2026y / March / 1);
  db().execute("DELETE FROM settings WHERE business_id = ? AND key = ?", kShop,
               accounting::system_account_setting_key(accounting::SystemAccount::DEPRECIATION_EXPENSE));
  const auto result = run("2026-03");
  // Both lists are empty although the generator was due, so an empty skipped list does not prove
  // that everything was posted.
  EXPECT_TRUE(result.entries.empty());
  EXPECT_TRUE(result.skipped.empty());
}

TEST_F(DepreciationRunTest, AClosedMonthFailsAndLeavesNoEntry) {
  (void)generator(2026y / March / 1);
  db().execute("UPDATE fiscal_periods SET status = 'closed' WHERE business_id = ? AND start_date = '2026-03-01'",
               kShop);
  // The savepoint has to be opened before the run: PeriodClosed leaves the undoing to the caller,
  // and the counts below are taken after the rollback.
  auto savepoint = db().savepoint();
  EXPECT_THROW((void)run("2026-03"), accounting::PeriodClosed);
  savepoint.rollback();
  EXPECT_EQ(entries(), 0);
  // The argument of count is placed behind FROM, so it may carry a condition as well as a table
  // name.
  EXPECT_EQ(count("journal_entries WHERE source_module = 'assets'"), 0);
}

}  // namespace
}  // namespace tavrio::assets
