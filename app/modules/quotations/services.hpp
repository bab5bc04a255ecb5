#pragma once
// Quotations: numbered documents never edited after creation. A change of mind is a revision, a new draft that
// points back at the quotation it replaces, which becomes "revised". A quotation priced below the margin policy of
// its lines' categories is sent only once the approval engine has signed it off for at least its total; an accepted
// one is then delivered and billed from its stored lines by separate steps.
//
//   const auto draft = create_quotation(db, {.customer_id = customer, .lines = {line}}, user);
//   try { send_quotation(db, draft.id, user); } catch (const ApprovalRequired&) { db.commit(); ... }
//
// Every operation writes in the caller's transaction and never commits. Refusals are ValueErrors with the sentence
// for the log; ApprovalRequired is the one after which the caller commits. A quotation of another business counts
// as no quotation at all ("quotation not found").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/errors.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/approvals/entity.hpp"
#include "app/modules/quotations/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::quotations {

inline constexpr std::string_view MONEY_REFUSAL = "quotation money values must be whole UGX";
inline constexpr std::size_t MAX_QUOTATION_LINES = 1000;

// A quotation below its margin policy that still awaits sign-off (not the approval engine's type of that name).
class ApprovalRequired : public ValueError {
 public:
  using ValueError::ValueError;
};

// One line as the caller gives it: money in whole shillings; the quantity exact, at most four decimals.
struct QuotationLineInput {
  std::optional<std::int64_t> product_id{};  // nothing: a free-text line
  std::string description{};
  Decimal quantity{};
  std::optional<std::string> unit{};
  Money unit_cost = 0;
  std::optional<Decimal> markup_percent{};  // nothing: derived from cost and price
  Money unit_price = 0;
  Money discount = 0;  // for the whole line
  Money vat = 0;       // the line's VAT amount, as the caller worked it out
};

struct QuotationInput {
  std::optional<std::int64_t> customer_id{};
  std::optional<std::int64_t> lead_id{};
  std::optional<std::string> description{};
  std::optional<std::string> valid_until{};  // "YYYY-MM-DD"
  std::optional<std::string> delivery_period{};
  std::optional<std::string> payment_terms{};
  std::optional<std::string> terms_conditions{};
  std::vector<QuotationLineInput> lines{};
};

// A line's figures: quantity × price rounded half up; quantity × price − discount + VAT rounded once; the mark-up
// given, else (price − cost) ÷ cost × 100 (0 at cost 0), to two places. Throws ValueError for a quantity not above 0
// or with more than four decimals, and for figures beyond 64-bit shillings.
struct LineFigures {
  Money subtotal = 0;
  Money line_total = 0;
  Decimal markup_percent{};
};
[[nodiscard]] LineFigures line_figures(const QuotationLineInput& line);

// A new "draft" of the user's business numbered from "quotation" at the user's branch, dated the business's today,
// its totals the sums of its lines. Refuses an empty list ("a quotation requires at least one line") and more than
// MAX_QUOTATION_LINES lines.
Quotation create_quotation(db::Session& db, const QuotationInput& input, const User& user);

// A new draft copying the quotation and its lines (the earlier valid-until kept); the earlier one becomes "revised".
// Refuses an accepted or revised quotation ("this quotation cannot be revised").
Quotation revise_quotation(db::Session& db, std::int64_t quotation_id, const User& user);

// Sends a "draft", "approved" or "awaiting_approval" quotation. Below its margin policy and not signed off for its
// total, it opens (or keeps) an approval request, parks in "awaiting_approval" and raises ApprovalRequired; without a
// matching approval rule it is sent.
Quotation send_quotation(db::Session& db, std::int64_t quotation_id, const User& user);

// A "sent" quotation becomes "accepted" or "rejected".
Quotation accept_quotation(db::Session& db, std::int64_t quotation_id, const User& user);
Quotation reject_quotation(db::Session& db, std::int64_t quotation_id, const User& user);

// Every "sent" quotation of every business whose valid-until lies before `today` (default the business's today)
// becomes "expired"; answers how many.
int expire_sent_quotations(db::Session& db, std::optional<std::string> today = std::nullopt);

// Whether any line of the quotation lies below the minimum margin of its category (free-text lines: the
// business-wide policy). The price judged is the one after the line's discount.
[[nodiscard]] bool is_below_margin_policy(db::Session& db, const Quotation& quotation);

// The quotation of that id in the business, or nothing.
[[nodiscard]] std::optional<Quotation> find_quotation(db::Session& db, std::int64_t business_id,
                                                      std::int64_t quotation_id);
// The quotation for the user; "quotation not found" otherwise.
[[nodiscard]] Quotation quotation_for_user(db::Session& db, std::int64_t quotation_id, const User& user);
// Its lines in id order.
[[nodiscard]] std::vector<QuotationItem> quotation_items(db::Session& db, std::int64_t quotation_id);

// The "quotation" kind of the approval engine: approval of a request covering the total makes an
// "awaiting_approval" quotation "approved"; rejection makes it "draft"; any other status is left alone.
[[nodiscard]] approvals::EntityHandler quotation_approval_entity();

}  // namespace tavrio::quotations
