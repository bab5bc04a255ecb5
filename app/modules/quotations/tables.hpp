#pragma once
// Records of the quotation tables (quotations with their snapshotted lines, leads with their activities), the
// statuses, and their row mapping. Money is whole shillings; quantities are exact decimals of four places; dates
// are business days as "YYYY-MM-DD".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"

namespace tavrio::db {
class Query;
}

namespace tavrio::quotations {

// Quotation statuses.
inline constexpr std::string_view DRAFT = "draft";
inline constexpr std::string_view AWAITING_APPROVAL = "awaiting_approval";
inline constexpr std::string_view APPROVED = "approved";
inline constexpr std::string_view SENT = "sent";
inline constexpr std::string_view ACCEPTED = "accepted";
inline constexpr std::string_view REJECTED = "rejected";
inline constexpr std::string_view REVISED = "revised";
inline constexpr std::string_view EXPIRED = "expired";

inline constexpr std::array<std::string_view, 8> LEAD_STATUSES = {
    "new", "contacted", "quotation_required", "quotation_submitted", "negotiation", "won", "lost", "on_hold"};

// The approval engine's entity type of a quotation below its margin policy.
inline constexpr std::string_view QUOTATION_ENTITY = "quotation";

struct Quotation {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string quotation_number{};
  std::optional<std::int64_t> customer_id{};
  std::optional<std::int64_t> lead_id{};
  std::string date{};
  std::optional<std::string> valid_until{};
  std::optional<std::string> description{};
  Money subtotal = 0;
  Money discount = 0;
  Money vat = 0;
  Money total = 0;
  std::optional<std::string> delivery_period{};
  std::optional<std::string> payment_terms{};
  std::optional<std::string> terms_conditions{};
  std::string status{};
  std::optional<std::int64_t> revision_of{};
  std::optional<std::int64_t> prepared_by{};
};

struct QuotationItem {
  std::int64_t id = 0;
  std::int64_t quotation_id = 0;
  std::optional<std::int64_t> product_id{};  // nothing for a free-text line
  std::string description{};
  Decimal quantity{};
  std::optional<std::string> unit{};
  Money unit_cost = 0;
  Decimal markup_percent{};
  Money unit_price = 0;
  Money discount = 0;  // for the whole line
  Money vat = 0;       // the line's VAT amount
  Money line_total = 0;
};

struct Lead {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> customer_id{};
  std::string date{};
  std::string description{};
  Money estimated_value = 0;
  std::optional<std::int64_t> salesperson_id{};
  std::optional<std::string> source{};
  std::optional<std::string> followup_date{};
  std::string status{};
};

struct LeadActivity {
  std::int64_t id = 0;
  std::int64_t lead_id = 0;
  std::string activity_type{};
  std::optional<std::string> notes{};
  std::optional<std::int64_t> user_id{};
  std::string created_at{};
};

// Column lists for the mappings below (table aliases q, i, l, a).
extern const char* const QUOTATION_COLUMNS;
extern const char* const QUOTATION_ITEM_COLUMNS;
extern const char* const LEAD_COLUMNS;
extern const char* const LEAD_ACTIVITY_COLUMNS;

[[nodiscard]] Quotation quotation_from_row(const db::Query& row);
[[nodiscard]] QuotationItem quotation_item_from_row(const db::Query& row);
[[nodiscard]] Lead lead_from_row(const db::Query& row);
[[nodiscard]] LeadActivity lead_activity_from_row(const db::Query& row);

}  // namespace tavrio::quotations
