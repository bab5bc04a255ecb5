#pragma once
// The A4 PDF of a quotation: the application's name, "QUOTATION", its number and dates, one bordered row per line
// (description cut at 45 characters, quantity, unit price, line total), the total row, and the terms and conditions
// when there are any. Nothing else of the quotation is printed.

#include <cstdint>
#include <string>

namespace tavrio::db {
class Session;
}

namespace tavrio::quotations {

inline constexpr std::size_t PDF_DESCRIPTION_CHARACTERS = 45;

// The PDF's bytes; "quotation not found" (ValueError) for no such quotation. The caller has checked its business.
[[nodiscard]] std::string quotation_pdf(db::Session& db, std::int64_t quotation_id);

}  // namespace tavrio::quotations
