/*
 * Turns a cart into a numbered invoice with its stock movements, payments and ledger entries.
 * create_sale reads the business's terms, lets price_sale fill a PricedSale, and puts that through
 * the margin and credit gates before the writes begin. The invoice row goes in ahead of its lines,
 * movements, payments and postings because they carry its id. The same PricedSale feeds all of
 * them, so their figures come from one calculation. The public helpers share the product lookup,
 * VAT rate and method table with the sale itself.
 */
#include "app/modules/sales/services.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/core/ports/margin_policies.hpp"
#include "app/db/session.hpp"
#include "app/integrations/efris/queue.hpp"
#include "app/modules/crm/balance.hpp"
#include "app/modules/inventory/stock.hpp"
#include "app/modules/sales/amounts.hpp"
#include "app/modules/sales/rollups.hpp"

namespace tavrio::sales {

namespace {

using accounting::JournalLineEntry;
using accounting::SystemAccount;
using std::chrono::hours;

constexpr std::string_view kNoBusiness = "no business found for the current user";
constexpr std::string_view kTenderRefusal = "Each payment must be a positive whole number of shillings.";
constexpr std::string_view kFeeRefusal = "A transaction fee cannot be negative or more than its payment.";
constexpr std::string_view kTooLarge = "This sale's amounts are too large to record.";
constexpr std::string_view kSourceModule = "sales";
constexpr std::string_view kSourceType = "sales_invoice";
constexpr std::string_view kMovementType = "sale";

// A line's quantity column holds fourteen digits, three after the point.
const Decimal kQuantityCeiling = Decimal::from_units(100'000'000'000);
// One thousandth expressed in millionths, the smallest step of a quantity: 1.234 is 1,234,000 and
// divides evenly, while 1.2345 is 1,234,500 and leaves 500.
constexpr std::int64_t kMillionthsPerQuantityStep = Decimal::kScale / 1000;
// Local noon: the received time of a backdated sale's payments, the start of its day plus twelve hours.
constexpr hours kBackdatedReceiptOffset{12};

// Two codes may share a role, so a role cannot be turned back into its code. The ledger takings
// are therefore grouped by code, and SaleAccounts drops repeated roles.
constexpr std::array<std::pair<std::string_view, SystemAccount>, 5> kPaymentMethodAccounts{{
    {"cash", SystemAccount::CASH},
    {"momo", SystemAccount::MOBILE_MONEY},
    {"airtel", SystemAccount::MOBILE_MONEY},
    {"card", SystemAccount::BANK},
    {"bank", SystemAccount::BANK},
}};

// What the business's settings decide about a sale.
struct BusinessTerms {
  bool vat_registered = false;
  bool prices_include_vat = false;
  // When true, a tender's fee goes to bank charges and its takings are debited net. When false,
  // the takings are debited in full and the fee is not posted, though the payment row still
  // records it.
  bool bears_transaction_fees = true;
};

// The product columns a sale reads, once per cart.
struct SaleProduct {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> unit_of_measure;
  std::optional<std::int64_t> category_id;
  Money cost_price = 0;
  Money selling_price = 0;
  bool vat_applicable = true;
};

// A cart line with its product, the price charged and what it comes to.
struct ResolvedLine {
  SaleCartLine cart;
  SaleProduct product;
  Money unit_price = 0;
  LineAmounts amounts;
};

// The figures of a sale, worked out before anything is written.
struct PricedSale {
  std::vector<ResolvedLine> lines;
  SaleTotals totals;
  std::vector<KeptTender> tenders;
  // What was handed over as entered; amount_paid counts only the tenders trim_change keeps.
  Money tendered = 0;
  Money amount_paid = 0;
  Money balance_due = 0;
  // Stays 0 when the stock has already moved, which also suppresses the cost entry and the lookup
  // of its accounts.
  Money total_cost = 0;
};

BusinessTerms business_terms(db::Session& db, std::int64_t business_id) {
  auto row = db.query(
      "SELECT vat_registered, prices_include_vat, business_bears_transaction_fees FROM businesses WHERE id = ?",
      business_id);
  if (!row.next()) throw ValueError(std::string(kNoBusiness));
  return {row.boolean(0), row.boolean(1), row.boolean(2)};
}

std::string no_account_mapping(std::string_view method) {
  return fmt::format("no GL account mapping for payment method '{}'", method);
}

// The tenders' methods first, then their amounts and fees.
void check_tenders(const std::vector<SalePaymentInput>& tenders) {
  for (const auto& tender : tenders) {
    // This loop finishes before any amount is looked at, so a zero cash payment followed by an
    // unknown code is refused for the code. It also means method_account finds a role for each
    // kept tender when the sale is posted.
    if (!payment_system_account(tender.payment_method)) throw ValueError(no_account_mapping(tender.payment_method));
  }
  for (const auto& tender : tenders) {
    if (tender.amount <= 0) throw ValueError(std::string(kTenderRefusal));
    if (tender.transaction_fee < 0 || tender.transaction_fee > tender.amount)
      throw ValueError(std::string(kFeeRefusal));
  }
}

// An amount received beyond what a till could be handed would show, and keep on the receipt, an absurd change.
void check_tendered_within_reach(std::span<const SalePaymentInput> tenders, Money total) {
  if (tendered_within_reach(tenders, total)) return;
  throw ValueError(fmt::format(
      "The amount received is more than a till could be handed for a sale of UGX {} (at most UGX {}); check the "
      "amount and try again.",
      format_money(total), format_money(largest_tender(total))));
}

// The business's products of the cart, by id, in one query.
std::map<std::int64_t, SaleProduct> cart_products(db::Session& db, std::int64_t business_id,
                                                  const std::vector<SaleCartLine>& cart) {
  std::string ids = "[";
  // A size above 1 means an id already follows the bracket, so a comma is due: products 12, 7 and
  // 12 give [12,7,12]. The repeated id still yields one row, and an empty cart gives [] and no
  // rows.
  for (const auto& line : cart) ids += (ids.size() > 1 ? "," : "") + std::to_string(line.product_id);
  ids += "]";
  std::map<std::int64_t, SaleProduct> products;
  // The ids travel as one JSON parameter, so the statement text is the same for a cart of any
  // size. The unary plus keeps SQLite from using an index on business_id, leaving the id list to
  // drive the search while the business test still filters the rows.
  auto rows = db.query(
      "SELECT id, product_name, unit_of_measure, category_id, cost_price, selling_price, vat_applicable "
      "FROM products WHERE id IN (SELECT value FROM json_each(?2)) AND +business_id = ?1",
      business_id, ids);
  while (rows.next()) {
    // These values follow both the column order of the query and the field order of SaleProduct;
    // the three must change together.
    products[rows.int64(0)] = {rows.int64(0), rows.text(1),  rows.optional_text(2), rows.optional_int64(3),
                               rows.int64(4), rows.int64(5), rows.boolean(6)};
  }
  return products;
}

// Refuses a line by its place in the cart, counted from 1. Quantity and price are checked before
// they are multiplied, so the extended price that bounds the discount cannot be negative. For 3 at
// 2,500 a discount of 7,500 passes and 7,501 is refused.
void check_line(std::size_t number, const SaleCartLine& line, Money unit_price) {
  const auto& quantity = line.quantity;
  // The ceiling itself is excluded, which makes 99,999,999,999.999 the largest quantity accepted.
  if (quantity <= Decimal{} || quantity >= kQuantityCeiling ||
      quantity.millionths() % kMillionthsPerQuantityStep != 0) {
    throw ValueError(fmt::format("Line {}: the quantity must be above 0, with at most three decimals.", number));
  }
  if (unit_price < 0) throw ValueError(fmt::format("Line {}: the price cannot be negative.", number));
  const auto extended = apply_rate(unit_price, quantity);
  if (line.discount_amount < 0 || line.discount_amount > extended) {
    throw ValueError(
        fmt::format("Line {}: the discount must be between 0 and UGX {}.", number, format_money(extended)));
  }
}

// Works out the whole sale without writing: each line is looked up, checked and priced, then the
// totals are taken over all lines, and last the tenders are set against the total. A failing line
// stops the work at once, so the first bad line in cart order is the one reported.
PricedSale price_sale(db::Session& db, const SaleInput& sale, std::int64_t business_id, const BusinessTerms& terms,
                      const Decimal& vat_rate) {
  const auto products = cart_products(db, business_id, sale.cart);
  PricedSale priced;
  std::vector<PricedLine> priced_lines;
  for (std::size_t i = 0; i < sale.cart.size(); ++i) {
    const auto& line = sale.cart[i];
    const auto product = products.find(line.product_id);
    // The lookup was limited to this business, so a product of another one ends here as well.
    if (product == products.end()) throw ValueError(fmt::format("unknown product_id: {}", line.product_id));
    // Only a missing price falls back to the catalogue; an explicit price of 0 is charged as 0.
    const auto unit_price = line.unit_price.value_or(product->second.selling_price);
    check_line(i + 1, line, unit_price);
    const auto amounts = line_amounts(line.quantity, unit_price, line.discount_amount, product->second.vat_applicable,
                                      vat_rate, terms.prices_include_vat);
    priced.lines.push_back({line, product->second, unit_price, amounts});
    // calculate_totals needs just these bare figures, while priced.lines keeps the product and the
    // line's own amounts for the rows written later.
    priced_lines.push_back({line.quantity, unit_price, line.discount_amount, product->second.vat_applicable});
    if (!sale.stock_already_moved) {
      priced.total_cost = checked_add(priced.total_cost, line_cost(line.quantity, product->second.cost_price));
    }
  }
  priced.totals = calculate_totals(priced_lines, vat_rate, terms.prices_include_vat);
  // The check needs the payments as entered, so it comes before trim_change replaces them with the
  // kept tenders.
  check_tendered_within_reach(sale.payments, priced.totals.total);
  priced.tendered = tendered_total(sale.payments);
  priced.tenders = trim_change(sale.payments, priced.totals.total);
  for (const auto& tender : priced.tenders) priced.amount_paid = checked_add(priced.amount_paid, tender.amount);
  // A remainder above 0 becomes the receivable in the ledger, and for a named customer it is the
  // new credit that the limit is tested against.
  priced.balance_due = checked_sub(priced.totals.total, priced.amount_paid);
  return priced;
}

// The margin of a line as charged, (effective price - cost) ÷ effective price × 100, with the effective price the
// unit price less the line discount spread over the quantity; 0 when the effective price is not above 0. Worked
// in millionths of a shilling so that nothing rounds before the comparison.
struct LineMargin {
  WideInt profit = 0;   // (effective price - cost) × quantity, in millionths
  WideInt revenue = 0;  // effective price × quantity, in millionths
  // Compares by cross-multiplying instead of dividing, which is valid because revenue is positive
  // here. Two units at 1,000 with a cost of 900 give a profit of 200 on 2,000; against a 12%
  // minimum, 200 × 100 is less than 12 × 2,000, so the line is below. A margin exactly at the
  // minimum is not below.
  [[nodiscard]] bool below(const Decimal& minimum) const {
    if (revenue <= 0) return Decimal{} < minimum;
    return profit * 100 * Decimal::kScale < WideInt{minimum.millionths()} * revenue;
  }
  // The margin percentage times the scale, rounded once from the exact quotient. A 10% margin
  // gives 100 at scale 10.
  [[nodiscard]] WideInt scaled(std::int64_t scale, Rounding mode) const {
    return revenue <= 0 ? WideInt{0} : divide_rounded_wide(profit * 100 * scale, revenue, mode);
  }
};

// The discount is taken from the line as a whole, so it needs no division by the quantity. Two
// units at 1,000 with 200 off and a cost of 700 come to a revenue of 1,800 and a profit of 400, a
// margin of 22.2%.
LineMargin line_margin(const ResolvedLine& line) {
  const WideInt revenue = WideInt{line.unit_price} * line.cart.quantity.millionths() -
                          WideInt{line.cart.discount_amount} * Decimal::kScale;
  const WideInt cost = WideInt{line.product.cost_price} * line.cart.quantity.millionths();
  return {revenue - cost, revenue};
}

// "13.5": the margin to one decimal, halves to even.
std::string margin_text(const LineMargin& margin) {
  const auto tenths = narrow_to_int64(margin.scaled(10, Rounding::HalfEven), "margin out of range");
  // The sign is written apart because the whole part can be 0: -5 tenths must read -0.5, and 0 on
  // its own would lose the minus.
  return fmt::format("{}{}.{}", tenths < 0 ? "-" : "", magnitude_of(tenths) / 10, magnitude_of(tenths) % 10);
}

void enforce_margin_policy(db::Session& db, std::int64_t business_id, const std::vector<ResolvedLine>& lines,
                           bool allow_below_margin) {
  if (allow_below_margin) return;
  // Keeps the answer per category for this sale, including "no policy" and the absent category, so
  // each is looked up once however many lines share it.
  std::map<std::optional<std::int64_t>, std::optional<Decimal>> minimum_of_category;
  for (const auto& line : lines) {
    const auto category = line.product.category_id;
    if (!minimum_of_category.contains(category)) {
      minimum_of_category[category] = minimum_margin_for(db, business_id, category);
    }
    const auto& minimum = minimum_of_category.at(category);
    // A line without a policy or with a cost of 0 is not gated; without a cost, profit equals
    // revenue and the margin says nothing.
    if (!minimum || line.product.cost_price == 0) continue;
    const auto margin = line_margin(line);
    if (!margin.below(*minimum)) continue;
    // The exception carries the margin to six decimals, whereas the message shows one. Neither
    // rounding affects the decision, which below() has already made on exact figures.
    const auto percent = Decimal::from_millionths(
        narrow_to_int64(margin.scaled(Decimal::kScale, Rounding::HalfUp), "margin out of range"));
    throw MarginPolicyViolation(
        fmt::format("{}: {}% margin at this price is below the {}% minimum for its category (needs the permission to "
                    "sell below margin, or a price at or above the floor)",
                    line.product.name, margin_text(margin), minimum->to_string()),
        line.product.id, percent, *minimum);
  }
}

// The customer's credit limit; a customer the business does not have is refused like an unknown product.
Money customer_credit_limit(db::Session& db, std::int64_t business_id, std::int64_t customer_id) {
  const auto limit = db.scalar_int64("SELECT credit_limit FROM customers WHERE id = ? AND business_id = ?", customer_id,
                                     business_id);
  if (!limit) throw ValueError(fmt::format("unknown customer_id: {}", customer_id));
  return *limit;
}

// The allowance the credit sale consumes, or nothing when it needs none.
std::optional<approvals::ApprovalRequest> enforce_credit_limit(db::Session& db, std::int64_t customer_id,
                                                               Money credit_limit, Money new_credit) {
  // A limit of 0 or less means that no limit is enforced, not that credit is refused.
  if (credit_limit <= 0) return std::nullopt;
  // The limit applies to the old balance and this sale together. With a limit of 500,000 and
  // 300,000 already owed, new credit of 200,000 passes and 200,001 needs an allowance.
  const auto exposure = checked_add(crm::customer_balance(db, customer_id), new_credit);
  if (exposure <= credit_limit) return std::nullopt;
  // Looked up only once the limit is exceeded, so a sale within the limit does not use up an
  // approval. It is matched against the whole exposure, not just the new credit.
  auto allowance = approvals::find_allowance(db, CREDIT_OVERRIDE_ENTITY, customer_id, exposure);
  if (allowance) return allowance;
  throw CreditLimitExceeded(
      fmt::format("This credit sale would take the customer to UGX {} owed against a credit limit of UGX {}. "
                  "Request a credit override at /sales/credit-override?customer_id={}&amount={}.",
                  format_money(exposure), format_money(credit_limit), customer_id, new_credit),
      customer_id, exposure, credit_limit);
}

std::string_view payment_status(Money amount_paid, Money balance_due) {
  // Tested before the balance, so a sale with nothing paid is unpaid whatever its total.
  if (amount_paid <= 0) return PAYMENT_UNPAID;
  if (balance_due > 0) return PAYMENT_PARTIAL;
  return balance_due == 0 ? PAYMENT_PAID : PAYMENT_OVERPAID;
}

// When the tenders were received: now, or local noon of a sale dated on another day than today.
std::string received_at(const Date& sale_date, const Date& today) {
  if (sale_date == today) return format_utc(utc_now());
  // Counting from the first instant of the local day keeps the stored UTC time on the sale's own
  // local date.
  return format_utc(day_bounds_utc(sale_date).first + kBackdatedReceiptOffset);
}

// Copies the product's name, unit, catalogue price and cost onto the line, so that later changes
// to the product leave the invoice as it was. An item listed at 5,000 and sold at 4,500 keeps both
// prices. A product without VAT records a rate of 0, not the business's rate.
SalesInvoiceItem invoice_line(const SalesInvoice& invoice, const ResolvedLine& line, const Decimal& vat_rate) {
  return {.invoice_id = invoice.id,
          .product_id = line.product.id,
          .product_name_snapshot = line.product.name,
          .quantity = line.cart.quantity,
          .unit_of_measure = line.product.unit_of_measure,
          .unit_price = line.unit_price,
          .original_price = line.product.selling_price,
          .discount_amount = line.cart.discount_amount,
          .vat_rate = line.product.vat_applicable ? vat_rate : Decimal{},
          .vat_amount = line.amounts.vat,
          .line_total = line.amounts.total,
          .unit_cost_snapshot = line.product.cost_price};
}

// Stock moves in whole units: the quantity is rounded half up and then negated, so 2.5 sold is a
// change of -3. The branch can be read without a test because invoice_of sets it on each invoice.
void move_stock_out(db::Session& db, const SalesInvoice& invoice, const ResolvedLine& line, const User& user) {
  inventory::record_movement(db,
                             {.product_id = line.product.id,
                              .branch_id = invoice.branch_id.value(),
                              .movement_type = std::string(kMovementType),
                              .quantity_change = -round_half_up(line.cart.quantity),
                              .unit_cost = line.product.cost_price,
                              .reference_module = std::string(kSourceModule),
                              .reference_id = invoice.id,
                              .reason = "Sale " + invoice.invoice_number.value_or("")},
                             &user);
}

// The fees the tenders carry.
Money tender_fees(const PricedSale& priced) {
  Money fees = 0;
  // Sums the kept tenders, not the payments as entered, to match the amounts that sale_entry_lines
  // debits.
  for (const auto& tender : priced.tenders) fees = checked_add(fees, tender.transaction_fee);
  return fees;
}

SystemAccount method_account(const std::string& method) {
  const auto role = payment_system_account(method);
  if (!role) throw ValueError(no_account_mapping(method));
  return *role;
}

// The accounts a sale posts to, read in one go: its tenders' methods, fees, receivable, revenue, VAT and cost.
class SaleAccounts {
 public:
  // Collects the roles before anything is posted, then resolves them in a single call.
  SaleAccounts(db::Session& db, std::int64_t business_id, const PricedSale& priced, bool bears_fees)
      : roles_(roles_of(priced, bears_fees)), ids_(accounting::resolve_system_accounts(db, business_id, roles_)) {}

  [[nodiscard]] std::int64_t of(SystemAccount role) const {
    // The position of a role in roles_ is the position of its id in ids_, so this relies on the
    // resolver answering in the order asked. A role that was not collected gives an index past the
    // end, and at() throws.
    return ids_.at(static_cast<std::size_t>(std::ranges::find(roles_, role) - roles_.begin()));
  }

 private:
  // These conditions must mirror those in sale_entry_lines and create_sale: a line posted there
  // without its role here makes of() throw. Roles a sale does not use are left out, so a sale
  // without VAT does not ask for a VAT account.
  static std::vector<SystemAccount> roles_of(const PricedSale& priced, bool bears_fees) {
    std::vector<SystemAccount> roles;
    const auto add = [&](SystemAccount role) {
      if (std::ranges::find(roles, role) == roles.end()) roles.push_back(role);
    };
    for (const auto& tender : priced.tenders) add(method_account(tender.payment_method));
    if (bears_fees && tender_fees(priced) != 0) add(SystemAccount::BANK_CHARGES);
    if (priced.balance_due > 0) add(SystemAccount::ACCOUNTS_RECEIVABLE);
    add(SystemAccount::SALES_REVENUE);
    if (priced.totals.vat != 0) add(SystemAccount::VAT_PAYABLE);
    if (priced.total_cost > 0) {
      add(SystemAccount::COGS);
      add(SystemAccount::INVENTORY);
    }
    return roles;
  }

  // Must stay declared before ids_: members are initialised in declaration order, and the
  // initialiser of ids_ reads roles_.
  std::vector<SystemAccount> roles_;
  std::vector<std::int64_t> ids_;
};

// Takings per method in the order of each method's first kept tender, fees, receivable, revenue and VAT.
std::vector<JournalLineEntry> sale_entry_lines(const SaleAccounts& accounts, const PricedSale& priced,
                                               bool bears_fees) {
  // A vector of pairs instead of a map, because a map would sort the methods and lose the tender
  // order.
  std::vector<std::pair<std::string, Money>> takings;
  for (const auto& tender : priced.tenders) {
    auto method = std::ranges::find(takings, tender.payment_method, &std::pair<std::string, Money>::first);
    if (method == takings.end()) method = takings.insert(takings.end(), {tender.payment_method, 0});
    // For a momo tender of 10,000 with a fee of 200, a business that bears fees debits 9,800 here
    // and 200 to bank charges; otherwise the full 10,000 is debited here and the fee line is left
    // out.
    const auto debit = bears_fees ? tender.amount - tender.transaction_fee : tender.amount;
    method->second = checked_add(method->second, debit);
  }
  const auto fees = tender_fees(priced);

  std::vector<JournalLineEntry> lines;
  for (const auto& [method, debit] : takings) {
    lines.push_back({.account_id = accounts.of(method_account(method)), .debit = debit,
                     .description = method + " received"});
  }
  if (bears_fees && fees != 0) {
    lines.push_back(
        {.account_id = accounts.of(SystemAccount::BANK_CHARGES), .debit = fees, .description = "Transaction fees"});
  }
  if (priced.balance_due > 0) {
    lines.push_back({.account_id = accounts.of(SystemAccount::ACCOUNTS_RECEIVABLE),
                     .debit = priced.balance_due,
                     .description = "Balance due"});
  }
  // The entry balances only while the total equals subtotal less discount plus VAT. With a
  // subtotal of 10,000, a discount of 1,000 and VAT of 1,620, the credits are 9,000 and 1,620;
  // cash of 6,000 and a receivable of 4,620 match them at 10,620.
  lines.push_back({.account_id = accounts.of(SystemAccount::SALES_REVENUE),
                   .credit = priced.totals.subtotal - priced.totals.discount,
                   .description = "Sales revenue"});
  if (priced.totals.vat != 0) {
    lines.push_back({.account_id = accounts.of(SystemAccount::VAT_PAYABLE),
                     .credit = priced.totals.vat,
                     .description = "VAT payable"});
  }
  return lines;
}

std::vector<JournalLineEntry> cost_entry_lines(const SaleAccounts& accounts, Money total_cost) {
  return {{.account_id = accounts.of(SystemAccount::COGS), .debit = total_cost, .description = "Cost of goods sold"},
          {.account_id = accounts.of(SystemAccount::INVENTORY),
           .credit = total_cost,
           .description = "Inventory reduction"}};
}

// Both entries of a sale take the same source and the invoice's sale date, so a backdated sale is
// posted on its own day, which the ledger may refuse as closed.
accounting::EntryDetails entry_details(const SalesInvoice& invoice, const User& user, std::string description) {
  return {.source_module = std::string(kSourceModule),
          .source_id = invoice.id,
          .date = invoice.sale_date,
          .description = std::move(description),
          .branch_id = invoice.branch_id,
          .user_id = user.id,
          .source_type = std::string(kSourceType)};
}

Decimal vat_rate_of(db::Session& db, std::int64_t business_id, const BusinessTerms& terms) {
  if (!terms.vat_registered) return {};
  // If several default rates exist, the one with the highest id is used.
  const auto rate = db.scalar_text(
      "SELECT rate FROM tax_rates WHERE business_id = ? AND tax_type = 'vat' AND is_default = 1 ORDER BY id DESC "
      "LIMIT 1",
      business_id);
  return rate ? stored_decimal(*rate) : Decimal{};
}

// The invoice the sale writes, before it has a number and an id: a named customer owing something makes it a credit
// invoice.
SalesInvoice invoice_of(const SaleInput& sale, const PricedSale& priced, const BusinessTerms& terms, const User& user,
                        const Date& today) {
  SalesInvoice invoice;
  invoice.business_id = user.business_id;
  invoice.branch_id = sale.branch_id;
  invoice.invoice_type = sale.customer_id && priced.balance_due > 0 ? INVOICE_CREDIT : INVOICE_CASH_SALE;
  invoice.customer_id = sale.customer_id;
  invoice.subtotal = priced.totals.subtotal;
  invoice.discount_amount = priced.totals.discount;
  invoice.vat_amount = priced.totals.vat;
  invoice.total = priced.totals.total;
  // Keeps the sum handed over beside the amount paid, so the change given can still be derived
  // from the invoice.
  invoice.amount_tendered = priced.tendered;
  invoice.amount_paid = priced.amount_paid;
  invoice.balance_due = priced.balance_due;
  invoice.payment_status = payment_status(priced.amount_paid, priced.balance_due);
  invoice.sale_date = sale.sale_date.value_or(today);
  // This status decides whether create_sale queues a fiscal document, so it has to be settled on
  // the draft.
  invoice.fiscal_status = terms.vat_registered ? FISCAL_PENDING : FISCAL_NOT_REQUIRED;
  invoice.user_id = user.id;
  invoice.quotation_id = sale.quotation_id;
  invoice.job_id = sale.job_id;
  invoice.delivery_note_id = sale.delivery_note_id;
  return invoice;
}

void write_payments(db::Session& db, const SalesInvoice& invoice, const std::vector<KeptTender>& tenders,
                    const std::string& received, const User& user) {
  // A sale wholly on credit has no kept tenders and writes no payment row. Tenders of one sale
  // share a single received time.
  for (const auto& tender : tenders) {
    (void)insert_payment(db, {.business_id = invoice.business_id,
                              .branch_id = invoice.branch_id,
                              .invoice_id = invoice.id,
                              .customer_id = invoice.customer_id,
                              .payment_method = tender.payment_method,
                              .amount = tender.amount,
                              .reference = tender.reference,
                              .transaction_fee = tender.transaction_fee,
                              .received_at = received,
                              .user_id = user.id});
  }
}

}  // namespace

std::optional<accounting::SystemAccount> payment_system_account(std::string_view method) {
  // The code must match exactly, including case: "Cash" finds nothing.
  const auto entry = std::ranges::find(kPaymentMethodAccounts, method,
                                       &std::pair<std::string_view, SystemAccount>::first);
  if (entry == kPaymentMethodAccounts.end()) return std::nullopt;
  return entry->second;
}

Decimal current_vat_rate(db::Session& db, std::int64_t business_id) {
  return vat_rate_of(db, business_id, business_terms(db, business_id));
}

SaleTotals cart_totals(db::Session& db, std::int64_t business_id, const std::vector<SaleCartLine>& cart) {
  const auto terms = business_terms(db, business_id);
  const auto products = cart_products(db, business_id, cart);
  std::vector<PricedLine> lines;
  for (const auto& line : cart) {
    const auto product = products.find(line.product_id);
    // Unlike price_sale, this skips an unknown product and does not run check_line, so a cart
    // still being edited can be totalled.
    if (product == products.end()) continue;
    lines.push_back({line.quantity, line.unit_price.value_or(product->second.selling_price), line.discount_amount,
                     product->second.vat_applicable});
  }
  return calculate_totals(lines, vat_rate_of(db, business_id, terms), terms.prices_include_vat);
}

std::optional<Decimal> minimum_margin_for(db::Session& db, std::int64_t business_id,
                                          std::optional<std::int64_t> category_id) {
  const auto policy = find_margin_policy(db, business_id, category_id);
  // No policy differs from a minimum of 0: with a 0 minimum a line sold at a loss is still
  // refused, while without a policy nothing is.
  if (!policy) return std::nullopt;
  return policy->minimum_margin_percent;
}

SalesInvoice create_sale(db::Session& db, const SaleInput& sale, const User& user) {
  // The gates read the balance and the allowances under the write lock, so that two tills cannot share one.
  if (db.transaction_mode() != db::TxMode::Write) {
    // Checked before the first read, since a misuse by the caller is a programming error and not a
    // refusal to show the user.
    throw std::logic_error("a sale is made inside the caller's write transaction");
  }
  const auto business_id = user.business_id;
  const auto terms = business_terms(db, business_id);
  const auto vat_rate = vat_rate_of(db, business_id, terms);
  check_tenders(sale.payments);

  PricedSale priced;
  std::optional<approvals::ApprovalRequest> allowance;
  try {
    // price_sale comes first because both gates need its figures, and the margin gate precedes the
    // credit gate, so a sale failing both reports the margin.
    priced = price_sale(db, sale, business_id, terms, vat_rate);
    enforce_margin_policy(db, business_id, priced.lines, sale.allow_below_margin);
    if (sale.customer_id) {
      // Read even when the sale is fully paid, so that an unknown customer is refused in that case
      // too; the limit itself matters only when a balance remains.
      const auto limit = customer_credit_limit(db, business_id, *sale.customer_id);
      if (priced.balance_due > 0) allowance = enforce_credit_limit(db, *sale.customer_id, limit, priced.balance_due);
    }
  } catch (const std::overflow_error&) {
    // Covers pricing and both gates, so an overflow in any of them becomes an ordinary refusal
    // before anything is written.
    throw ValueError(std::string(kTooLarge));
  }

  // Read once and passed on, so that a sale made across midnight uses the same day for its date
  // and for deciding whether it is backdated.
  const auto today = local_today();
  auto draft = invoice_of(sale, priced, terms, user, today);
  // Taken after the gates, so a sale they refuse never reaches the number sequence.
  draft.invoice_number = next_number(db, "sales_invoice", sale.branch_id);
  const auto invoice = insert_invoice(db, draft);
  // Waits for the insert because the allowance is tied to the invoice's id, as in
  // "sales_invoice:41".
  if (allowance) approvals::consume_allowance(db, *allowance, fmt::format("{}:{}", kSourceType, invoice.id));

  std::vector<SalesInvoiceItem> items;
  for (const auto& line : priced.lines) {
    items.push_back(insert_invoice_item(db, invoice_line(invoice, line, vat_rate)));
    // Skipped when a delivery note has already taken the goods out, since a second movement would
    // count them twice.
    if (!sale.stock_already_moved) move_stock_out(db, invoice, line, user);
  }
  write_payments(db, invoice, priced.tenders, received_at(invoice.sale_date, today), user);
  if (invoice.fiscal_status == FISCAL_PENDING) (void)efris::enqueue(db, efris::KIND_INVOICE, invoice.id);

  const auto number = invoice.invoice_number.value_or("");
  const SaleAccounts accounts(db, business_id, priced, terms.bears_transaction_fees);
  accounting::post_entry(db, sale_entry_lines(accounts, priced, terms.bears_transaction_fees),
                         entry_details(invoice, user, "Sales invoice " + number));
  // What apply_invoice would read back: the lines just written.
  const auto deltas = deltas_for(items);
  apply_items(db, {.business_id = business_id,
                   .branch_id = invoice.branch_id,
                   .day = invoice.sale_date,
                   .lines = deltas,
                   .sign = 1});
  // The cost is an entry of its own, posted only when there is one. Goods already moved leave
  // total_cost at 0, so their cost is not posted again.
  if (priced.total_cost > 0) {
    accounting::post_entry(db, cost_entry_lines(accounts, priced.total_cost),
                           entry_details(invoice, user, "Cost of sale for " + number));
  }
  return invoice;
}

}  // namespace tavrio::sales
