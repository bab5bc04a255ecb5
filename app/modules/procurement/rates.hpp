#pragma once
// Supplier rates: the append-only history of quoted prices, each with an evaluated total that makes quotations
// comparable (VAT, transport and other charges on top, the discount off), their ranking for one requisition line,
// and the award of one rate to a requisition through the approval engine.
//
// Every operation writes in the caller's transaction and never commits; refusals are ValueErrors with the sentence
// a person is shown.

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

// The VAT percentage a quotation's treatment stands for: 0 for "none", "zero", "exempt", "inclusive",
// "zero_rated" and "zero-rated" (any case, blanks around); else the first number followed by a percent sign
// ("VAT 16.5 %" gives 16.5); else the business's VAT rate (its default "vat" row, then the newest), 0 without one.
[[nodiscard]] Decimal configured_vat_percent(db::Session& db, std::int64_t business_id, std::string_view treatment);

// The charges of a quotation, as quoted.
struct QuotedCharges {
  Decimal quantity{};
  Money rate = 0;  // per unit
  Money transport = 0;
  Money discount = 0;
  Money other_charges = 0;
};

struct EvaluatedRate {
  Money evaluated = 0;
  Money vat = 0;
};

// basic = rate × quantity, exact; VAT = basic × percent ÷ 100 rounded half up to a shilling; evaluated = basic +
// VAT + transport + other charges − discount, rounded half up.
[[nodiscard]] EvaluatedRate evaluated_rate(const QuotedCharges& charges, const Decimal& vat_percent);
// The pre-tax sum every stored rate starts from: rate × quantity cut down to a whole shilling (toward zero), plus
// transport and other charges, minus the discount.
[[nodiscard]] Money pre_tax_rate(const QuotedCharges& charges);
// A stored rate's VAT: its evaluated rate minus the half-up sum of rate × quantity, transport and other charges,
// less the discount.
[[nodiscard]] Money rate_vat_amount(const SupplierRate& rate);

// A supplier rate as its writer hands it in (the evaluated rate is the writer's: see insert_supplier_rate).
struct SupplierRateCreate {
  std::int64_t supplier_id = 0;
  std::optional<std::int64_t> product_id{};
  std::optional<std::string> specification{};
  std::optional<std::string> brand{};
  std::optional<std::string> unit{};
  QuotedCharges charges{};
  std::string vat_treatment{};
  std::optional<Date> quotation_date{};  // the business's today when not given
  std::optional<Date> valid_until{};
  std::optional<std::int64_t> delivery_days{};
  std::optional<std::string> payment_terms{};
  std::optional<std::string> quotation_ref{};
  std::optional<std::int64_t> document_id{};
  std::optional<std::int64_t> entered_by{};
  std::optional<std::int64_t> rfq_id{};
  std::string currency{"UGX"};
};

// The one writer of supplier_rates: inserts the row with the pre-tax sum as its evaluated rate and flushes.
SupplierRate insert_supplier_rate(db::Session& db, const SupplierRateCreate& row);

// Records a supplier's quotation against the business's RFQ, entered by the user, with its VAT-inclusive
// evaluated rate for the RFQ's business, the RFQ and the user written over the given ones. The supplier need not
// have been invited. Refuses "RFQ not found", a supplier that is not an active one of the business, a quantity not
// above 0, negative money and negative delivery days.
SupplierRate record_supplier_rate(db::Session& db, std::int64_t rfq_id, SupplierRateCreate rate, const User& user);

// The ranked rates of one requisition line: those recorded against the requisition's RFQs for the line's product
// (for a free-text line, those without a product), by evaluated rate, ties to the one recorded first. Refuses
// "requisition item not found".
[[nodiscard]] std::vector<RateComparison> compare_rates(db::Session& db, std::int64_t requisition_item_id);

// Scores of a recommendation, each nothing or not negative.
struct RecommendationScores {
  std::optional<Decimal> price_score{};
  std::optional<Decimal> quality_score{};
  std::optional<Decimal> delivery_score{};
};

// An award of the rate to the user's business's requisition, put to the approval engine with the rate's evaluated
// total; approved at once by the recommender when no rule matches. Refuses a blank reason, a requisition whose
// approval is pending ("this requisition is awaiting approval; a supplier cannot be awarded yet"), rejected,
// expired or withdrawn, a rate not recorded against an RFQ of that requisition ("supplier rate not found") and a
// negative score.
SupplierSelection recommend_supplier(db::Session& db, std::int64_t requisition_id, std::int64_t supplier_rate_id,
                                     std::string_view reason, const RecommendationScores& scores, const User& user);

// Every rate of the supplier for the product, oldest quotation first, then lowest id.
[[nodiscard]] std::vector<SupplierRate> rate_history(db::Session& db, std::int64_t product_id,
                                                     std::int64_t supplier_id);
// The newest scorecard of the supplier for the period, or nothing.
[[nodiscard]] std::optional<SupplierPerformance> supplier_scorecard(db::Session& db, std::int64_t supplier_id,
                                                                    std::string_view period);

// The rate of that id, or nothing (rates carry no business: their supplier's is theirs).
[[nodiscard]] std::optional<SupplierRate> find_supplier_rate(db::Session& db, std::int64_t rate_id);
// The RFQ's rates, by id.
[[nodiscard]] std::vector<SupplierRate> rfq_rates(db::Session& db, std::int64_t rfq_id);
[[nodiscard]] std::optional<SupplierSelection> find_supplier_selection(db::Session& db, std::int64_t selection_id);
// The requisition's awards, by id: what a purchase order is made from once approved.
[[nodiscard]] std::vector<SupplierSelection> requisition_awards(db::Session& db, std::int64_t requisition_id);

// The "supplier_award" kind of the approval engine: approval stamps an award not yet approved with the decider and
// the time; a rejection leaves it unapproved.
[[nodiscard]] approvals::EntityHandler supplier_award_approval_entity();

}  // namespace tavrio::procurement
