/*
 * Works out the depreciation an asset should have accumulated by the end of a month and posts the
 * part not yet posted. A run parses the period, resolves the expense account, then takes the
 * candidate assets in id order: each gets its accumulated figure from straight_line or
 * reducing_balance, less what its newest entry already holds. A positive difference becomes a
 * journal entry, a depreciation_entries row and a new book value on the asset. Assets that lack
 * the accounts for this are gathered, logged and returned beside the entries.
 */
#include "app/modules/assets/depreciation.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/log.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/ledger.hpp"

namespace tavrio::assets {

namespace {

using namespace std::chrono;

constexpr int kFirstYear = 2000;
constexpr int kLastYear = 2100;
constexpr std::size_t kSkipsLogged = 10;
constexpr std::string_view kNoCategory = "this asset has no category";
constexpr std::string_view kNoDepreciationAccount = "its category has no depreciation account configured";

std::int64_t days_in_month(year_month ym) {
  return static_cast<std::int64_t>(static_cast<unsigned>((ym.year() / ym.month() / last).day()));
}

Money rounded_half_even(long double value) {
  // The default floating-point environment rounds to nearest with ties to even.
  return static_cast<Money>(std::nearbyintl(value));
}

// Accepts digits only. The digit test is needed because from_chars reads a leading minus, so
// "2024--3" would otherwise give month -3; a number too large for int comes back as an error and
// also yields nothing.
std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads all rows into memory before the run starts writing to the same table. The NOT NULL
// condition on purchase_date is what lets the run dereference that field without a test of its
// own.
std::vector<Asset> candidates(db::Session& db, std::int64_t business_id, Date period_end) {
  std::vector<Asset> assets;
  auto query = db.query(fmt::format("SELECT {} FROM assets WHERE business_id = ? AND status <> 'disposed' AND "
                                    "purchase_date IS NOT NULL AND purchase_date <= ? ORDER BY id",
                                    asset_columns()),
                        business_id, accounting::date_text(period_end));
  while (query.next()) assets.push_back(asset_from_row(query));
  return assets;
}

// Relies on Period::text always padding the month: "2024-3" and "2024-03" both look up "2024-03",
// so the two spellings cannot post the same month twice.
bool already_posted(db::Session& db, std::int64_t asset_id, const std::string& period) {
  return db.scalar_int64("SELECT 1 FROM depreciation_entries WHERE asset_id = ? AND period = ?", asset_id, period)
      .has_value();
}

// Takes the newest row by id, not by period. A row is written only when accumulated exceeds the
// posted figure, so the newest row also holds the highest one; with no row the answer is 0.
Money posted_so_far(db::Session& db, std::int64_t asset_id) {
  return db.scalar_int64("SELECT accumulated FROM depreciation_entries WHERE asset_id = ? ORDER BY id DESC LIMIT 1",
                         asset_id)
      .value_or(0);
}

// The asset's own method wins over its category's default, and straight line is the last resort.
// Empty text counts as no method at either level.
std::string method_of(const Asset& asset, const std::optional<AssetCategory>& category) {
  if (asset.depreciation_method && !asset.depreciation_method->empty()) return *asset.depreciation_method;
  if (category && category->default_depreciation_method && !category->default_depreciation_method->empty()) {
    return *category->default_depreciation_method;
  }
  return std::string(STRAIGHT_LINE);
}

// The rate lives only on the category, which is why this method cannot work without one.
Money reducing_balance_accumulated(const Asset& asset, const AssetCategory& category, const MonthsOwned& months) {
  if (!category.default_depreciation_rate) {
    throw ValueError(fmt::format(
        "asset {} uses reducing_balance depreciation but its category has no default_depreciation_rate set",
        asset.id));
  }
  const auto accumulated = reducing_balance(asset.purchase_cost, *category.default_depreciation_rate, months);
  // reducing_balance ignores salvage, so the cap is applied here: with cost 1000 and salvage 400,
  // a computed 650 becomes 600.
  return std::min(accumulated, std::max<Money>(asset.purchase_cost - asset.salvage_value, 0));
}

// The caller must have checked depreciation_account_id, which is dereferenced here. The journal
// entry goes first because the depreciation row stores its id.
DepreciationEntry post_month(db::Session& db, const Asset& asset, const AssetCategory& category,
                             std::int64_t expense_account, const Period& period, Money charge, Money accumulated) {
  const std::vector<accounting::JournalLineEntry> lines{
      {.account_id = expense_account, .debit = charge, .description = "Depreciation: " + asset.asset_name},
      {.account_id = *category.depreciation_account_id,
       .credit = charge,
       .description = "Accumulated depreciation: " + asset.asset_name}};
  const auto entry =
      accounting::post(db, lines,
                       {.source_module = std::string(SOURCE_MODULE),
                        .source_id = asset.id,
                        .date = period.end(),
                        .description = fmt::format("Depreciation for {} ({})", asset.asset_name, period.text()),
                        .branch_id = asset.branch_id,
                        .source_type = "depreciation_entry"});
  DepreciationEntry row{.asset_id = asset.id,
                        .period = period.text(),
                        .amount = charge,
                        .accumulated = accumulated,
                        .book_value_after = checked_sub(asset.purchase_cost, accumulated),
                        .journal_entry_id = entry.id};
  db.execute(
      "INSERT INTO depreciation_entries (asset_id, period, amount, accumulated, book_value_after, journal_entry_id) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      row.asset_id, row.period, row.amount, row.accumulated, row.book_value_after, row.journal_entry_id);
  // Must directly follow the insert above, since another insert in between would change the last
  // row id.
  row.id = db.last_insert_rowid();
  db.execute("UPDATE assets SET current_book_value = ? WHERE id = ?", row.book_value_after, asset.id);
  return row;
}

SkippedAsset skipped(const Asset& asset, std::string_view reason) {
  return {.asset_id = asset.id, .asset_code = asset.asset_code, .asset_name = asset.asset_name,
          .reason = std::string(reason)};
}

// Names at most kSkipsLogged assets but gives the full count: 25 skips log the number 25 and ten
// names. An asset without a code is shown by its id.
void log_skips(const Period& period, const std::vector<SkippedAsset>& skips) {
  std::vector<std::string> shown;
  for (const auto& skip : skips) {
    if (shown.size() == kSkipsLogged) break;
    shown.push_back(fmt::format("{} ({})", skip.asset_code.value_or(std::to_string(skip.asset_id)), skip.reason));
  }
  log::get("tavrio.assets")
      ->warn("Depreciation for {} skipped {} asset(s) that cannot be posted for: {}", period.text(), skips.size(),
             fmt::join(shown, ", "));
}

}  // namespace

long double MonthsOwned::value() const {
  return static_cast<long double>(whole_months) +
         static_cast<long double>(owned_days) / static_cast<long double>(month_days);
}

// Bought on 2024-01-15 with a period ending 2024-03-31, the asset has 31 - 15 + 1 = 17 owned days
// of 31, plus 2 whole months.
MonthsOwned months_elapsed(Date purchase_date, Date period_end) {
  // The default result has month_days 1, so value() still divides by a nonzero number and gives 0.
  if (sys_days{purchase_date} > sys_days{period_end}) return {};
  const auto month_days = days_in_month(purchase_date.year() / purchase_date.month());
  const auto owned_days = month_days - static_cast<std::int64_t>(static_cast<unsigned>(purchase_date.day())) + 1;
  const auto whole = (year_month{period_end.year(), period_end.month()} -
                      year_month{purchase_date.year(), purchase_date.month()})
                         .count();
  return {.whole_months = std::max<std::int64_t>(whole, 0), .owned_days = owned_days, .month_days = month_days};
}

// Counts in days of the purchase month's length, whatever the later months' lengths. For cost
// 3720, no salvage, a 1-year life and 2 months plus 17 of 31 days: 79 owned days of 372 give 3720
// * 79 / 372 = 790.
Money straight_line(Money cost, Money salvage, std::int64_t useful_life_years, const MonthsOwned& months) {
  const Money depreciable = std::max<Money>(checked_sub(cost, salvage), 0);
  const WideInt total_months = static_cast<WideInt>(std::max<std::int64_t>(useful_life_years, 0)) * 12;
  // Also keeps life_days, the divisor below, from being zero.
  if (total_months == 0) return depreciable;
  const WideInt owned_days = static_cast<WideInt>(months.whole_months) * months.month_days + months.owned_days;
  const WideInt life_days = total_months * months.month_days;
  if (owned_days >= life_days) return depreciable;
  // The product is formed in WideInt because amount times days may not fit in Money.
  return static_cast<Money>(divide_rounded_wide(static_cast<WideInt>(depreciable) * owned_days, life_days,
                                                Rounding::HalfEven));
}

void require_reducing_balance_rate(const Decimal& annual_rate) {
  if (annual_rate.millionths() < 0 || annual_rate.millionths() >= 100 * Decimal::kScale) {
    throw ValueError("reducing_balance rate must be between 0 and 100: got " + annual_rate.to_string());
  }
}

// At 12 percent the monthly rate is 0.01, so a cost of 10000 leaves 9900 after one month and 9801
// after two, which makes 100 and then 199 accumulated. A fraction of a month enters as a
// fractional exponent.
Money reducing_balance(Money cost, const Decimal& annual_rate, const MonthsOwned& months) {
  require_reducing_balance_rate(annual_rate);
  // Dividing by kScale gives the percentage, by 100 the yearly fraction and by 12 the monthly one.
  // The check above keeps the result below 1/12, so the base of the power stays above 11/12.
  const long double monthly_rate =
      static_cast<long double>(annual_rate.millionths()) / static_cast<long double>(Decimal::kScale) / 100.0L / 12.0L;
  const long double book_value =
      static_cast<long double>(cost) * std::pow(1.0L - monthly_rate, std::max(months.value(), 0.0L));
  return rounded_half_even(static_cast<long double>(cost) - book_value);
}

std::string Period::text() const { return fmt::format("{:04}-{:02}", year, month); }

Date Period::end() const { return Date{std::chrono::year{year} / std::chrono::month{month} / last}; }

// Splits at the first hyphen, so "2024-3-1" leaves "3-1" as the month and is refused by the digit
// test.
Period parse_period(std::string_view text) {
  const auto hyphen = text.find('-');
  const auto refuse = [] { return ValueError("period must be a month written YYYY-MM"); };
  if (hyphen == std::string_view::npos) throw refuse();
  const auto year = whole_number(text.substr(0, hyphen));
  const auto month = whole_number(text.substr(hyphen + 1));
  if (!year || !month || *month < 1 || *month > 12 || *year < kFirstYear || *year > kLastYear) throw refuse();
  const Period period{.year = *year, .month = static_cast<unsigned>(*month)};
  const auto now = computer_local_date(utc_now());
  // The current month passes although it is not over, and is then depreciated up to its last day.
  if (year_month{std::chrono::year{period.year}, std::chrono::month{period.month}} > year_month{now.year(), now.month()}) {
    throw ValueError("Depreciation can't be run for a month that has not started yet.");
  }
  return period;
}

// The period is parsed before the account is looked up, so a bad period is refused even for a
// business without an expense account.
DepreciationRun run_depreciation_with_report(db::Session& db, std::int64_t business_id, std::string_view period_text) {
  const auto period = parse_period(period_text);
  std::int64_t expense_account = 0;
  try {
    expense_account =
        accounting::resolve_system_account(db, business_id, accounting::SystemAccount::DEPRECIATION_EXPENSE);
  } catch (const accounting::SystemAccountNotConfigured&) {
    return {};
  }
  DepreciationRun run;
  const auto end = period.end();
  for (const auto& asset : candidates(db, business_id, end)) {
    if (already_posted(db, asset.id, period.text())) continue;
    const auto category =
        asset.category_id ? find_category(db, business_id, *asset.category_id) : std::optional<AssetCategory>{};
    const auto months = months_elapsed(*asset.purchase_date, end);
    const bool reducing = method_of(asset, category) == REDUCING_BALANCE;
    // Without a category there is no rate, so the charge cannot even be computed. A straight-line
    // asset needs no category for the sum and is only reported further down, once it proves to
    // have something to post.
    if (reducing && !category) {
      run.skipped.push_back(skipped(asset, kNoCategory));
      continue;
    }
    // An asset without a life passes 0 years, which makes straight_line give the whole depreciable
    // amount.
    const Money accumulated =
        reducing ? reducing_balance_accumulated(asset, *category, months)
                 : straight_line(asset.purchase_cost, asset.salvage_value, asset.useful_life_years.value_or(0), months);
    // With 790 accumulated and 480 posted the charge is 310. A figure below the posted one gives
    // 0, so nothing is ever reversed here.
    const Money charge = std::max<Money>(accumulated - posted_so_far(db, asset.id), 0);
    // Comes before the account checks so that an asset with nothing to post is not listed as
    // skipped.
    if (charge == 0) continue;
    if (!category) {
      run.skipped.push_back(skipped(asset, kNoCategory));
    } else if (!category->depreciation_account_id) {
      run.skipped.push_back(skipped(asset, kNoDepreciationAccount));
    } else {
      run.entries.push_back(post_month(db, asset, *category, expense_account, period, charge, accumulated));
    }
  }
  if (!run.skipped.empty()) log_skips(period, run.skipped);
  return run;
}

std::vector<DepreciationEntry> run_depreciation(db::Session& db, std::int64_t business_id, std::string_view period) {
  return run_depreciation_with_report(db, business_id, period).entries;
}

}  // namespace tavrio::assets
