/*
 * Maps rows of the three rate tables to structs and writes structs back as rows. Each table has
 * one SELECT text, and both the mapping function and the RETURNING clause of the insert depend on
 * its column order. An insert binds the struct's fields, then runs the returned row through the
 * same mapping a read uses, so the caller gets what the table holds and not what was passed in.
 * Rates cross this boundary as decimal text and month lists as JSON text.
 */
#include "app/modules/payroll/rate_rows.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/tables.hpp"

namespace tavrio::payroll {

namespace {

// The position of a column here is the index paye_bracket_from reads it by: id is 0, rate is 6,
// description is 10. Add a column at the end, or renumber the mapping with it; the insert follows
// by itself through columns_of.
constexpr std::string_view kPayeBracketSelect =
    "SELECT id, business_id, rate_set_id, residency, lower_bound, upper_bound, rate, fixed_amount, effective_from, "
    "effective_to, description FROM paye_brackets";
constexpr std::string_view kNssfRateSelect =
    "SELECT id, business_id, rate_set_id, employee_rate, employer_rate, ceiling, effective_from, effective_to, "
    "description FROM nssf_rates";
constexpr std::string_view kLstBandSelect =
    "SELECT id, business_id, rate_set_id, district, income_lower_bound, income_upper_bound, annual_amount, "
    "deduction_months, effective_from, effective_to, description FROM lst_bands";

// The column list of a "SELECT <columns> FROM <table>", for the RETURNING clause of the table's insert.
constexpr std::string_view columns_of(std::string_view select) {
  // Cuts out what lies between the two keywords. For "SELECT id, rate FROM t" the FROM part is
  // found at 15, the prefix is 7 long, so 8 characters from position 7 are taken: "id, rate". The
  // text must start with exactly this prefix.
  constexpr std::string_view kSelect = "SELECT ";
  return select.substr(kSelect.size(), select.find(" FROM ") - kSelect.size());
}

// Eleven columns, eleven placeholders, and insert_paye_bracket binds its values in this same
// order. created_by is written but is not among the returned columns, so it does not come back in
// the struct.
const std::string kInsertPayeBracket = fmt::format(
    "INSERT INTO paye_brackets (business_id, rate_set_id, residency, lower_bound, upper_bound, rate, fixed_amount, "
    "effective_from, effective_to, description, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING {}",
    columns_of(kPayeBracketSelect));
const std::string kInsertNssfRate = fmt::format(
    "INSERT INTO nssf_rates (business_id, rate_set_id, employee_rate, employer_rate, ceiling, effective_from, "
    "effective_to, description, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING {}",
    columns_of(kNssfRateSelect));
const std::string kInsertLstBand = fmt::format(
    "INSERT INTO lst_bands (business_id, rate_set_id, district, income_lower_bound, income_upper_bound, "
    "annual_amount, deduction_months, effective_from, effective_to, description, created_by) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING {}",
    columns_of(kLstBandSelect));

// A percentage as stored: text with two decimals under the table's CHECK, so anything else is a damaged row.
Decimal rate_column(const db::Query& row, int column) {
  // Throws on unreadable text instead of falling back to zero, which would pass for a real rate.
  const auto stored = row.text(column);
  const auto rate = Decimal::parse(stored);
  if (!rate) throw std::runtime_error(fmt::format("a stored rate is not a number: \"{}\"", stored));
  return *rate;
}

// The counterpart of rate_column: two decimals, the form the table's CHECK accepts.
std::string rate_text(const Decimal& rate) { return rate.to_fixed(2); }

// The type test must come first, because get on a JSON string would throw. 0 and 13 fail on range,
// and 7.5 fails as it is no integer.
bool is_month(const nlohmann::json& value) {
  return value.is_number_integer() && value.get<std::int64_t>() >= 1 && value.get<std::int64_t>() <= 12;
}

}  // namespace

const std::string_view PAYE_BRACKET_SELECT = kPayeBracketSelect;
const std::string_view NSSF_RATE_SELECT = kNssfRateSelect;
const std::string_view LST_BAND_SELECT = kLstBandSelect;

// Read by position in PAYE_BRACKET_SELECT, so only a query starting with those columns may be
// passed. An empty upper_bound is the open top band.
PayeBracket paye_bracket_from(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .rate_set_id = row.optional_int64(2),
          .residency = row.text(3),
          .lower_bound = row.int64(4),
          .upper_bound = row.optional_int64(5),
          .rate = rate_column(row, 6),
          .fixed_amount = row.int64(7),
          .effective_from = hr::date_column(row, 8),
          .effective_to = hr::date_column(row, 9),
          .description = row.optional_text(10)};
}

