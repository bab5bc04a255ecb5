#pragma once
// Reading and adding the rows of the three rate tables, for the rate sets and the rates in force alike:
//
//   db::rows_of<PayeBracket>(db, paye_bracket_from,
//                            std::string(PAYE_BRACKET_SELECT) + " WHERE business_id = ? ORDER BY lower_bound", id);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/modules/payroll/statutory.hpp"

namespace tavrio::db {
class Query;
class Session;
}  // namespace tavrio::db

namespace tavrio::payroll {

// "SELECT <the columns the mapping reads> FROM <table>".
extern const std::string_view PAYE_BRACKET_SELECT;
extern const std::string_view NSSF_RATE_SELECT;
extern const std::string_view LST_BAND_SELECT;

[[nodiscard]] PayeBracket paye_bracket_from(const db::Query& row);
[[nodiscard]] NssfRate nssf_rate_from(const db::Query& row);
[[nodiscard]] LstBand lst_band_from(const db::Query& row);

// Adds the row as given (its id is ignored) and answers it as stored.
PayeBracket insert_paye_bracket(db::Session& db, const PayeBracket& row, std::optional<std::int64_t> created_by);
NssfRate insert_nssf_rate(db::Session& db, const NssfRate& row, std::optional<std::int64_t> created_by);
LstBand insert_lst_band(db::Session& db, const LstBand& row, std::optional<std::int64_t> created_by);

// The month list as stored ("[7, 8, 9, 10]") and back; stored text that is no list of months reads as none.
[[nodiscard]] std::string months_json(const std::vector<unsigned>& months);
[[nodiscard]] std::vector<unsigned> months_from_json(const std::optional<std::string>& stored);

}  // namespace tavrio::payroll
