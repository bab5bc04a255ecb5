#pragma once
// Requisitions and requests for quotation: a person's request for goods, written with the stock each line's
// product had at the snapshot branch, put to the approval engine with its estimated total, checked against that
// stock, and sent to active suppliers as an RFQ.
//
// How a pending approval holds a requisition: while its newest approval request is pending, the stock check
// answers the fillable lines but keeps "awaiting_approval", and an RFQ is refused; the decision makes it
// "approved" or "rejected", and a rejected (or expired, or withdrawn) one refuses RFQs for good. A requisition
// that went to approval keeps the decision's status until an RFQ makes it "rfq_sent".
//
// Every operation writes in the caller's transaction and never commits; refusals are ValueErrors with the sentence
// a person is shown (the approval engine's ApprovalRequired among them).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/approvals/entity.hpp"
#include "app/modules/procurement/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::procurement {

inline constexpr std::string_view MONEY_REFUSAL = "procurement money values must be whole UGX";
// The most lines one requisition holds.
inline constexpr std::size_t MAX_REQUISITION_LINES = 1000;

// A money value a procurement operation accepts: a whole number of shillings; a fraction is refused with
// MONEY_REFUSAL. A negative value passes here; the callers' own bounds refuse it.
[[nodiscard]] Money as_money(const Decimal& value);

// A procurement quantity as the tables keep it: rounded half up to four places.
[[nodiscard]] Decimal procurement_quantity(const Decimal& value);

struct RequisitionLineInput {
  std::optional<std::int64_t> product_id{};  // nothing for a free-text item
  std::string description{};
  std::optional<std::string> specification{};
  Decimal quantity{};
  std::optional<std::string> unit{};
  Decimal estimated_cost{};  // per unit, through as_money
};

struct RequisitionCreate {
  std::optional<std::int64_t> employee_id{};
  std::optional<std::int64_t> job_id{};
  std::optional<std::int64_t> department_id{};
  std::optional<std::int64_t> customer_id{};
  std::optional<Date> required_date{};
  std::string priority{"normal"};
  std::string reason{};
  std::vector<RequisitionLineInput> lines{};
};

// A new requisition of the user's business, numbered "requisition" at the user's branch, dated the business's
// today, its reason trimmed, "pending_stock_check", or "awaiting_approval" when an approval rule matched its
// estimated total (each line's quantity × estimated cost, rounded half up to a shilling). Each line keeps the
// stock of its product at the snapshot branch (employee_branch_id), 0 when either is unknown. Refuses an empty
// line list, more than MAX_REQUISITION_LINES lines, a quantity not above 0, a fractional or negative estimated
// cost.
Requisition create_requisition(db::Session& db, const RequisitionCreate& input, const User& user);

// The lines stores can fill (a product, a snapshot, and a snapshot at least the quantity), by line id. A
// requisition without an approval request becomes "awaiting_stock_issue" (every line), "partial_stock_issue"
// (some) or "awaiting_rfq" (none); one that went to approval keeps its status. Refuses "requisition not found".
std::vector<RequisitionItem> check_stock_first(db::Session& db, std::int64_t requisition_id);

// A "sent" RFQ of the requisition, numbered "rfq" at the user's branch, inviting each distinct supplier once in
// the order listed; the requisition becomes "rfq_sent". Refuses an empty list, a requisition that is not the
// user's business's, one whose approval is not granted, and a supplier that is not an active one of the business
// (nothing written).
Rfq create_rfq(db::Session& db, std::int64_t requisition_id, const std::vector<std::int64_t>& supplier_ids,
               std::optional<Date> closing_date, const User& user);

// The branch whose stock a requisition's lines record: the user's own, else the requisitioner's; possibly none.
[[nodiscard]] std::optional<std::int64_t> employee_branch_id(db::Session& db, const User& user,
                                                             std::optional<std::int64_t> employee_id);

// The requisition of that id, or nothing; one of another business is returned as it is (the caller judges).
[[nodiscard]] std::optional<Requisition> find_requisition(db::Session& db, std::int64_t requisition_id);
// The requisition for the user: "requisition not found" (ValueError) when there is none, a 403 refusal
// "requisition belongs to another business" when it is another business's.
[[nodiscard]] Requisition requisition_for_user(db::Session& db, std::int64_t requisition_id, const User& user);
[[nodiscard]] std::vector<RequisitionItem> requisition_items(db::Session& db, std::int64_t requisition_id);
[[nodiscard]] std::optional<RequisitionItem> find_requisition_item(db::Session& db, std::int64_t item_id);
// The requisition's RFQs, newest first.
[[nodiscard]] std::vector<Rfq> requisition_rfqs(db::Session& db, std::int64_t requisition_id);
// The RFQ of the business, or nothing.
[[nodiscard]] std::optional<Rfq> find_rfq(db::Session& db, std::int64_t business_id, std::int64_t rfq_id);
// Whether the business has an active supplier of that id.
[[nodiscard]] bool supplier_is_eligible(db::Session& db, std::int64_t business_id, std::int64_t supplier_id);

// The "requisition" kind of the approval engine: approval makes an "awaiting_approval" requisition "approved",
// rejection "rejected", the decider its last updater; any other status is left alone.
[[nodiscard]] approvals::EntityHandler requisition_approval_entity();

}  // namespace tavrio::procurement