NssfRate nssf_rate_from(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .rate_set_id = row.optional_int64(2),
          .employee_rate = rate_column(row, 3),
          .employer_rate = rate_column(row, 4),
          .ceiling = row.optional_int64(5),
          .effective_from = hr::date_column(row, 6),
          .effective_to = hr::date_column(row, 7),
          .description = row.optional_text(8)};
}

LstBand lst_band_from(const db::Query& row) {
  // A NULL month list and a damaged one both arrive as an empty deduction_months, whereas a
  // damaged date or rate is not passed over in that way.
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .rate_set_id = row.optional_int64(2),
          .district = row.optional_text(3),
          .income_lower_bound = row.int64(4),
          .income_upper_bound = row.optional_int64(5),
          .annual_amount = row.int64(6),
          .deduction_months = months_from_json(row.optional_text(7)),
          .effective_from = hr::date_column(row, 8),
          .effective_to = hr::date_column(row, 9),
          .description = row.optional_text(10)};
}

PayeBracket insert_paye_bracket(db::Session& db, const PayeBracket& row, std::optional<std::int64_t> created_by) {
  // only_row is given the single row that RETURNING yields; the text names the statement for its
  // error.
  return db::only_row(db::rows_of<PayeBracket>(db, paye_bracket_from, kInsertPayeBracket, row.business_id,
                                               row.rate_set_id, row.residency, row.lower_bound, row.upper_bound,
                                               rate_text(row.rate), row.fixed_amount, hr::date_text(row.effective_from),
                                               hr::date_text(row.effective_to), row.description, created_by),
                      "a PAYE band insert");
}

NssfRate insert_nssf_rate(db::Session& db, const NssfRate& row, std::optional<std::int64_t> created_by) {
  return db::only_row(db::rows_of<NssfRate>(db, nssf_rate_from, kInsertNssfRate, row.business_id, row.rate_set_id,
                                            rate_text(row.employee_rate), rate_text(row.employer_rate), row.ceiling,
                                            hr::date_text(row.effective_from), hr::date_text(row.effective_to),
                                            row.description, created_by),
                      "an NSSF rate insert");
}

LstBand insert_lst_band(db::Session& db, const LstBand& row, std::optional<std::int64_t> created_by) {
  return db::only_row(
      db::rows_of<LstBand>(db, lst_band_from, kInsertLstBand, row.business_id, row.rate_set_id, row.district,
                           row.income_lower_bound, row.income_upper_bound, row.annual_amount,
                           months_json(row.deduction_months), hr::date_text(row.effective_from),
                           hr::date_text(row.effective_to), row.description, created_by),
      "an LST band insert");
}

// {7, 8} becomes "[7, 8]" and an empty list "[]", which months_from_json reads back as empty.
std::string months_json(const std::vector<unsigned>& months) { return fmt::format("[{}]", fmt::join(months, ", ")); }

std::vector<unsigned> months_from_json(const std::optional<std::string>& stored) {
  if (!stored) return {};
  // With exceptions off, broken JSON gives a discarded value, which is_array then turns down like
  // any other non-list.
  const auto list = nlohmann::json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  // One bad entry drops the whole list: "[7, 13]" reads as none, not as July alone.
  if (!list.is_array() || !std::ranges::all_of(list, is_month)) return {};
  std::vector<unsigned> months;
  for (const auto& month : list) months.push_back(month.get<unsigned>());
  return months;
}

}  // namespace tavrio::payroll
