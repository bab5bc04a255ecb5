/*
 * Finds the PAYE, NSSF and LST rows that apply on a day, and replaces a table with a new dated
 * draft set. Choosing a run's rates refuses missing tables first, then rows of mixed sets and,
 * outside development mode, marked rows and unapproved sets. A replacement checks its whole input,
 * closes what is open the day before the new start, creates the set, then inserts rows that carry
 * the set's id and start. The queries for a day share one parameter order: business, day, then
 * residency or district. Writes belong to the caller's transaction, so a refusal halfway relies on
 * the caller rolling back.
 */
#include "app/modules/payroll/rates_in_force.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/base/clock.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/payroll/rate_rows.hpp"

namespace tavrio::payroll {
namespace {

namespace chrono = std::chrono;

// The rows of the business in force on ?2: started on or before it and not ended before it. A row that never
// started is never in force.
constexpr std::string_view kInForce = " WHERE business_id = ?1 AND effective_from IS NOT NULL AND effective_from <= ?2 "
                                      "AND (effective_to IS NULL OR effective_to >= ?2)";
// The fallback schedule is the one without a district.
constexpr std::string_view kOfDistrict = " AND ifnull(district, '') = ifnull(?3, '')";

// `then` lands inside the WHERE clause, so it must start with AND or ORDER BY. Both day bounds of
// kInForce are inclusive: a row ending 30 June and its successor starting 1 July are never in
// force on the same day.
std::string paye_in_force(std::string_view then) { return fmt::format("{}{} {}", PAYE_BRACKET_SELECT, kInForce, then); }
std::string nssf_in_force(std::string_view then) { return fmt::format("{}{} {}", NSSF_RATE_SELECT, kInForce, then); }
std::string lst_in_force(std::string_view then) { return fmt::format("{}{} {}", LST_BAND_SELECT, kInForce, then); }

// Bands come lowest first, and the id settles equal lower bounds so that the order is the same on
// each read.
const std::string kPayeOfResidency = paye_in_force("AND residency = ?3 ORDER BY lower_bound, id");
const std::string kPayeBothResidencies = paye_in_force("ORDER BY residency, lower_bound, id");
// NSSF is a single row rather than a list of bands. Where several rows cover the day, the latest
// start wins, then the highest id.
const std::string kLatestNssf = nssf_in_force("ORDER BY effective_from DESC, id DESC LIMIT 1");
// In SQL a plain `district = ?3` is never true for nulls, so the ifnull on both sides of
// kOfDistrict is what lets a null district select the fallback rows.
const std::string kLstOfDistrict = lst_in_force(fmt::format("{} ORDER BY income_lower_bound, id", kOfDistrict));
const std::string kLstEveryDistrict = lst_in_force("ORDER BY ifnull(district, ''), income_lower_bound, id");

// The history queries have no day filter, so ended rows and rows starting in the future are
// included. SQLite sorts nulls lowest, which puts rows that never started last in this descending
// order.
const std::string kPayeHistory = fmt::format("{} WHERE business_id = ? ORDER BY effective_from DESC, lower_bound, id",
                                             PAYE_BRACKET_SELECT);
const std::string kNssfHistory = fmt::format("{} WHERE business_id = ? ORDER BY effective_from DESC, id DESC",
                                             NSSF_RATE_SELECT);
const std::string kLstHistory = fmt::format(
    "{} WHERE business_id = ? ORDER BY effective_from DESC, ifnull(district, ''), income_lower_bound, id",
    LST_BAND_SELECT);

// The business is part of the filter so that a branch id of another business yields no district.
constexpr std::string_view kBranchDistrict = "SELECT district FROM branches WHERE id = ? AND business_id = ?";
constexpr std::string_view kBusinessDistrict = "SELECT district FROM businesses WHERE id = ?";

constexpr std::string_view kPayeTables = "PAYE brackets";
constexpr std::string_view kNssfTables = "NSSF rates";
constexpr std::string_view kLstTables = "LST bands";

constexpr std::string_view kMixedSets =
    "the rate rows in force for this period belong to more than one rate set; close the older set on the rates "
    "screen before running payroll";

std::string joined(const std::vector<std::string_view>& items) { return fmt::format("{}", fmt::join(items, ", ")); }

// The text trimmed, or none when there is none or it is blank.
std::optional<std::string> given(const std::optional<std::string>& text) {
  return text ? text_or_null(*text) : std::nullopt;
}

// chrono::month does not reject 0 or 13 by itself, so the range is checked before a date is built
// from it.
chrono::year_month month_of(const PayrollPeriod& run) {
  if (run.month < 1 || run.month > 12) throw std::invalid_argument("a payroll month runs from 1 to 12");
  return chrono::year{run.year} / chrono::month{run.month};
}

// ---- selecting a run's rates ----

template <class Row>
std::optional<std::int64_t> only_set_behind(const std::vector<Row>& rows) {
  // Rows without a set are skipped. Rows of set 7 beside rows without a set give 7, rows of sets 7
  // and 9 are refused, and rows that all lack a set give none.
  std::set<std::int64_t> sets;
  for (const auto& row : rows) {
    if (row.rate_set_id) sets.insert(*row.rate_set_id);
  }
  if (sets.size() > 1) throw MissingStatutoryRates(std::string(kMixedSets));
  return sets.empty() ? std::nullopt : std::optional(*sets.begin());
}

// The marker may stand anywhere in the description. A row without a description counts as
// unmarked.
template <class Row>
bool is_marked_unverified(const Row& row) {
  return row.description && row.description->find(UNVERIFIED_MARKER) != std::string::npos;
}

template <class Row>
bool any_marked_unverified(const std::vector<Row>& rows) {
  return std::ranges::any_of(rows, is_marked_unverified<Row>);
}

// Collects every missing table first, so one refusal names them all. Non-resident brackets are not
// required. NSSF comes as a flag because `rates.nssf_rate` is a plain value that has not been
// filled yet when this runs.
void refuse_missing_tables(const RunRates& rates, bool has_nssf_rate, chrono::year_month month) {
  std::vector<std::string_view> missing;
  if (rates.resident_brackets.empty()) missing.push_back(kPayeTables);
  if (!has_nssf_rate) missing.push_back(kNssfTables);
  if (rates.lst_bands.empty()) missing.push_back(kLstTables);
  if (missing.empty()) return;
  throw MissingStatutoryRates(fmt::format(
      "Payroll cannot be calculated: no {} are configured for {}. Enter the current URA/NSSF figures under Settings "
      "before running payroll \u2014 without them every deduction would be zero and nothing would be remitted.",
      joined(missing), shown_month(month)));
}

// Only the rows the run would use count: a marked row that a sourced set has since closed no longer blocks.
void refuse_unverified_rows(const RunRates& rates) {
  std::vector<std::string_view> marked;
  // Both residencies share one entry, so the sentence names the PAYE brackets once even when both
  // are marked.
  if (any_marked_unverified(rates.resident_brackets) || any_marked_unverified(rates.non_resident_brackets)) {
    marked.push_back(kPayeTables);
  }
  if (is_marked_unverified(rates.nssf_rate)) marked.push_back(kNssfTables);
  if (any_marked_unverified(rates.lst_bands)) marked.push_back(kLstTables);
  if (marked.empty()) return;
  throw UnverifiedStatutoryRates(fmt::format(
      "Payroll cannot be run: the {} for this business are still marked UNVERIFIED. They were seeded as "
      "placeholders and have not been checked against the current finance act. Enter and approve a sourced rate "
      "set under Payroll > Rates, and run again. Nothing is calculated until someone has checked them.",
      joined(marked)));
}

// Looks the sets up in the order PAYE, NSSF, LST, which is the order the refusal names them in. A
// table whose rows have no set adds an empty entry, which require_approved ignores; such rows are
// covered by the marker check in refuse_unverified_rows.
void refuse_unapproved_sets(db::Session& db, const PayrollPeriod& run, const RunRates& rates) {
  std::vector<std::optional<StatutoryRateSet>> sets;
  for (const auto& id : {rates.paye_rate_set_id, rates.nssf_rate_set_id, rates.lst_rate_set_id}) {
    sets.push_back(id ? find_rate_set(db, run.business_id, *id) : std::nullopt);
  }
  try {
    require_approved(sets, false);  // only called outside development mode
  } catch (const RateSetNotApproved& refusal) {
    // Turned into the type the marker check throws, with the sentence unchanged, so both reasons
    // for unchecked rates reach the caller of select_run_rates as one kind of refusal.
    throw UnverifiedStatutoryRates(refusal.what());
  }
}

// ---- checking what a replacement was given ----

Decimal checked_rate(std::string_view entered) {
  // Rates are percentages from 0 to 100, both included, with at most two decimals. "12.75" is a
  // whole number of hundredths and passes; "7.125" leaves a remainder and is refused, as is text
  // that does not parse.
  constexpr std::int64_t kHundredthOfAPercent = Decimal::kScale / 100;
  const auto rate = Decimal::parse(trim(entered));
  if (!rate || *rate < Decimal{} || *rate > Decimal::from_units(100) ||
      rate->millionths() % kHundredthOfAPercent != 0) {
    throw ValueError(std::string(RATE_REFUSAL));
  }
  return *rate;
}

// Zero and LARGEST_PAYROLL_AMOUNT themselves are accepted.
Money checked_amount(Money amount) {
  if (amount < 0 || amount > LARGEST_PAYROLL_AMOUNT) throw ValueError(std::string(AMOUNT_REFUSAL));
  return amount;
}

// An absent amount stays absent, because none has a meaning of its own: an open-ended band, or no
// NSSF ceiling.
std::optional<Money> checked_amount(const std::optional<Money>& amount) {
  return amount ? std::optional(checked_amount(*amount)) : std::nullopt;
}

std::vector<unsigned> checked_months(const std::vector<unsigned>& months) {
  // The set drops repeats, so a smaller size reveals them: 7, 8, 7 gives two distinct months
  // against three entered and is refused. An empty list passes, and accepted months keep the order
  // they were entered in.
  const std::set<unsigned> distinct(months.begin(), months.end());
  const bool in_calendar = std::ranges::all_of(months, [](unsigned month) { return month >= 1 && month <= 12; });
  if (!in_calendar || distinct.size() != months.size()) throw ValueError(std::string(MONTHS_REFUSAL));
  return months;
}

// The caller supplies the sentence for an empty list, since PAYE speaks of brackets and LST of
// bands. Exactly MOST_BANDS is still allowed.
void check_band_count(std::size_t count, std::string_view none_refusal) {
  if (count == 0) throw ValueError(std::string(none_refusal));
  if (count > MOST_BANDS) throw ValueError(std::string(TOO_MANY_BANDS_REFUSAL));
}

// Absent or blank means resident. Anything else must, once trimmed, equal one of RESIDENCIES
// exactly, because later queries compare the stored text.
std::string residency_of(const PayeBandInput& input) {
  const std::string residency = input.residency ? trimmed(*input.residency) : std::string();
  if (residency.empty()) return std::string(hr::RESIDENT);
  if (std::ranges::find(RESIDENCIES, residency) == RESIDENCIES.end()) {
    throw ValueError(fmt::format("unknown residency: {}", residency));
  }
  return residency;
}

std::string_view residency_in_words(std::string_view residency) {
  return residency == hr::NON_RESIDENT ? "non-resident" : "resident";
}

// One residency's bands, by lower bound, must run from 0 without gap or overlap to one open-ended top band: a gap
// would tax nobody and an overlap would tax twice.
void check_continuity(std::vector<PayeBracket> bands, std::string_view residency) {
  // `bands` is a copy, so sorting it leaves the caller's order alone, and bands may be entered in
  // any order.
  std::ranges::stable_sort(bands, {}, &PayeBracket::lower_bound);
  const auto words = residency_in_words(residency);
  if (bands.empty() || bands.front().lower_bound != 0) {
    throw ValueError(fmt::format("the first {} PAYE band must start at 0", words));
  }
  for (std::size_t at = 0; at + 1 < bands.size(); ++at) {
    const auto& upper = bands[at].upper_bound;
    if (!upper) throw ValueError(fmt::format("only the last {} PAYE band may be open-ended", words));
    const Money next_lower = bands[at + 1].lower_bound;
    // One inequality catches both faults. 0 to 100 followed by 100 passes; followed by 150 it
    // leaves a gap, and followed by 80 it overlaps. Two bands that both run from 0 to 100 fail
    // too, since 100 is not 0.
    if (*upper != next_lower) {
      throw ValueError(fmt::format("{} PAYE bands must be contiguous: {} is followed by {}", words,
                                   format_money(*upper), format_money(next_lower)));
    }
  }
  // With a closed top band, income above it would fall into no band at all.
  if (bands.back().upper_bound) throw ValueError(fmt::format("the last {} PAYE band must be open-ended", words));
}

// Checks each band by itself, then each residency's bands as a whole. The result keeps the order
// of entry, which is also the order the rows are inserted in.
std::vector<PayeBracket> checked_paye_bands(std::int64_t business_id, std::span<const PayeBandInput> inputs) {
  check_band_count(inputs.size(), "at least one bracket is required");
  std::vector<PayeBracket> bands;
  for (const auto& input : inputs) {
    PayeBracket band;
    band.business_id = business_id;
    band.residency = residency_of(input);
    band.lower_bound = checked_amount(input.lower_bound);
    band.upper_bound = checked_amount(input.upper_bound);
    band.rate = checked_rate(input.rate);
    band.fixed_amount = checked_amount(input.fixed_amount);
    band.description = input.description;
    bands.push_back(std::move(band));
  }
  for (const auto residency : RESIDENCIES) {
    std::vector<PayeBracket> of_residency;
    std::ranges::copy_if(bands, std::back_inserter(of_residency),
                         [residency](const PayeBracket& band) { return band.residency == residency; });
    // Resident bands are required: input with only non-resident bands fails here because the
    // resident list is empty. Non-resident bands may be left out, but once one is given they must
    // form a complete schedule of their own.
    if (residency == hr::RESIDENT || !of_residency.empty()) check_continuity(std::move(of_residency), residency);
  }
  return bands;
}

// `district` must already be trimmed, with none for the fallback. It is copied onto each band, and
// the later lookup compares it exactly.
std::vector<LstBand> checked_lst_bands(std::int64_t business_id, std::span<const LstBandInput> inputs,
                                       const std::optional<std::string>& district) {
  check_band_count(inputs.size(), "at least one band is required");
  std::vector<LstBand> bands;
  for (const auto& input : inputs) {
    LstBand band;
    band.business_id = business_id;
    band.district = district;
    band.income_lower_bound = checked_amount(input.income_lower_bound);
    band.income_upper_bound = checked_amount(input.income_upper_bound);
    band.annual_amount = checked_amount(input.annual_amount);
    band.deduction_months = checked_months(input.deduction_months);
    band.description = input.description;
    bands.push_back(std::move(band));
  }
  return bands;
}

// ---- replacing a table ----

// What a replacement closes besides the open sets: the table's rows without a set that have not ended.
struct RateTable {
  // `table` is placed into the SQL text directly, so it must come from the constants below and
  // never from input. `by_district` decides both whether the filter mentions ?3 and whether a
  // third value is bound.
  std::string_view kind;
  std::string_view table;
  bool by_district;
};
constexpr RateTable kPayeTable{KIND_PAYE, "paye_brackets", false};
constexpr RateTable kNssfTable{KIND_NSSF, "nssf_rates", false};
constexpr RateTable kLstTable{KIND_LST, "lst_bands", true};

// The filter of those rows, on the business as ?1 and, for a table kept by district, the district as ?3.
std::string open_legacy_rows(const RateTable& table) {
  return fmt::format("WHERE business_id = ?1 AND rate_set_id IS NULL AND effective_to IS NULL{}",
                     table.by_district ? kOfDistrict : "");
}

// Runs the statement with the business, the day and, for a table kept by district, the district.
template <class Run>
auto with_table_parameters(const RateTable& table, Run run, std::int64_t business_id, const std::string& day,
                           const std::optional<std::string>& district) {
  // The number of bound values has to match the statement: ?3 exists only in the filter of a table
  // kept by district. `run` is therefore called with either two or three values and must return
  // the same type for both.
  return table.by_district ? run(business_id, day, district) : run(business_id, day);
}

void close_legacy_rows(db::Session& db, const RateTable& table, std::int64_t business_id, const Date& from,
                       const std::optional<std::string>& district) {
  const std::string rows = open_legacy_rows(table);
  // Looks for an open row that starts on or after the new date, since closing it the day before
  // would end it before it began. For a new start of 1 July, a row starting 1 July refuses the
  // change, while one starting 30 June is closed after a single day. A row with no start does not
  // match the comparison, so it does not block and is closed with the others.
  const std::string starting_late = fmt::format("SELECT 1 FROM {} {} AND effective_from >= ?2", table.table, rows);
  const bool refused = with_table_parameters(
      table, [&](const auto&... args) { return db.scalar_int64(starting_late, args...).has_value(); }, business_id,
      format_date(from), district);
  if (refused) {
    throw ValueError(fmt::format("the new {} set must take effect after the currently open row's own effective date",
                                 ascii_upper(table.kind)));
  }
  // Uses the same filter as the check above, so the rows closed are the rows that were checked.
  // Here ?2 is the day before the new start, no longer the start itself.
  const std::string close = fmt::format("UPDATE {} SET effective_to = ?2, updated_at = CURRENT_TIMESTAMP {}",
                                        table.table, rows);
  // Going through sys_days makes the step cross month ends and leap days correctly: 1 July gives
  // 30 June, and 1 March 2028 gives 29 February 2028.
  const auto day_before = chrono::year_month_day{chrono::sys_days{from} - chrono::days{1}};
  with_table_parameters(
      table, [&](const auto&... args) { return db.execute(close, args...); }, business_id, format_date(day_before),
      district);
}

// Closes what is open for the kind (for LST, the district's) and opens the new draft set from the date.
StatutoryRateSet open_successor_set(db::Session& db, const RateTable& table, std::int64_t business_id, const Date& from,
                                    const std::optional<std::string>& district, std::string default_label,
                                    const RateSource& source, const User* user) {
  // Closing must come before create_rate_set. Otherwise open_sets would also return the new set,
  // and close_set would refuse it because the successor does not start after its own start. A
  // posted run's lock surfaces here as RateSetLocked, before any new row exists.
  for (const auto& open : open_sets(db, business_id, table.kind, district)) close_set(db, open, from, user);
  close_legacy_rows(db, table, business_id, from, district);
  NewRateSet set;
  set.business_id = business_id;
  set.kind = std::string(table.kind);
  // A blank label counts as none, so the default is used instead of storing an empty title.
  set.label = given(source.label).value_or(std::move(default_label));
  set.effective_from = from;
  set.district = district;
  set.legal_source = given(source.legal_source);
  set.source_url = given(source.source_url);
  // The status is left at its default, draft, so outside development mode a run cannot use the new
  // rows until the set is verified and approved.
  return create_rate_set(db, set, user);
}

std::optional<std::int64_t> user_id(const User* user) { return user ? std::optional(user->id) : std::nullopt; }

// Rows copy the set's start and stay open-ended, so the set and its rows cover the same days until
// close_set ends them together.
template <class Row>
void place_in_set(Row& row, const StatutoryRateSet& set) {
  row.rate_set_id = set.id;
  row.effective_from = set.effective_from;
  row.effective_to = std::nullopt;
}

}  // namespace

// An empty result means nothing is in force for that residency. It is not an error here;
// select_run_rates decides which empty tables block a run.
std::vector<PayeBracket> effective_paye_brackets(db::Session& db, std::int64_t business_id, const Date& on,
                                                 std::string_view residency) {
  return db::rows_of<PayeBracket>(db, paye_bracket_from, kPayeOfResidency, business_id, format_date(on), residency);
}

std::optional<NssfRate> effective_nssf_rate(db::Session& db, std::int64_t business_id, const Date& on) {
  return db::first_of(db::rows_of<NssfRate>(db, nssf_rate_from, kLatestNssf, business_id, format_date(on)));
}

// A district's own bands replace the fallback entirely and are never merged with it: a single band
// in force for the district is enough to hide the fallback. With no district given, the fallback
// is read straight away.
std::vector<LstBand> effective_lst_bands(db::Session& db, std::int64_t business_id, const Date& on,
                                         const std::optional<std::string>& district) {
  const auto in_force_for = [&](const std::optional<std::string>& schedule) {
    return db::rows_of<LstBand>(db, lst_band_from, kLstOfDistrict, business_id, format_date(on), schedule);
  };
  if (district) {
    auto own = in_force_for(district);
    if (!own.empty()) return own;
  }
  return in_force_for(std::nullopt);
}

// The branch's district wins over the business's. A branch without one, or with a blank one, falls
// through to the business, and a run that ends up with none is given the fallback schedule by
// effective_lst_bands.
std::optional<std::string> lst_district_for_run(db::Session& db, const PayrollPeriod& run) {
  if (run.branch_id) {
    if (auto branch = given(db.scalar_text(kBranchDistrict, *run.branch_id, run.business_id))) {
      return branch;
    }
  }
  return given(db.scalar_text(kBusinessDistrict, run.business_id));
}

// The day is worked out once, so all three tables are read for the same date even around midnight.
// Unlike select_run_rates this refuses nothing: empty tables come back empty.
CurrentRates current_statutory_rates(db::Session& db, std::int64_t business_id, const std::optional<Date>& on) {
  const std::string day = format_date(on.value_or(local_today()));
  CurrentRates rates;
  rates.paye_brackets = db::rows_of<PayeBracket>(db, paye_bracket_from, kPayeBothResidencies, business_id, day);
  rates.nssf_rate = db::first_of(db::rows_of<NssfRate>(db, nssf_rate_from, kLatestNssf, business_id, day));
  rates.lst_bands = db::rows_of<LstBand>(db, lst_band_from, kLstEveryDistrict, business_id, day);
  return rates;
}

RateHistory statutory_rate_history(db::Session& db, std::int64_t business_id) {
  return {.paye_brackets = db::rows_of<PayeBracket>(db, paye_bracket_from, kPayeHistory, business_id),
          .nssf_rates = db::rows_of<NssfRate>(db, nssf_rate_from, kNssfHistory, business_id),
          .lst_bands = db::rows_of<LstBand>(db, lst_band_from, kLstHistory, business_id)};
}

RunRates select_run_rates(db::Session& db, const PayrollPeriod& run, bool dev_mode) {
  RunRates rates;
  const auto month = month_of(run);
  // The whole run uses the rates of the month's last day. A schedule starting 15 July applies to
  // all of July, and one that ended on 15 July does not apply to July at all.
  rates.reference_date = chrono::year_month_day{month / chrono::last};
  const Date& on = rates.reference_date;
  rates.resident_brackets = effective_paye_brackets(db, run.business_id, on, hr::RESIDENT);
  rates.non_resident_brackets = effective_paye_brackets(db, run.business_id, on, hr::NON_RESIDENT);
  auto nssf = effective_nssf_rate(db, run.business_id, on);
  rates.lst_district = lst_district_for_run(db, run);
  rates.lst_bands = effective_lst_bands(db, run.business_id, on, rates.lst_district);
  // Must come before the value is taken out of `nssf`, which would otherwise throw a bare optional
  // error instead of the sentence naming the missing tables.
  refuse_missing_tables(rates, nssf.has_value(), month);
  rates.nssf_rate = std::move(nssf).value();

  // Finding the set behind each table also refuses mixed sets, and does so in development mode
  // too, since a run has one set id per kind.
  rates.paye_rate_set_id = only_set_behind(rates.resident_brackets);
  rates.nssf_rate_set_id = rates.nssf_rate.rate_set_id;
  rates.lst_rate_set_id = only_set_behind(rates.lst_bands);
  if (!dev_mode) {
    // Marked rows are reported before unapproved sets, so when both apply the refusal points at
    // the placeholder figures.
    refuse_unverified_rows(rates);
    refuse_unapproved_sets(db, run, rates);
  }
  return rates;
}

std::vector<PayeBracket> replace_paye_brackets(db::Session& db, std::int64_t business_id,
                                               std::span<const PayeBandInput> bands, const Date& effective_from,
                                               const RateSource& source, const User* user) {
  // Checked before anything is closed, so bad input leaves the present schedule open and
  // untouched.
  auto rows = checked_paye_bands(business_id, bands);
  const auto set = open_successor_set(db, kPayeTable, business_id, effective_from, std::nullopt,
                                      "PAYE schedule from " + shown_date_two_digit_day(effective_from), source, user);
  std::vector<PayeBracket> stored;
  for (auto& row : rows) {
    place_in_set(row, set);
    stored.push_back(insert_paye_bracket(db, row, user_id(user)));
  }
  return stored;
}

NssfRate replace_nssf_rate(db::Session& db, std::int64_t business_id, std::string_view employee_rate,
                           std::string_view employer_rate, std::optional<Money> ceiling, const Date& effective_from,
                           const RateSource& source, const User* user) {
  // The rates and the ceiling are checked while the row is filled, ahead of open_successor_set, so
  // a refused figure closes nothing.
  NssfRate row;
  row.business_id = business_id;
  row.employee_rate = checked_rate(employee_rate);
  row.employer_rate = checked_rate(employer_rate);
  row.ceiling = checked_amount(ceiling);
  const auto set = open_successor_set(db, kNssfTable, business_id, effective_from, std::nullopt,
                                      "NSSF rates from " + shown_date_two_digit_day(effective_from), source, user);
  place_in_set(row, set);
  return insert_nssf_rate(db, row, user_id(user));
}

std::vector<LstBand> replace_lst_bands(db::Session& db, std::int64_t business_id, std::span<const LstBandInput> bands,
                                       const Date& effective_from, const std::optional<std::string>& district,
                                       const RateSource& source, const User* user) {
  // Trimmed once and then used for the closing, the set and the bands alike, so " Kampala "
  // replaces the schedule of "Kampala" and a blank entry means the fallback.
  const auto schedule_district = given(district);
  auto rows = checked_lst_bands(business_id, bands, schedule_district);
  const std::string schedule = schedule_district.value_or("fallback, district not confirmed");
  // Only the open schedule of this district, or the fallback when there is none, is closed. The
  // schedules of other districts stay in force.
  const auto set = open_successor_set(
      db, kLstTable, business_id, effective_from, schedule_district,
      fmt::format("LST schedule ({}) from {}", schedule, shown_date_two_digit_day(effective_from)), source, user);
  std::vector<LstBand> stored;
  for (auto& row : rows) {
    place_in_set(row, set);
    stored.push_back(insert_lst_band(db, row, user_id(user)));
  }
  return stored;
}

}  // namespace tavrio::payroll
