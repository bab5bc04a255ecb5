#pragma once
// Document numbers ("INV-HQ-2026-0001", "SPAY-2026-0042"): one counter per sequence key, calendar year and
// branch, or business (for a business-wide sequence), moved inside the caller's transaction so that a number
// commits or rolls back together with the document that carries it and the numbering has no gaps.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// The same for a branch of that id holding that code.
[[nodiscard]] std::string segment_of_code(std::string_view branch_code, std::int64_t branch_id);
// Whether a stored prefix carries the segment as one of its parts after the first ("INV-HQ" carries "HQ"): a
// branch whose code gives that segment would number documents as the prefix's counter does.
[[nodiscard]] bool prefix_carries_segment(std::string_view prefix, std::string_view segment);

// "INV-HQ-2026-0007": a counter's prefix, the four-digit year and the number with at least four digits.
[[nodiscard]] std::string format_document_number(std::string_view prefix, int year, std::int64_t number);

// Hands out the next number of the key for the current year of the computer's local calendar, at the branch
// (nothing: the business-wide counter). Needs the caller's open write transaction, which it writes through and
// never commits; throws std::logic_error without one. Database failures (a lock held past the busy timeout,
// a branch that does not exist) reach the caller unchanged.
[[nodiscard]] std::string next_number(db::Session& db, const std::string& key,
                                      std::optional<std::int64_t> branch_id = std::nullopt);
// The same from the business's own counter of the key, kept for the business as a whole ("SPAY-2026-0001"): each
// business of an installation counts its own.
[[nodiscard]] std::string next_business_number(db::Session& db, const std::string& key, std::int64_t business_id);

// ---- The numbering screen: the counters of a business, and the owner's corrections of one

// One counter: a sequence key, a year and a branch (nothing: business-wide), and for a business-wide one the
// business it counts for (nothing: the whole installation's).
struct DocumentCounter {
  std::string key;
  int year = 0;
  std::optional<std::int64_t> branch_id;
  std::string prefix;
  std::int64_t next_number = 1;
  std::optional<std::int64_t> business_id;
};

// The counters of the business's branches and the business-wide ones, by key, then year (the business-wide one
// before the branches', these by branch name).
[[nodiscard]] std::vector<DocumentCounter> business_counters(db::Session& db, std::int64_t business_id);

// The business's counter of the key, year and branch (no branch: its own business-wide one, else the
// installation's), or nothing when it has not been used yet.
[[nodiscard]] std::optional<DocumentCounter> find_counter(db::Session& db, std::int64_t business_id,
                                                          const std::string& key, int year,
                                                          std::optional<std::int64_t> branch_id);

// An owner's correction of a counter of the business: the prefix typed (trimmed and upper-cased; blank keeps the
// stored one) and the next number (at least 1). Numbers only move forward, so that no number is handed out twice:
// a next number below the stored one is refused, as is a prefix another counter of the business holds for the
// same key and year, or would start with on its first use this year (ValueError, nothing written). What changed
// is written with one audit row by the user. Answers whether anything changed.
bool correct_counter(db::Session& db, std::int64_t business_id, const DocumentCounter& stored,
                     std::string_view typed_prefix, std::int64_t typed_next_number, std::int64_t user_id);

}  // namespace tavrio
