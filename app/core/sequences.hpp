#pragma once
// Document numbers ("INV-HQ-2026-0001", "EMP-2026-0042"): one counter per sequence key, calendar year and
// branch (or none, for a business-wide sequence), moved inside the caller's transaction so that a number
// commits or rolls back together with the document that carries it and the numbering has no gaps.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavrio::db {
class Session;
}

namespace tavrio {

// The prefix a new counter of a sequence key starts from, before any branch segment.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 16> DEFAULT_PREFIXES{{
    {"sales_invoice", "INV"},
    {"purchase_order", "PO"},
    {"receipt", "RCT"},
    {"grn", "GRN"},
    {"supplier_invoice", "SINV"},
    {"supplier_payment", "SPAY"},
    {"purchase_return", "PRET"},
    {"stock_transfer", "TRF"},
    {"stock_take", "STK"},
    {"employee", "EMP"},
    {"payroll_run", "PR"},
    {"payslip", "PS"},
    {"asset", "AST"},
    {"project", "PRJ"},
    {"production_order", "MFG"},
    {"till_close", "EOD"},
}};

// The key's entry of DEFAULT_PREFIXES, else its first three characters upper-cased ("job" gives "JOB").
[[nodiscard]] std::string default_prefix(std::string_view key);

// What a branch adds to the prefix of a new counter: nothing for no branch; otherwise the branch's code with
// everything but ASCII letters and digits removed, upper-cased ("h-q 1" gives "HQ1"); "B" and the branch id
// when nothing is left or there is no such branch.
[[nodiscard]] std::string branch_segment(db::Session& db, std::optional<std::int64_t> branch_id);

// Hands out the next number of the key for the current year of the computer's local calendar, at the branch
// (nothing: the business-wide counter). Needs the caller's open write transaction, which it writes through and
// never commits; throws std::logic_error without one. Database failures (a lock held past the busy timeout,
// a branch that does not exist) reach the caller unchanged.
[[nodiscard]] std::string next_number(db::Session& db, const std::string& key,
                                      std::optional<std::int64_t> branch_id = std::nullopt);

}  // namespace tavrio
