#pragma once
// Records of the sales tables, their vocabularies, the input records with which the till, the return screen and
// quotation invoicing hand work to the sale services, and the row mapping of the tables read as a whole.
//
// Documents are never deleted and never edited after the fact: an invoice is voided by marking it or answered by
// a return, and its lines keep what they said on the day of sale (name, unit, list price, cost and VAT rate are
// copied onto the line and never re-read from the product). Instants are kept in their stored text form.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/base/payment_methods.hpp"

namespace tavrio::db {
class Query;
class Session;
}  // namespace tavrio::db

namespace tavrio::sales {

using Date = std::chrono::year_month_day;

// invoice_type: "cash_sale" (no customer, or nothing left owing), "credit_invoice" (a named customer owes part or
// all of it), "proforma" (a project milestone draft).
inline constexpr std::string_view INVOICE_CASH_SALE = "cash_sale";
inline constexpr std::string_view INVOICE_CREDIT = "credit_invoice";
inline constexpr std::string_view INVOICE_PROFORMA = "proforma";

// payment_status. "overpaid" is never stored: the sale's posting refuses such an invoice.
inline constexpr std::string_view PAYMENT_UNPAID = "unpaid";
inline constexpr std::string_view PAYMENT_PARTIAL = "partial";
inline constexpr std::string_view PAYMENT_PAID = "paid";
inline constexpr std::string_view PAYMENT_OVERPAID = "overpaid";

// fiscal_status: "not_required" (not VAT-registered), "pending" (queued for EFRIS), "submitted", "failed".
inline constexpr std::string_view FISCAL_NOT_REQUIRED = "not_required";
inline constexpr std::string_view FISCAL_PENDING = "pending";
inline constexpr std::string_view FISCAL_SUBMITTED = "submitted";
inline constexpr std::string_view FISCAL_FAILED = "failed";

// The payment method codes a tender may carry; each posts to one account role (see services.hpp).
inline constexpr std::array<std::string_view, 5> PAYMENT_METHODS = {"cash", "momo", "airtel", "card", "bank"};

// The method whose takings are the cash in the drawer.
inline constexpr std::string_view CASH_METHOD = "cash";

// refund_method of a return; any other text is stored and treated like "credit_note".
inline constexpr std::array<std::string_view, 3> REFUND_METHODS = {"cash", "credit_note", "reduce_balance"};

// Quantities of documents carry three decimals; the lines' column holds fourteen digits.
inline constexpr int QUANTITY_PLACES = 3;

// ---- Input records

// One line as the sale screen builds it: only the cashier's choices. The product's name, cost and VAT flag are
// taken from the product when the sale is made.
struct SaleCartLine {
  std::int64_t product_id = 0;
  Decimal quantity{};
  std::optional<Money> unit_price{};  // nothing: the product's selling price
  Money discount_amount = 0;          // shillings off the whole line
};

// One tender.
struct SalePaymentInput {
  std::string payment_method{};
  Money amount = 0;
  std::optional<std::string> reference{};
  Money transaction_fee = 0;
};

// The totals of a cart.
struct SaleTotals {
  Money subtotal = 0;  // net of VAT, before line discounts
  Money vat = 0;
  Money discount = 0;
  Money total = 0;  // subtotal - discount + VAT

