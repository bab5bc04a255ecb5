#pragma once
// The accountant's export pack: one XLSX workbook of eight sheets, in the order an outside accountant works
// through them, so that the owner sends one attachment at year end. Money is written as the whole shillings
// stored, with a number format for display, so a column summed in the spreadsheet agrees with the ledger.
//
// The pack only reads. The fixed-asset sheet takes the asset module's register and depreciation schedule from the
// report catalogue when that module is part of the build; the aged sheets take the ageings of app/core/ports/aging.hpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.hpp"
#include "app/modules/accounting/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

// The sheets, in order; every one is always written.
inline constexpr std::array<std::string_view, 8> SHEET_NAMES = {
    "Cover",         "Trial Balance", "General Ledger",      "Aged Receivables",
    "Aged Payables", "Fixed Assets",  "Bank Reconciliation", "VAT Summary"};

inline constexpr std::string_view LEDGER_TOO_LONG =
    "The general ledger of this period is too long for one sheet; choose a shorter period.";

struct ExportPeriod {
  Date date_from{};
  Date date_to{};
};

// The period with its defaults filled in: the end defaults to the business's today, the start to the first day of
// the business's financial year that holds the end (its financial year to date). Nothing is checked here.
[[nodiscard]] ExportPeriod export_pack_period(db::Session& db, std::int64_t business_id, std::optional<Date> date_from,
                                              std::optional<Date> date_to);

// The workbook's bytes for the business and period (defaults as export_pack_period). Refuses (ValueError) a
// business that does not exist ("unknown business id: {id}"), a start after the end, and a general ledger longer
// than one sheet holds (LEDGER_TOO_LONG). `generated_at` defaults to the computer's local time now.
[[nodiscard]] std::string build_export_pack(db::Session& db, std::int64_t business_id, std::optional<Date> date_from,
                                            std::optional<Date> date_to,
                                            std::optional<LocalTime> generated_at = std::nullopt);

// The download's name: the business name cut to its letters and digits of any script, spaces, hyphens and
// underscores, trimmed, each run of spaces one hyphen ("business" when nothing is left), then "-accounts-", the
// ISO start, "-to-", the ISO end and ".xlsx". Invalid UTF-8 is dropped.
[[nodiscard]] std::string export_pack_filename(std::string_view business_name, Date date_from, Date date_to);

// The rows the general-ledger sheet needs for accounts of these line counts: the heading, each account's lines
// and closing row, and an empty row between two accounts.
[[nodiscard]] std::int64_t general_ledger_sheet_rows(const std::vector<std::size_t>& lines_per_account);

}  // namespace tavrio::accounting
