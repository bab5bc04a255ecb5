/*
 * Carries a sale on after it is booked: voiding an invoice, taking goods back against it and
 * applying a customer's later payment, and it also parks unfinished carts and hands them back.
 * Each writing operation first demands the caller's write transaction, because one call can touch
 * stock, invoice balances, the fiscal queue and the ledger, which must commit or roll back
 * together. Voids, returns and received payments finish their refusals before their first write.
 * Returns are priced from the invoice line as charged and the quantity already taken back, and the
 * same arithmetic is replayed when a stored return is shown. Carts are kept as JSON and are
 * deleted when resumed.
 */
#include "app/modules/sales/after_sale.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/rounding.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/session.hpp"
#include "app/integrations/efris/queue.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/inventory/stock.hpp"
#include "app/modules/sales/amounts.hpp"
#include "app/modules/sales/rollups.hpp"
#include "app/modules/sales/services.hpp"

namespace tavrio::sales {

namespace {

using accounting::JournalLineEntry;
using accounting::SystemAccount;

constexpr std::string_view kSourceModule = "sales";
constexpr std::string_view kInvoiceSource = "sales_invoice";
constexpr std::string_view kReturnSource = "sales_return";
constexpr std::string_view kReturnCostSource = "sales_return_cost";
constexpr std::string_view kPaymentSource = "payment";
constexpr std::string_view kReturnMovement = "return_in";
// Shared by the parsing of typed text and the check on the payment itself, so both refuse in the
// same words.
constexpr std::string_view kAmountRefusal = "the amount received must be a positive whole number of shillings";

// The source type is part of the match because an invoice, a return and a payment may share the
// same id number. The cost entry that a void posts also carries the sales_invoice type, so this
// query would find it if it ran after that posting.
constexpr std::string_view kInvoiceEntries =
    "SELECT id FROM journal_entries WHERE business_id = ? AND source_module = 'sales' AND source_type = "
    "'sales_invoice' AND source_id = ? AND is_reversal = 0 ORDER BY id";
constexpr std::string_view kEntryTouchesAccount =
    "SELECT EXISTS (SELECT 1 FROM journal_lines WHERE entry_id = ? AND account_id = ?)";
// Gives one row per returned item rather than a SQL sum: the quantities are stored as text and are
// added as Decimal in summed_by_line. Items tied to no invoice line use up no line's quantity and
// are left out.
constexpr std::string_view kQuantitiesReturned =
    "SELECT i.invoice_item_id, i.quantity FROM sales_return_items i JOIN sales_returns r ON r.id = i.return_id "
    "WHERE r.original_invoice_id = ? AND i.invoice_item_id IS NOT NULL";
// The same rows as above, limited to returns with a lower id, so "before" means the order of ids
// and not of any date.
constexpr std::string_view kQuantitiesReturnedBefore =
    "SELECT i.invoice_item_id, i.quantity FROM sales_return_items i JOIN sales_returns r ON r.id = i.return_id "
    "WHERE r.original_invoice_id = ? AND r.id < ? AND i.invoice_item_id IS NOT NULL";
constexpr std::string_view kReturnItems =
    "SELECT id, return_id, invoice_item_id, product_id, quantity, unit_price, restock, condition "
    "FROM sales_return_items WHERE return_id = ? ORDER BY id";
// The row goes to payment_from_row, so the columns must be the list that function reads, in its
// order.
const std::string kSelectPayment = fmt::format("SELECT {} FROM payments WHERE id = ?", PAYMENT_COLUMNS);

// Throws std::logic_error instead of ValueError, since a missing transaction is a mistake in the
// calling code and not something the user typed. Nothing in these functions commits; that stays
// with the caller.
void require_write_transaction(const db::Session& db) {
  if (db.transaction_mode() != db::TxMode::Write) {
    throw std::logic_error("a sale is changed inside the caller's write transaction");
  }
}

// The lookup takes the business as well as the id, so a caller passes the user's own business and
// gets one refusal for any invoice the lookup does not find there.
SalesInvoice invoice_or_refuse(db::Session& db, std::int64_t business_id, std::int64_t invoice_id) {
  auto invoice = find_invoice(db, business_id, invoice_id);
  if (!invoice) throw ValueError(fmt::format("unknown invoice_id: {}", invoice_id));
  return *invoice;
}

std::string number_of(const SalesInvoice& invoice) { return invoice.invoice_number.value_or(""); }

std::int64_t account_of(db::Session& db, std::int64_t business_id, SystemAccount role) {
  return accounting::resolve_system_account(db, business_id, role);
}

// Goods coming back to the invoice's branch, in whole units at their cost; answers the value booked.
Money move_back_in(db::Session& db, const SalesInvoice& invoice, std::int64_t product_id, const Decimal& quantity,
                   Money unit_cost, std::int64_t reference_id, std::string reason, const User& user) {
  // Stock moves in whole units, half up: 2.5 comes back as 3 units. The value below uses the
  // rounded units too, so at a cost of 1,000 it is 3,000 and the ledger agrees with the stock
  // movement.
  const auto units = round_half_up(quantity);
  // The invoice must have a branch here, as value() throws on an empty one. The reference is the
  // invoice's id for a void and the return's id for a return.
  inventory::record_movement(db,
                             {.product_id = product_id,
                              .branch_id = invoice.branch_id.value(),
                              .movement_type = std::string(kReturnMovement),
                              .quantity_change = units,
                              .unit_cost = unit_cost,
                              .reference_module = std::string(kSourceModule),
                              .reference_id = reference_id,
                              .reason = std::move(reason)},
                             &user);
  return checked_mul(unit_cost, units);
}

// Goods back on the shelf are worth what they were booked at: inventory up, cost of sales down.
std::vector<JournalLineEntry> restock_cost_lines(db::Session& db, std::int64_t business_id, Money cost) {
  // Both lines carry the same cost, so the entry balances by itself. Voids of delivered goods and
  // restocking returns share it.
  return {{.account_id = account_of(db, business_id, SystemAccount::INVENTORY),
           .debit = cost,
           .description = "Goods returned to stock"},
          {.account_id = account_of(db, business_id, SystemAccount::COGS),
           .credit = cost,
           .description = "Cost of sale reversed"}};
}

// ---- Void

void refuse_unless_voidable(db::Session& db, const SalesInvoice& invoice) {
  if (invoice.voided_at) throw ValueError("This invoice is already voided.");
  // A void brings back the full quantity of each product line, so goods already returned would
  // enter stock twice.
  if (db.scalar_int64("SELECT EXISTS (SELECT 1 FROM sales_returns WHERE original_invoice_id = ?)", invoice.id) == 1) {
    throw ValueError("This invoice has returns against it, so it cannot be voided.");
  }
  // A later payment is a document of its own that may cover several invoices and is linked through
  // its allocations. mark_voided reaches payments only through their own invoice_id, so it would
  // leave such a payment standing.
  if (db.scalar_int64("SELECT EXISTS (SELECT 1 FROM payment_allocations WHERE invoice_id = ?)", invoice.id) == 1) {
    throw ValueError(
        "Payments received later have been applied to this invoice, so it cannot be voided; record a return "
        "instead.");
  }
}

// Every product line's goods back at the branch; answers their value at the lines' cost snapshots.
Money bring_goods_back(db::Session& db, const SalesInvoice& invoice, const std::string& reason, const User& user) {
  Money value = 0;
  for (const auto& line : invoice_items(db, invoice.id)) {
    // A line without a product has no stock to bring back and adds nothing to the value.
    if (!line.product_id) continue;
    value = checked_add(value, move_back_in(db, invoice, *line.product_id, line.quantity, line.unit_cost_snapshot,
                                            invoice.id, "Void " + number_of(invoice) + ": " + reason, user));
  }
  return value;
}

// The caller supplies the timestamp, so the invoice, its payments and the invoice object handed
// back all show the same moment. Payments voided earlier keep their own time, because the second
// update skips them.
void mark_voided(db::Session& db, const SalesInvoice& invoice, const std::string& voided_at, const std::string& reason,
                 const User& user) {
  db.execute("UPDATE sales_invoices SET voided_at = ?1, voided_by = ?2, void_reason = ?3, updated_at = ?1 "
             "WHERE id = ?4",
             voided_at, user.id, reason, invoice.id);
  db.execute("UPDATE payments SET voided_at = ?1, updated_at = ?1 WHERE invoice_id = ?2 AND voided_at IS NULL",
             voided_at, invoice.id);
}

// Reverses the invoice's own entries (the sale and its cost of sale; never a reversal, nor the entries of returns,
// payments or till closes, which carry their own documents' ids); answers whether one of them moved inventory.
bool reverse_invoice_entries(db::Session& db, const SalesInvoice& invoice, const std::string& reason,
                             const User& user) {
  // The ids are collected in full before the first reversal, so the list being worked through
  // cannot change while reversals are written.
  std::vector<std::int64_t> entries;
  auto rows = db.query(kInvoiceEntries, invoice.business_id, invoice.id);
  while (rows.next()) entries.push_back(rows.int64(0));

  // The inventory account is looked up only for an invoice with a delivery note, the one case
  // where void_sale uses the answer. For other invoices the result is false whatever their entries
  // touched.
  std::optional<std::int64_t> inventory;
  if (invoice.delivery_note_id) inventory = account_of(db, invoice.business_id, SystemAccount::INVENTORY);
  bool moved_inventory = false;
  for (const auto entry : entries) {
    // Once one entry is found to touch inventory, the short circuit spares the remaining entries
    // the query; they are still reversed.
    if (inventory) moved_inventory = moved_inventory || db.scalar_int64(kEntryTouchesAccount, entry, *inventory) == 1;
    (void)accounting::reverse(db, entry, "Void of " + number_of(invoice) + ": " + reason, user.id);
  }
  return moved_inventory;
}

// ---- Return

// The refund of one item, from its invoice line as charged.
struct ItemRefund {
  // Both pointers borrow from the caller's items and invoice lines, so those must outlive the
  // refund and must not be reallocated while it is in use.
  const ReturnItemInput* item = nullptr;
  const SalesInvoiceItem* line = nullptr;
  Money net = 0;
  Money vat = 0;
};

// Whether the line's price included its VAT: it carries VAT and its total is the extended price less the discount.
bool priced_with_vat_inside(const SalesInvoiceItem& line) {
  // With a price of 1,180, 2 sold, no discount, VAT 360 and a total of 2,360, the extended price
  // equals the total, so the VAT was inside. With a price of 1,000 and the same VAT and total,
  // 2,000 differs from 2,360, so it was added on top. A line with no VAT answers false.
  return line.vat_amount != 0 &&
         line.line_total == checked_sub(apply_rate(line.unit_price, line.quantity), line.discount_amount);
}

// The line discount shared over the quantity returned: discount × returned ÷ sold, half up.
Money discount_share(const SalesInvoiceItem& line, const Decimal& quantity) {
  // The zero quantity test also guards the division below.
  if (line.discount_amount == 0 || line.quantity.is_zero()) return 0;
  // The product is formed in the wide type, since a discount times millionths can pass 64 bits.
  // Both quantities are in millionths, so the scale cancels: a discount of 1,000 on 3 sold gives
  // 333 for 1 returned and 667 for 2.
  return narrow_to_int64(divide_rounded_wide(WideInt{line.discount_amount} * quantity.millionths(),
                                             line.quantity.millionths(), Rounding::HalfUp),
                         "discount share out of range");
}

// What the line's first `quantity` units come to when they come back, from the line as charged.
LineAmounts refund_for_quantity(const SalesInvoiceItem& line, Money unit_price, const Decimal& quantity) {
  // A line with no stored rate is treated as rate zero, which makes it untaxed in the call below.
  const auto rate = line.vat_rate.value_or(Decimal{});
  return line_amounts(quantity, unit_price, discount_share(line, quantity), !rate.is_zero(), rate,
                      priced_with_vat_inside(line));
}

// The item's refund is what the quantity returned in all comes to, less what the earlier returns of the line came
// to: the rounding never adds up over several returns, and returning the whole line refunds exactly its total.
ItemRefund refund_of(const ReturnItemInput& item, const SalesInvoiceItem& line, const Decimal& returned_before) {
  // Take an untaxed line of 3 at 5,000 with a discount of 1,000, returned one at a time at that
  // price. The running totals are 4,667, 9,333 and 14,000, so the refunds are 4,667, 4,666 and
  // 4,667, which add up to the 14,000 charged. Rounding each unit alone would give 14,001.
  const auto before = refund_for_quantity(line, item.unit_price, returned_before);
  const auto after = refund_for_quantity(line, item.unit_price, returned_before + item.quantity);
  return {.item = &item,
          .line = &line,
          .net = (after.total - after.vat) - (before.total - before.vat),
          .vat = after.vat - before.vat};
}

// Expects the line id in the first column and the quantity as text in the second. A line that
// appears in several returns is added up, starting from the zero that the map creates for a new
// key.
std::map<std::int64_t, Decimal> summed_by_line(db::Query rows) {
  std::map<std::int64_t, Decimal> returned;
  while (rows.next()) returned[rows.int64(0)] = returned[rows.int64(0)] + stored_decimal(rows.text(1));
  return returned;
}

std::map<std::int64_t, Decimal> quantities_returned(db::Session& db, std::int64_t invoice_id) {
  return summed_by_line(db.query(kQuantitiesReturned, invoice_id));
}

// The reads go by position and must follow the column order of kReturnItems. Its ordering by id
// matters as well, because returned_lines prices the items one after another.
std::vector<SalesReturnItem> return_items(db::Session& db, std::int64_t return_id) {
  std::vector<SalesReturnItem> items;
  auto rows = db.query(kReturnItems, return_id);
  while (rows.next()) {
    items.push_back({.id = rows.int64(0),
                     .return_id = rows.int64(1),
                     .invoice_item_id = rows.optional_int64(2),
                     .product_id = rows.optional_int64(3),
                     .quantity = stored_decimal(rows.text(4)),
                     .unit_price = rows.int64(5),
                     .restock = rows.boolean(6),
                     .condition = rows.optional_text(7)});
  }
  return items;
}

// Three decimals means a whole number of thousandths: 1.25 is 1,250,000 millionths and passes,
// while 1.2505 is 1,250,500, leaves a remainder of 500 and is refused. Zero and negative
// quantities fail the first test.
bool is_document_quantity(const Decimal& quantity) {
  return quantity > Decimal{} && quantity.millionths() % (Decimal::kScale / 1000) == 0;
}

// Each item with its line and refund, refusing before anything is written: an item naming no line of the invoice,
// a quantity that is no document quantity, and more of a line than is left after the earlier returns.
std::vector<ItemRefund> price_return(db::Session& db, const SalesInvoice& invoice,
                                     const std::vector<SalesInvoiceItem>& lines,
                                     const std::vector<ReturnItemInput>& items) {
  // Starts from the earlier returns and is then raised by each item of this one, so it holds what
  // has been taken back up to the item being priced.
  auto returned = quantities_returned(db, invoice.id);
  std::vector<ItemRefund> refunds;
  for (const auto& item : items) {
    const auto line = std::ranges::find(lines, item.invoice_item_id, &SalesInvoiceItem::id);
    if (line == lines.end()) throw ValueError(fmt::format("unknown invoice_item_id: {}", item.invoice_item_id));
    if (!is_document_quantity(item.quantity)) {
      throw ValueError("The quantity returned must be above 0, with at most three decimals.");
    }
    // A reference into the map, so the addition at the end of the loop is seen by a later item
    // naming the same line. With 5 sold and 2 returned before, items of 2 and 2 pass once; the
    // second is refused because only 1 is left.
    auto& taken_back = returned[line->id];
    const auto returnable = line->quantity - taken_back;
    if (item.quantity > returnable) {
      // The floor at zero keeps a negative remainder out of the message.
      throw ValueError(fmt::format("Only {} of {} can still be returned.", std::max(returnable, Decimal{}).to_string(),
                                   line->product_name_snapshot));
    }
    // The refund must be worked out before taken_back grows, as refund_of needs the quantity
    // returned before this item.
    refunds.push_back(refund_of(item, *line, taken_back));
    taken_back = taken_back + item.quantity;
  }
  return refunds;
}

// The balance stops at 0: a refund of 4,000 on 10,000 owed leaves 6,000 and the partial status,
// while a refund of 15,000 leaves 0 and the paid status. It works from the balance read when the
// return began.
void reduce_balance(db::Session& db, const SalesInvoice& invoice, Money refund) {
  const auto balance = std::max<Money>(0, checked_sub(invoice.balance_due, refund));
  db.execute("UPDATE sales_invoices SET balance_due = ?, payment_status = ?, updated_at = ? WHERE id = ?", balance,
             balance == 0 ? PAYMENT_PAID : PAYMENT_PARTIAL, format_utc(utc_now()), invoice.id);
}

// Debits and credit balance: net 1,000 and VAT 180 are debited, and 1,180 is credited. The VAT
// line is dropped when there is no VAT.
std::vector<JournalLineEntry> refund_lines(db::Session& db, std::int64_t business_id, Money net, Money vat,
                                           std::string_view refund_method) {
  std::vector<JournalLineEntry> lines{{.account_id = account_of(db, business_id, SystemAccount::SALES_RETURNS),
                                       .debit = net,
                                       .description = "Sales return"}};
  if (vat != 0) {
    lines.push_back({.account_id = account_of(db, business_id, SystemAccount::VAT_PAYABLE),
                     .debit = vat,
                     .description = "VAT on return"});
  }
  // Only the exact text "cash" takes the money from the cash account; any other method credits
  // receivables.
  const auto refunded_from = refund_method == "cash" ? SystemAccount::CASH : SystemAccount::ACCOUNTS_RECEIVABLE;
  lines.push_back({.account_id = account_of(db, business_id, refunded_from),
                   .credit = checked_add(net, vat),
                   .description = "Refund"});
  return lines;
}

// The refund and the cost entry of one return share its id and are told apart by source_type. Both
// are dated today, not on the day of the sale.
accounting::EntryDetails return_entry(const SalesReturn& sales_return, std::string_view source_type,
                                      std::string description, const User& user) {
  return {.source_module = std::string(kSourceModule),
          .source_id = sales_return.id,
          .date = accounting::computer_today(),
          .description = std::move(description),
          .branch_id = sales_return.branch_id,
          .user_id = user.id,
          .source_type = std::string(source_type)};
}

// ---- Customer payments

// "payment method must be one of ['airtel', 'bank', 'card', 'cash', 'momo']" unless the method is one of them;
// answers the account role it debits.
SystemAccount payment_account_or_refuse(std::string_view method) {
  if (const auto role = payment_system_account(method)) return *role;
  // The set sorts the codes, so the message lists them alphabetically whatever order
  // PAYMENT_METHODS keeps.
  std::set<std::string_view> codes(PAYMENT_METHODS.begin(), PAYMENT_METHODS.end());
  std::string listed;
  for (const auto code : codes) listed += fmt::format("{}'{}'", listed.empty() ? "" : ", ", code);
  throw ValueError(fmt::format("payment method must be one of [{}]", listed));
}

// Without this, an invoice owing 5,000 and listed twice would count as 10,000 in owed_on and let a
// payment of 8,000 through. The order of first mention is kept because the money is applied in
// that order.
std::vector<std::int64_t> distinct_in_order(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> distinct;
  for (const auto id : ids) {
    if (std::ranges::find(distinct, id) == distinct.end()) distinct.push_back(id);
  }
  return distinct;
}

// The listed invoices of the business, refused when one is not the business's, is voided or is another
// customer's; answers what they still owe together.
Money owed_on(db::Session& db, const User& user, const CustomerPaymentInput& payment,
              const std::vector<std::int64_t>& invoice_ids) {
  // The checks run as separate passes, so an invoice that is not found is reported before a voided
  // one, and a voided one before another customer's, wherever they stand in the list.
  std::vector<SalesInvoice> invoices;
  for (const auto id : invoice_ids) {
    auto invoice = find_invoice(db, user.business_id, id);
    if (!invoice) throw ValueError("one of the invoices does not belong to this business");
    invoices.push_back(std::move(*invoice));
  }
  for (const auto& invoice : invoices) {
    if (invoice.voided_at) throw ValueError(fmt::format("invoice {} is voided and cannot be paid", number_of(invoice)));
  }
  Money owed = 0;
  for (const auto& invoice : invoices) {
    // Customers are compared only when both the payment and the invoice name one; if either is
    // missing, the invoice is accepted.
    if (payment.customer_id && invoice.customer_id && invoice.customer_id != payment.customer_id) {
      throw ValueError(fmt::format("invoice {} belongs to another customer", number_of(invoice)));
    }
    // A negative balance counts as nothing owed, so it cannot lower what the other invoices owe.
    // allocate_payment likewise skips such an invoice.
    owed = checked_add(owed, std::max<Money>(0, invoice.balance_due));
  }
  return owed;
}

// The amount must not exceed the balance, which allocate_payment ensures by taking the smaller of
// the two. Paying 30,000 of 50,000 leaves 20,000 and the partial status; exactly 0 left means
// paid.
void apply_to_invoice(db::Session& db, const SalesInvoice& invoice, Money amount) {
  const auto balance = invoice.balance_due - amount;
  db.execute("UPDATE sales_invoices SET amount_paid = amount_paid + ?, balance_due = ?, payment_status = ?, "
             "updated_at = ? WHERE id = ?",
             amount, balance, balance == 0 ? PAYMENT_PAID : PAYMENT_PARTIAL, format_utc(utc_now()), invoice.id);
}

// The business-local day the payment was received, else the computer's today.
Date payment_day(const Payment& payment) {
  // A missing time and one that does not parse both fall back to today. The zone can change the
  // day: 22:30 UTC is already 01:30 of the next day in a zone three hours ahead.
  const auto received = payment.received_at ? parse_utc(*payment.received_at) : std::nullopt;
  if (!received) return accounting::computer_today();
  return local_date_of(*received, settings().BUSINESS_TZ);
}

// Posts the part applied to invoices, which can be less than the payment when allocate_payment is
// called directly. A null user leaves the entry without one.
void post_allocated(db::Session& db, const Payment& payment, Money allocated, const User* user) {
  const auto method = payment_account_or_refuse(payment.payment_method);
  const std::vector<JournalLineEntry> lines{
      {.account_id = account_of(db, payment.business_id, method),
       .debit = allocated,
       .description = "Payment received"},
      {.account_id = account_of(db, payment.business_id, SystemAccount::ACCOUNTS_RECEIVABLE),
       .credit = allocated,
       .description = "Applied to receivable"}};
  // A payment without a number is described by its id.
  const auto number = payment.payment_number.value_or(std::to_string(payment.id));
  accounting::post(db, lines,
                   {.source_module = std::string(kSourceModule),
                    .source_id = payment.id,
                    .date = payment_day(payment),
                    .description = "Payment " + number + " allocated",
                    .branch_id = payment.branch_id,
                    .user_id = user ? std::optional(user->id) : std::nullopt,
                    .source_type = std::string(kPaymentSource)});
}

// ---- Held carts

std::string cart_json(const std::vector<SaleCartLine>& cart) {
  // The quantity is stored as text so that its decimals survive exactly, and a line without its
  // own price stores null. The keys must stay those cart_line_of reads, or carts already held
  // could not be resumed.
  auto lines = nlohmann::json::array();
  for (const auto& line : cart) {
    lines.push_back({{"product_id", line.product_id},
                     {"quantity", line.quantity.to_string()},
                     {"unit_price", line.unit_price ? nlohmann::json(*line.unit_price) : nlohmann::json(nullptr)},
                     {"discount_amount", line.discount_amount}});
  }
  return lines.dump();
}

// Product and quantity are required, and at() throws when either key is absent. A missing price
// reads as no price and a missing discount as 0.
SaleCartLine cart_line_of(const nlohmann::json& stored) {
  const auto quantity = Decimal::parse(stored.at("quantity").get<std::string>());
  if (!quantity) throw std::runtime_error("a held cart line's quantity is not a number");
  // value() returns a temporary here, and binding it to the const reference keeps it alive to the
  // end of the function.
  const auto& price = stored.value("unit_price", nlohmann::json(nullptr));
  return {.product_id = stored.at("product_id").get<std::int64_t>(),
          .quantity = *quantity,
          .unit_price = price.is_null() ? std::nullopt : std::optional<Money>(price.get<Money>()),
          .discount_amount = stored.value("discount_amount", Money{0})};
}

// An absent value, an empty text and a JSON null all mean an empty cart; other content must be an
// array of lines.
std::vector<SaleCartLine> cart_of(const std::optional<std::string>& stored) {
  std::vector<SaleCartLine> cart;
  if (!stored || stored->empty()) return cart;
  // Only the JSON library's own exceptions are reworded below. The error for an unreadable
  // quantity is a plain runtime_error and passes through as it is.
  try {
    const auto lines = nlohmann::json::parse(*stored);
    if (lines.is_null()) return cart;
    // get_ref throws when the stored value is not an array. Looping over the JSON value directly
    // would accept an object and walk through its members.
    for (const auto& line : lines.get_ref<const nlohmann::json::array_t&>()) cart.push_back(cart_line_of(line));
  } catch (const nlohmann::json::exception& broken) {
    throw std::runtime_error(std::string("a held cart's stored lines are broken: ") + broken.what());
  }
  return cart;
}

}  // namespace

// Refuses first, then brings the goods back, marks the documents and reverses the entries. The
// invoice read at the start serves all these steps, so they work from its state before the void.
SalesInvoice void_sale(db::Session& db, std::int64_t invoice_id, std::string_view reason, const User& user) {
  require_write_transaction(db);
  auto invoice = invoice_or_refuse(db, user.business_id, invoice_id);
  const auto why = trimmed(reason);
  if (why.empty()) throw ValueError("void_sale requires a reason");
  refuse_unless_voidable(db, invoice);

  const auto restocked_value = bring_goods_back(db, invoice, why, user);
  apply_invoice(db, invoice, -1);
  const auto voided_at = format_utc(utc_now());
  mark_voided(db, invoice, voided_at, why, user);
  // A cancellation is queued only when the invoice was submitted and holds a fiscal number.
  if (invoice.fiscal_status == FISCAL_SUBMITTED && invoice.fiscal_number) {
    (void)efris::enqueue(db, efris::KIND_CANCELLATION, invoice.id);
  }
  // Must stay ahead of the posting below. That entry carries the same source type and invoice id,
  // so a reversal run afterwards would find it and undo it.
  const bool cost_reversed = reverse_invoice_entries(db, invoice, why, user);
  // A delivery note moved the goods without a cost of sale of this invoice: the goods just brought back are booked
  // at their cost, so that the inventory account keeps step with the stock.
  if (invoice.delivery_note_id && !cost_reversed && restocked_value > 0) {
    // Goods worth 40,000 give a debit of 40,000 to inventory and an equal credit to cost of sales.
    accounting::post(db, restock_cost_lines(db, invoice.business_id, restocked_value),
                     {.source_module = std::string(kSourceModule),
                      .source_id = invoice.id,
                      .date = accounting::computer_today(),
                      .description = "Cost of goods returned on void of " + number_of(invoice),
                      .branch_id = invoice.branch_id,
                      .user_id = user.id,
                      .source_type = std::string(kInvoiceSource)});
  }
  // Only voided_at is refreshed on the returned object; who voided it, the reason and the update
  // time stay as first read.
  invoice.voided_at = voided_at;
  return invoice;
}

// Prices the whole return before writing, so a bad last item leaves no trace of the earlier ones.
// The return row follows, then its items and stock, the invoice balance and the journal entries.
SalesReturn create_return(db::Session& db, std::int64_t invoice_id, const std::vector<ReturnItemInput>& items,
                          std::string_view refund_method, const User& user) {
  require_write_transaction(db);
  const auto invoice = invoice_or_refuse(db, user.business_id, invoice_id);
  if (items.empty()) throw ValueError("create_return requires at least one item");
  if (invoice.voided_at) throw ValueError("This invoice is voided; nothing can be returned against it.");
  const auto lines = invoice_items(db, invoice.id);
  const auto refunds = price_return(db, invoice, lines, items);

  Money net = 0;
  Money vat = 0;
  for (const auto& refund : refunds) {
    net = checked_add(net, refund.net);
    vat = checked_add(vat, refund.vat);
  }
  const auto total = checked_add(net, vat);
  // The return row comes first because its items, stock movements, credit note and journal entries
  // all carry its id. Its restocked flag is set when at least one item goes back on the shelf.
  const auto sales_return = insert_sales_return(db, {.business_id = invoice.business_id,
                                                     .branch_id = invoice.branch_id,
                                                     .original_invoice_id = invoice.id,
                                                     .customer_id = invoice.customer_id,
                                                     .refund_method = std::string(refund_method),
                                                     .total_amount = total,
                                                     .restocked = std::ranges::any_of(items, &ReturnItemInput::restock),
                                                     .user_id = user.id});
  // A pending invoice gets a credit note as well as a submitted one, with no fiscal number
  // required, unlike the cancellation in void_sale.
  if (invoice.fiscal_status == FISCAL_PENDING || invoice.fiscal_status == FISCAL_SUBMITTED) {
    (void)efris::enqueue(db, efris::KIND_CREDIT_NOTE, invoice.id, sales_return.id);
  }

  Money restocked_cost = 0;
  for (const auto& refund : refunds) {
    const auto& item = *refund.item;
    (void)insert_sales_return_item(db, {.return_id = sales_return.id,
                                        .invoice_item_id = item.invoice_item_id,
                                        .product_id = item.product_id,
                                        .quantity = item.quantity,
                                        .unit_price = item.unit_price,
                                        .restock = item.restock,
                                        .condition = item.condition});
    // An item that does not go back to stock is still refunded, but its cost stays in cost of
    // sales.
    if (!item.restock) continue;
    // Valued at the cost recorded on the invoice line when it was sold, not at the price refunded.
    restocked_cost = checked_add(
        restocked_cost, move_back_in(db, invoice, item.product_id, item.quantity, refund.line->unit_cost_snapshot,
                                     sales_return.id, "Return against " + number_of(invoice), user));
  }
  // Other refund methods leave the invoice's balance and payment status untouched.
  if (refund_method == "reduce_balance") reduce_balance(db, invoice, total);

  // A return that refunds nothing, such as one of a fully discounted line, gets no refund entry
  // but may still get the cost entry below.
  if (total > 0) {
    accounting::post(db, refund_lines(db, invoice.business_id, net, vat, refund_method),
                     return_entry(sales_return, kReturnSource, "Return against " + number_of(invoice), user));
  }
  if (restocked_cost > 0) {
    accounting::post(
        db, restock_cost_lines(db, invoice.business_id, restocked_cost),
        return_entry(sales_return, kReturnCostSource, "Cost of return against " + number_of(invoice), user));
  }
  return sales_return;
}

// Works out a stored return's amounts again instead of reading them, by replaying price_return: it
// starts from the returns with lower ids and goes through the items by id. An item priced in
// another order could get a different rounding.
std::vector<ReturnedLine> returned_lines(db::Session& db, std::int64_t return_id) {
  const auto invoice_id = db.scalar_int64("SELECT original_invoice_id FROM sales_returns WHERE id = ?", return_id);
  // An unknown return answers an empty list, not an error.
  if (!invoice_id) return {};
  const auto lines = invoice_items(db, *invoice_id);
  auto returned_before = summed_by_line(db.query(kQuantitiesReturnedBefore, *invoice_id, return_id));
  std::vector<ReturnedLine> returned;
  for (auto& item : return_items(db, return_id)) {
    const auto line = std::ranges::find(lines, item.invoice_item_id, &SalesInvoiceItem::id);
    // An item whose invoice line cannot be found has no discount or VAT to go by, so it shows
    // price times quantity alone.
    if (!item.invoice_item_id || line == lines.end()) {
      const auto net = apply_rate(item.unit_price, item.quantity);
      returned.push_back({.item = std::move(item), .net = net});
      continue;
    }
    const ReturnItemInput as_returned{.invoice_item_id = line->id,
                                      .product_id = item.product_id.value_or(0),
                                      .quantity = item.quantity,
                                      .unit_price = item.unit_price};
    // Raised after each item, so two items of one return on the same line are priced one after the
    // other, as they were when recorded.
    auto& taken_back = returned_before[line->id];
    const auto refund = refund_of(as_returned, *line, taken_back);
    // Comes before the next line because item is moved from there.
    taken_back = taken_back + item.quantity;
    returned.push_back({.item = std::move(item), .invoice_line = *line, .net = refund.net, .vat = refund.vat});
  }
  return returned;
}

// Text that does not parse, zero and negative amounts all get the same refusal.
Money received_amount(std::string_view typed) {
  const auto amount = parse_money(typed);
  if (!amount || *amount <= 0) throw ValueError(std::string(kAmountRefusal));
  return *amount;
}

Payment receive_customer_payment(db::Session& db, const CustomerPaymentInput& payment, const User& user) {
  require_write_transaction(db);
  // Checked again here because the amount may reach this function without passing through
  // received_amount.
  if (payment.amount <= 0) throw ValueError(std::string(kAmountRefusal));
  (void)payment_account_or_refuse(payment.method);
  if (payment.invoice_ids.empty()) throw ValueError("choose at least one invoice to apply the payment to");
  const auto invoice_ids = distinct_in_order(payment.invoice_ids);
  const auto owed = owed_on(db, user, payment, invoice_ids);
  // With this limit, allocation has room for the whole amount: 50,000 over invoices owing 30,000
  // and 40,000 settles the first and leaves 20,000 on the second.
  if (payment.amount > owed) {
    throw ValueError(
        fmt::format("the amount received is more than the chosen invoices owe (UGX {})", format_money(owed)));
  }

  // The receipt number is drawn only after the refusals above, so a refused payment does not ask
  // for one.
  const auto stored = insert_payment(db, {.business_id = user.business_id,
                                          .branch_id = payment.branch_id,
                                          .payment_number = next_number(db, "receipt", payment.branch_id),
                                          .customer_id = payment.customer_id,
                                          .payment_method = payment.method,
                                          .amount = payment.amount,
                                          .reference = payment.reference,
                                          .received_at = format_utc(utc_now()),
                                          .user_id = user.id});
  (void)allocate_payment(db, stored.id, invoice_ids, &user);
  return stored;
}

// Applies the payment in the order of the list until the money or the list runs out. A null user
// skips the business check, and the invoices are then still looked up in the payment's own
// business.
std::vector<PaymentAllocation> allocate_payment(db::Session& db, std::int64_t payment_id,
                                                const std::vector<std::int64_t>& invoice_ids, const User* user) {
  require_write_transaction(db);
  auto row = db.query(kSelectPayment, payment_id);
  if (!row.next()) throw ValueError(fmt::format("unknown payment_id: {}", payment_id));
  const auto payment = payment_from_row(row);
  // Another business's payment gets the same words as one that does not exist, so the message does
  // not reveal it.
  if (user && payment.business_id != user->business_id) {
    throw ValueError(fmt::format("unknown payment_id: {}", payment_id));
  }

  std::vector<PaymentAllocation> allocations;
  Money remaining = payment.amount;
  for (const auto invoice_id : invoice_ids) {
    if (remaining <= 0) break;
    // Read afresh on each turn, so an id listed twice is seen with the balance its first
    // allocation left.
    const auto invoice = find_invoice(db, payment.business_id, invoice_id);
    // Invoices that are not found or owe nothing are passed over without an error, so some of the
    // payment may stay unallocated.
    if (!invoice || invoice->balance_due <= 0) continue;
    const auto amount = std::min(remaining, invoice->balance_due);
    allocations.push_back(insert_payment_allocation(
        db, {.payment_id = payment.id, .invoice_id = invoice->id, .amount_allocated = amount}));
    apply_to_invoice(db, *invoice, amount);
    remaining -= amount;
  }
  const auto allocated = payment.amount - remaining;
  // With nothing allocated there is no entry, which avoids posting lines of zero.
  if (allocated > 0) post_allocated(db, payment, allocated, user);
  return allocations;
}

HeldSale hold_sale(db::Session& db, std::int64_t branch_id, const std::vector<SaleCartLine>& cart, const User& user,
                   const std::optional<std::string>& label) {
  require_write_transaction(db);
  // A cart of exactly the maximum is accepted. The limit counts lines, not units.
  if (cart.size() > HELD_CART_MAX_LINES) {
    throw ValueError(
        fmt::format("A held cart keeps at most {} lines.", format_money(static_cast<Money>(HELD_CART_MAX_LINES))));
  }
  return insert_held_sale(db,
                          {.branch_id = branch_id, .user_id = user.id, .cart_json = cart_json(cart), .label = label});
}

// Deleting and reading in one statement means a hold can be resumed only once. A hold of another
// branch is refused like an unknown one. If its stored lines are broken, cart_of throws after the
// delete, so the caller must roll back to keep the hold.
std::vector<SaleCartLine> resume_sale(db::Session& db, std::int64_t held_sale_id, std::int64_t branch_id) {
  require_write_transaction(db);
  auto row = db.query("DELETE FROM held_sales WHERE id = ? AND branch_id = ? RETURNING cart_json", held_sale_id,
                      branch_id);
  if (!row.next()) throw ValueError(fmt::format("unknown held_sale_id: {}", held_sale_id));
  return cart_of(row.optional_text(0));
}

std::vector<HeldSaleSummary> branch_held_sales(db::Session& db, std::int64_t business_id, std::int64_t branch_id) {
  // The holds are read first and priced afterwards, so that no pricing query runs under the listing's statement.
  std::vector<std::pair<HeldSaleSummary, std::vector<SaleCartLine>>> holds;
  {
    // Newest holds first, with the higher id first among equal times; a missing time reads as
    // empty text.
    auto row = db.query("SELECT id, COALESCE(held_at, ''), cart_json, label FROM held_sales WHERE branch_id = ? "
                        "ORDER BY held_at DESC, id DESC",
                        branch_id);
    while (row.next()) {
      auto cart = cart_of(row.optional_text(2));
      // The count is the number of cart lines, not of units. It is taken before the cart's
      // contents move into the pair.
      holds.emplace_back(
          HeldSaleSummary{
              .id = row.int64(0), .held_at = row.text(1), .item_count = cart.size(), .label = row.optional_text(3)},
          std::move(cart));
    }
  }
  std::vector<HeldSaleSummary> summaries;
  for (auto& [summary, cart] : holds) {
    // A cart whose total overflows is listed without a total, so one such hold does not hide the
    // branch's others. Other errors still end the listing.
    try {
      summary.total = cart_totals(db, business_id, cart).total;
    } catch (const std::overflow_error&) {
      summary.total = std::nullopt;
    }
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

}  // namespace tavrio::sales