  friend bool operator==(const SaleTotals&, const SaleTotals&) = default;
};

// A cart line once its product is resolved.
struct PricedLine {
  Decimal quantity{};
  Money unit_price = 0;
  Money discount_amount = 0;
  bool vat_applicable = true;
};

// One line of a return.
struct ReturnItemInput {
  std::int64_t invoice_item_id = 0;
  std::int64_t product_id = 0;
  Decimal quantity{};
  Money unit_price = 0;
  bool restock = true;
  std::optional<std::string> condition{};
};

// ---- Stored records

struct SalesInvoice {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id{};
  std::optional<std::string> invoice_number{};
  std::string invoice_type{INVOICE_CASH_SALE};
  std::optional<std::int64_t> customer_id{};
  Money subtotal = 0;
  Money discount_amount = 0;
  Money vat_amount = 0;
  Money total = 0;
  Money amount_paid = 0;
  Money balance_due = 0;
  std::string payment_status{PAYMENT_UNPAID};
  Date sale_date{};
  std::optional<Date> due_date{};
  std::string fiscal_status{FISCAL_NOT_REQUIRED};
  std::optional<std::string> fiscal_number{};
  std::optional<std::int64_t> user_id{};
  std::optional<std::int64_t> quotation_id{};
  std::optional<std::int64_t> job_id{};
  std::optional<std::int64_t> delivery_note_id{};
  std::optional<std::int64_t> project_id{};
  Money retention_amount = 0;
  std::optional<std::string> notes{};
  std::string created_at{};
  std::optional<std::string> voided_at{};
  // What the customer handed over, before the change was taken off the tenders; nothing for a sale made before it
  // was kept.
  std::optional<Money> amount_tendered{};
};

// The change handed back: what was tendered above the total, 0 when nothing was.
[[nodiscard]] Money change_given(const SalesInvoice& invoice);

struct SalesInvoiceItem {
  std::int64_t id = 0;
  std::int64_t invoice_id = 0;
  std::optional<std::int64_t> product_id{};
  std::string product_name_snapshot{};
  Decimal quantity{};
  std::optional<std::string> unit_of_measure{};
  Money unit_price = 0;
  Money original_price = 0;
  Money discount_amount = 0;
  std::optional<Decimal> vat_rate{};
  Money vat_amount = 0;
  Money line_total = 0;
  Money unit_cost_snapshot = 0;
};

struct Payment {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id{};
  std::optional<std::string> payment_number{};  // a later customer payment's; empty for a till tender
  std::optional<std::int64_t> invoice_id{};
  std::optional<std::int64_t> customer_id{};
  std::string payment_method{};
  Money amount = 0;
  std::optional<std::string> reference{};
  Money transaction_fee = 0;
  std::optional<std::string> received_at{};
  std::optional<std::int64_t> user_id{};
  std::optional<std::string> voided_at{};
};

// The part of one later payment that settles one invoice.
struct PaymentAllocation {
  std::int64_t id = 0;
  std::int64_t payment_id = 0;
  std::int64_t invoice_id = 0;
  Money amount_allocated = 0;
};

// A cart parked at a till until it is resumed; it has a branch and no business of its own.
struct HeldSale {
  std::int64_t id = 0;
  std::optional<std::int64_t> branch_id{};
  std::optional<std::int64_t> user_id{};
  std::optional<std::string> cart_json{};
  std::string held_at{};
  std::optional<std::string> label{};
};

// Goods brought back against an invoice. No return number and no reason are written by the return itself.
struct SalesReturn {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id{};
  std::int64_t original_invoice_id = 0;
  std::optional<std::int64_t> customer_id{};
  std::optional<std::string> refund_method{};
  Money total_amount = 0;  // VAT included
  bool restocked = false;  // at least one line went back on the shelf
  std::optional<std::int64_t> user_id{};
  std::string created_at{};
};

struct SalesReturnItem {
  std::int64_t id = 0;
  std::int64_t return_id = 0;
  std::optional<std::int64_t> invoice_item_id{};
  std::optional<std::int64_t> product_id{};
  Decimal quantity{};
  Money unit_price = 0;
  bool restock = true;
  std::optional<std::string> condition{};
};

// ---- Quantities as the columns keep them

// "1.500"; a quantity with more than three decimals is the writer's mistake (std::invalid_argument).
[[nodiscard]] std::string quantity_text(const Decimal& quantity);
// A stored fixed-point value (a quantity, a rate); a text that is not one is a broken row (std::runtime_error).
[[nodiscard]] Decimal stored_decimal(std::string_view text);

// ---- Row mapping

inline constexpr std::string_view INVOICE_COLUMNS =
    "id, business_id, branch_id, invoice_number, invoice_type, customer_id, subtotal, discount_amount, vat_amount, "
    "total, amount_paid, balance_due, payment_status, sale_date, due_date, fiscal_status, fiscal_number, user_id, "
    "quotation_id, job_id, delivery_note_id, project_id, retention_amount, notes, created_at, voided_at, "
    "amount_tendered";
inline constexpr std::string_view INVOICE_ITEM_COLUMNS =
    "id, invoice_id, product_id, product_name_snapshot, quantity, unit_of_measure, unit_price, original_price, "
    "discount_amount, vat_rate, vat_amount, line_total, unit_cost_snapshot";
inline constexpr std::string_view PAYMENT_COLUMNS =
    "id, business_id, branch_id, payment_number, invoice_id, customer_id, payment_method, amount, reference, "
    "transaction_fee, received_at, user_id, voided_at";

[[nodiscard]] SalesInvoice invoice_from_row(const db::Query& row);
[[nodiscard]] SalesInvoiceItem invoice_item_from_row(const db::Query& row);
[[nodiscard]] Payment payment_from_row(const db::Query& row);

// Writes the invoice's fields (all but the id and created_at, which it fills in) and gives it back stored.
[[nodiscard]] SalesInvoice insert_invoice(db::Session& db, const SalesInvoice& invoice);
[[nodiscard]] SalesInvoiceItem insert_invoice_item(db::Session& db, const SalesInvoiceItem& item);
[[nodiscard]] Payment insert_payment(db::Session& db, const Payment& payment);
[[nodiscard]] PaymentAllocation insert_payment_allocation(db::Session& db, const PaymentAllocation& allocation);
[[nodiscard]] HeldSale insert_held_sale(db::Session& db, const HeldSale& hold);
[[nodiscard]] SalesReturn insert_sales_return(db::Session& db, const SalesReturn& sales_return);
[[nodiscard]] SalesReturnItem insert_sales_return_item(db::Session& db, const SalesReturnItem& item);

// The business's invoice, or nothing (one of another business counts as none).
[[nodiscard]] std::optional<SalesInvoice> find_invoice(db::Session& db, std::int64_t business_id,
                                                       std::int64_t invoice_id);
// The invoice's lines, and its payments, in id order.
[[nodiscard]] std::vector<SalesInvoiceItem> invoice_items(db::Session& db, std::int64_t invoice_id);
[[nodiscard]] std::vector<Payment> invoice_payments(db::Session& db, std::int64_t invoice_id);

}  // namespace tavrio::sales
