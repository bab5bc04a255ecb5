#pragma once
// Which rate rows a payroll month uses, and how a rate table changes. A row is in force on a day when it started on
// or before it and has not ended before it; a run uses the rows in force on the last day of its month, the LST
// schedule of its branch's district, and refuses rates that are missing, mixed across sets, marked unverified or
// not approved. A table is never edited in place: a replacement closes whatever is open for its kind (for LST, its
// district) and opens a new draft set from a date. Writers add in the caller's write transaction and never
// commit; a refusal is a ValueError carrying the sentence the screens show.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/errors.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/payroll/amounts.hpp"
#include "app/modules/payroll/rate_sets.hpp"
#include "app/modules/payroll/statutory.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::payroll {

// In a rate row's description: a placeholder row nobody has checked.
inline constexpr std::string_view UNVERIFIED_MARKER = "UNVERIFIED";

// The most band rows one replacement takes.
inline constexpr std::size_t MOST_BANDS = 50;

inline constexpr std::string_view RATE_REFUSAL = "a rate must be a percentage from 0 to 100 with at most two decimals";
inline constexpr std::string_view AMOUNT_REFUSAL =
    "bounds, ceilings and annual amounts must be whole numbers from 0 to 999,999,999,999";
inline constexpr std::string_view MONTHS_REFUSAL = "deduction months must be different months from 1 to 12";
inline constexpr std::string_view TOO_MANY_BANDS_REFUSAL = "at most 50 bands can be entered at once";

// A month that cannot be calculated for want of a table, or on rows of more than one set.
class MissingStatutoryRates : public ValueError {
 public:
  using ValueError::ValueError;
};

// A month whose rates in force are marked unverified or belong to a set nobody approved.
class UnverifiedStatutoryRates : public ValueError {
 public:
  using ValueError::ValueError;
};

// What of a payroll run decides its rates: whose it is, the branch it pays, and its month.
struct PayrollPeriod {
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id;
  int year = 0;
  unsigned month = 0;
};

// The rates a run is calculated with, and the sets behind them (none for legacy rows without a set).
struct RunRates {
  Date reference_date;  // the last day of the run's month
  std::vector<PayeBracket> resident_brackets;
  std::vector<PayeBracket> non_resident_brackets;  // may be empty: a non-resident employee is then refused
  NssfRate nssf_rate;
  std::vector<LstBand> lst_bands;
  std::optional<std::string> lst_district;
  std::optional<std::int64_t> paye_rate_set_id;
  std::optional<std::int64_t> nssf_rate_set_id;
  std::optional<std::int64_t> lst_rate_set_id;
};

struct CurrentRates {
  std::vector<PayeBracket> paye_brackets;  // both residencies, by residency, then lower bound
  std::optional<NssfRate> nssf_rate;
  std::vector<LstBand> lst_bands;  // every district's in force: the fallback first, then by district, then bound
};

struct RateHistory {
  std::vector<PayeBracket> paye_brackets;  // newest start first, then by lower bound
  std::vector<NssfRate> nssf_rates;        // newest start first
  std::vector<LstBand> lst_bands;          // newest start first
};

// Where a replacement's figures come from; the label is the set's name, else one made from the kind and date.
struct RateSource {
  std::optional<std::string> label{};
  std::optional<std::string> legal_source{};
  std::optional<std::string> source_url{};
};

struct PayeBandInput {
  Money lower_bound = 0;
  std::optional<Money> upper_bound{};
  std::string rate;                        // as entered: a percentage from 0 to 100 with at most two decimals
  std::optional<std::string> residency{};  // none or empty: "resident"
  Money fixed_amount = 0;
  std::optional<std::string> description{};
};

struct LstBandInput {
  Money income_lower_bound = 0;
  std::optional<Money> income_upper_bound{};
  Money annual_amount = 0;
  std::vector<unsigned> deduction_months{};
  std::optional<std::string> description{};
};

// The PAYE bands of the residency in force on the day, by lower bound.
[[nodiscard]] std::vector<PayeBracket> effective_paye_brackets(db::Session& db, std::int64_t business_id,
                                                               const Date& on,
                                                               std::string_view residency = hr::RESIDENT);

// The NSSF rate in force on the day with the latest start, or none.
[[nodiscard]] std::optional<NssfRate> effective_nssf_rate(db::Session& db, std::int64_t business_id, const Date& on);

// The district's LST bands in force on the day when it has any, else the fallback bands in force (never a mix),
// by lower bound.
[[nodiscard]] std::vector<LstBand> effective_lst_bands(db::Session& db, std::int64_t business_id, const Date& on,
                                                       const std::optional<std::string>& district = std::nullopt);

// The district whose LST the run is subject to: its branch's, else the business's, else none.
[[nodiscard]] std::optional<std::string> lst_district_for_run(db::Session& db, const PayrollPeriod& run);

// The rates in force on the day (the business's today when none is given).
[[nodiscard]] CurrentRates current_statutory_rates(db::Session& db, std::int64_t business_id,
                                                   const std::optional<Date>& on = std::nullopt);

// Every rate row of the business.
[[nodiscard]] RateHistory statutory_rate_history(db::Session& db, std::int64_t business_id);

// The rates a run of the month uses, refused with MissingStatutoryRates for a missing or mixed table and with
// UnverifiedStatutoryRates for rows in force that are marked unverified or whose set is not approved (these two
// guards lifted in development mode).
[[nodiscard]] RunRates select_run_rates(db::Session& db, const PayrollPeriod& run, bool dev_mode);

// Opens a new draft PAYE set from the date with the bands (both residencies), after checking each residency's
// bands run from 0 without gap or overlap to one open-ended top band and closing what is open.
std::vector<PayeBracket> replace_paye_brackets(db::Session& db, std::int64_t business_id,
                                               std::span<const PayeBandInput> bands, const Date& effective_from,
                                               const RateSource& source, const User* user);

// Opens a new draft NSSF set from the date with one rate row, closing what is open.
NssfRate replace_nssf_rate(db::Session& db, std::int64_t business_id, std::string_view employee_rate,
                           std::string_view employer_rate, std::optional<Money> ceiling, const Date& effective_from,
                           const RateSource& source, const User* user);

// Opens a new draft LST set of the district (none: the fallback) from the date, closing only that district's open
// schedule.
std::vector<LstBand> replace_lst_bands(db::Session& db, std::int64_t business_id, std::span<const LstBandInput> bands,
                                       const Date& effective_from, const std::optional<std::string>& district,
                                       const RateSource& source, const User* user);

}  // namespace tavrio::payroll
