/*
 * Turns a supplier's bill into a stored invoice with its lines, a verdict on whether it is
 * disputed, and the ledger entry that tops up what the goods receipt already posted. Recording
 * runs in a fixed order: validate the input, measure the bill against the receipt and earlier
 * invoices, work out VAT and withholding tax, insert, then post from the stored row. Measuring has
 * to come before the insert, because the quantities billed so far are read from the same tables
 * the new lines go into. Settling a dispute changes the invoice row and posts nothing. The lookups
 * share one column list and one row reader.
 */
#include "app/modules/purchasing/invoices.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"
#include "app/modules/purchasing/orders.hpp"
#include "app/modules/purchasing/postings.hpp"
#include "app/modules/purchasing/tables.hpp"

namespace tavrio::purchasing {

namespace {

using accounting::SystemAccount;

// The order of the columns is the order of the indexes in invoice_from_row, so a column added or
// moved here must be changed there too. The trailing space lets a WHERE clause be appended
// directly.
constexpr const char* kInvoiceColumns =
    "SELECT id, business_id, invoice_number, supplier_invoice_ref, supplier_id, grn_id, subtotal, vat_amount, "
    "withholding_tax, total, amount_paid, balance_due, invoice_date, due_date, status, price_variance, "
    "quantity_variance, tax_variance, dispute_reason, disputed_at, resolved_at FROM supplier_invoices ";

SupplierInvoice invoice_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .invoice_number = row.optional_text(2),
          .supplier_invoice_ref = row.optional_text(3),
          .supplier_id = row.int64(4),
          .grn_id = row.optional_int64(5),
          .subtotal = row.int64(6),
          .vat_amount = row.int64(7),
          .withholding_tax = row.int64(8),
          .total = row.int64(9),
          .amount_paid = row.int64(10),
          .balance_due = row.int64(11),
          .invoice_date = row.optional_text(12),
          .due_date = row.optional_text(13),
          .status = row.text(14),
          .price_variance = row.int64(15),
          .quantity_variance = row.int64(16),
          .tax_variance = row.int64(17),
          .dispute_reason = row.optional_text(18),
          .disputed_at = row.optional_text(19),
          .resolved_at = row.optional_text(20)};
}

// The condition is joined into the SQL as it stands and must hold exactly one placeholder, which
// the id is bound to.
std::vector<SupplierInvoice> invoices_where(db::Session& db, const std::string& condition, std::int64_t id) {
  return db::rows_of<SupplierInvoice>(db, invoice_from_row, std::string(kInvoiceColumns) + condition, id);
}

void require_lines_in_range(const SupplierInvoiceInput& amounts) {
  if (amounts.lines.empty()) throw ValueError("record_supplier_invoice requires at least one line");
  for (const auto& line : amounts.lines) {
    if (line.quantity <= Decimal()) throw ValueError("billed quantities must be greater than zero");
    // billed_before adds quantities up as whole thousandths, so a billed quantity is held to three
    // decimal places.
    require_three_places(line.quantity);
    if (line.unit_cost < 0) throw ValueError("unit costs cannot be negative");
  }
  // A VAT of 0 is accepted and differs from none given: 0 is recorded as billed, while nothing
  // makes record_supplier_invoice fall back on the expected VAT.
  if (amounts.vat_amount && *amounts.vat_amount < 0) throw ValueError("VAT cannot be negative");
  // A typing slip such as 2062 would post there and open every month up to it.
  if (amounts.invoice_date && *amounts.invoice_date > local_today()) {
    throw ValueError("an invoice date cannot be later than today");
  }
}

// Compares within one supplier, so two suppliers may use the same reference, and a bill without a
// reference is not checked at all. The earlier invoice is named the way SupplierInvoice::label
// names it, by number or "#" and id.
void require_reference_unbilled(db::Session& db, std::int64_t supplier_id, const std::optional<std::string>& ref) {
  if (!ref) return;
  const auto earlier = db.scalar_text("SELECT COALESCE(invoice_number, '#' || id) FROM supplier_invoices "
                                      "WHERE supplier_id = ? AND supplier_invoice_ref = ? ORDER BY id LIMIT 1",
                                      supplier_id, *ref);
  if (earlier) {
    throw ValueError(fmt::format(
        "supplier invoice {} was already recorded as {}; a supplier reference is billed once", *ref, *earlier));
  }
}

// The VAT a line is billed under: the percent its order line carried (nothing or 0: no VAT), or, for what no order
// line stands behind, the business's default rate.
struct VatTreatment {
  // Kept apart from order_rate because the two kinds of "no rate" differ: an order line without a
  // percent means no VAT, while no order line at all means the default rate.
  bool from_order = false;
  std::optional<Decimal> order_rate{};
};

// What the receipt holds of each product: the accepted quantity, and the cost it posted the payable at and the VAT
// treatment of its order line (those of the product's first line).
struct ReceivedProduct {
  Decimal quantity{};
  Money expected_cost = 0;
  VatTreatment vat{};
};

// Keyed by order line id. A key holding nothing is an order line without a VAT percent; a missing
// key is no order line. A receipt without an order gives an empty map, which sends all its
// products to the default rate.
std::map<std::int64_t, std::optional<Decimal>> order_vat_rates(db::Session& db, const GoodsReceivedNote& receipt) {
  std::map<std::int64_t, std::optional<Decimal>> rates{};
  if (!receipt.po_id) return rates;
  for (const auto& line : order_items(db, *receipt.po_id)) rates.emplace(line.id, line.vat_rate);
  return rates;
}

// A receipt line that names no order line, or one not among the order's lines, gets the default
// treatment, with from_order false.
VatTreatment vat_treatment(const std::map<std::int64_t, std::optional<Decimal>>& order_rates,
                           std::optional<std::int64_t> po_item_id) {
  if (!po_item_id) return {};
  const auto rate = order_rates.find(*po_item_id);
  if (rate == order_rates.end()) return {};
  return {.from_order = true, .order_rate = rate->second};
}

// Folds the receipt's lines into one entry per product. try_emplace keeps the cost and VAT
// treatment of the first line, while the quantities add up: 10 at 500 and then 5 at 520 become 15
// with an expected cost of 500.
std::map<std::int64_t, ReceivedProduct> received_products(db::Session& db, const GoodsReceivedNote& receipt) {
  const auto order_rates = order_vat_rates(db, receipt);
  std::map<std::int64_t, ReceivedProduct> products{};
  for (const auto& line : receipt_items(db, receipt.id)) {
    const auto [entry, first] = products.try_emplace(
        line.product_id,
        ReceivedProduct{.expected_cost = line.unit_cost, .vat = vat_treatment(order_rates, line.po_item_id)});
    // Runs for the first line too, as a new entry starts with a quantity of zero.
    entry->second.quantity = entry->second.quantity + line.quantity_received;
  }
  return products;
}

// Sums over the receipt's invoices whatever their status, disputed ones included. Adding whole
// thousandths keeps the sum exact, and a product not billed yet has no entry.
std::map<std::int64_t, Decimal> billed_before(db::Session& db, std::int64_t grn_id) {
  std::map<std::int64_t, Decimal> billed{};
  auto row = db.query("SELECT i.product_id, SUM(" + thousandths_sql("i.quantity") +
                          ") FROM supplier_invoice_items i JOIN supplier_invoices s ON s.id = i.invoice_id "
                          "WHERE s.grn_id = ? GROUP BY i.product_id",
                      grn_id);
  while (row.next()) billed.emplace(row.int64(0), from_thousandths(row.int64(1)));
  return billed;
}

// The variances of the billed lines against the receipt, and the reasons to dispute them. The VAT expected of the
// lines is split by treatment: what their order lines carried, and the part billed under the default rate.
struct Variances {
  Money subtotal = 0;
  // Signed: billing below the receipt's cost makes it negative.
  Money price = 0;
  Money quantity = 0;
  Money order_vat = 0;
  Money subtotal_at_default_rate = 0;
  // One total per billed line, in the order of the input; record_supplier_invoice pairs them up by
  // index.
  std::vector<Money> line_totals{};
  std::vector<std::string> reasons{};
};

// Adds the line's VAT as its order line has it, or its total to the part billed under the default rate.
void add_expected_vat(Variances& measured, const VatTreatment& vat, Money line_total) {
  // Lines under the default rate are only summed here, so that expected_vat_of looks the rate up
  // once and takes the percentage of the whole sum.
  if (!vat.from_order) {
    measured.subtotal_at_default_rate = checked_add(measured.subtotal_at_default_rate, line_total);
  } else if (vat.order_rate && *vat.order_rate != Decimal()) {
    measured.order_vat = checked_add(measured.order_vat, _percent_of(line_total, *vat.order_rate));
  }
}

// Works in two passes: each line for totals, price and VAT, then each product for quantity. Say 10
// were received at 500, 4 were billed earlier at 500, and 8 are billed now at 520. The line total
// is 4160 and the price variance 4160 - 4000 = 160. Only 6 are still unbilled, so 2 are over, a
// quantity variance of 1000. Receipt plus variances, 5000 + 160 + 1000, equals the 2000 + 4160
// billed.
Variances measure_variances(db::Session& db, const GoodsReceivedNote& receipt,
                            const std::vector<SupplierInvoiceLineInput>& lines) {
  const auto received = received_products(db, receipt);
  const auto earlier = billed_before(db, receipt.id);
  Variances measured{};
  std::vector<std::int64_t> first_seen{};
  std::map<std::int64_t, Decimal> billed_now{};
  for (const auto& line : lines) {
    const auto total = _round_half_up(line.quantity, line.unit_cost);
    measured.line_totals.push_back(total);
    measured.subtotal = checked_add(measured.subtotal, total);
    const auto [entry, is_new] = billed_now.try_emplace(line.product_id, Decimal());
    entry->second = entry->second + line.quantity;
    const auto on_receipt = received.find(line.product_id);
    // With no receipt cost to compare against, the whole line total counts as quantity variance.
    // The product stays out of first_seen, so the second pass neither counts it again nor fails on
    // received.at.
    if (on_receipt == received.end()) {
      measured.reasons.push_back(
          fmt::format("product {} was billed but never received on {}", line.product_id, receipt.label()));
      measured.quantity = checked_add(measured.quantity, total);
      add_expected_vat(measured, {}, total);
      continue;
    }
    add_expected_vat(measured, on_receipt->second.vat, total);
    // Holds each received product once, so a product split over several lines is judged on its
    // summed quantity, and the reasons come out in the order of the bill.
    if (is_new) first_seen.push_back(line.product_id);
    // Against what the receipt put into payables, so that receipt and invoice together owe the billed subtotal.
    measured.price = checked_add(
        measured.price, checked_sub(total, _round_half_up(line.quantity, on_receipt->second.expected_cost)));
  }
  for (const auto product : first_seen) {
    const auto& on_receipt = received.at(product);
    const auto before = earlier.find(product);
    // What earlier invoices billed beyond the receipt was their variance already: it is not counted again.
    const auto unbilled =
        std::max(on_receipt.quantity - (before == earlier.end() ? Decimal() : before->second), Decimal());
    const auto over = billed_now.at(product) - unbilled;
    // Billing less than is still unbilled is no variance, since the rest may come on a later
    // invoice.
    if (over <= Decimal()) continue;
    // Valued at the receipt's cost, not the billed one: the first pass already took the price
    // difference over the full billed quantity, excess included.
    measured.quantity = checked_add(measured.quantity, _round_half_up(over, on_receipt.expected_cost));
    measured.reasons.push_back(fmt::format("product {}: billed {} but only {} received and unbilled", product,
                                           _trim_decimal(billed_now.at(product)), _trim_decimal(unbilled)));
  }
  return measured;
}

// The VAT the billed lines should carry: each at its order line's percent, what no order line stands behind at
// the business's default rate.
Money expected_vat_of(db::Session& db, std::int64_t business_id, const Variances& measured) {
  if (measured.subtotal_at_default_rate == 0) return measured.order_vat;
  const auto rate = default_tax_rate(db, business_id, "vat");
  // Without a default VAT rate this part is expected to carry no VAT, whereas withholding_tax
  // refuses when its rate is missing.
  const auto at_default = rate ? _percent_of(measured.subtotal_at_default_rate, *rate) : Money{0};
  return checked_add(measured.order_vat, at_default);
}

// Taken on the subtotal, before VAT. A supplier whose flag is empty counts as no agent, and
// nothing is withheld.
Money withholding_tax(db::Session& db, const GoodsReceivedNote& receipt, Money subtotal) {
  const bool agent =
      db.scalar_int64("SELECT is_withholding_agent FROM suppliers WHERE id = ?", receipt.supplier_id).value_or(0) != 0;
  if (!agent) return 0;
  const auto rate = default_tax_rate(db, receipt.business_id, "withholding");
  if (!rate) {
    throw ValueError(fmt::format(
        "supplier {} is a withholding agent but business {} has no default 'withholding' tax_rates row configured — "
        "seed one before recording this invoice; the rate is never guessed",
        receipt.supplier_id, receipt.business_id));
  }
  return _percent_of(subtotal, *rate);
}

// Brings the payable from what the receipt posted to what is owed. Take a receipt of 1000 billed
// at 1020 with VAT of 180 and 60 withheld: VAT is debited 180, the variance 20, and payables
// credited 200; then 60 moves from payables to the withholding account. Payables end at 1000 + 200
// - 60 = 1140, the invoice's balance due.
void post_invoice(db::Session& db, const SupplierInvoice& invoice, const GoodsReceivedNote& receipt,
                  const std::chrono::year_month_day& date, const User& user) {
  // Price and quantity variance share one account, so they are netted: -50 and 50 leave no
  // variance line.
  const auto variance = checked_add(invoice.price_variance, invoice.quantity_variance);
  PostingLines lines(db, invoice.business_id);
  if (invoice.vat_amount != 0) lines.debit(SystemAccount::VAT_INPUT, invoice.vat_amount, "Input VAT billed");
  if (variance != 0) {
    lines.signed_debit(SystemAccount::PURCHASE_PRICE_VARIANCE, variance,
                       variance > 0 ? "Billed above receipt" : "Billed below receipt");
  }
  lines.signed_debit(SystemAccount::ACCOUNTS_PAYABLE, -checked_add(invoice.vat_amount, variance), "Supplier invoice");
  if (invoice.withholding_tax != 0) {
    lines.debit(SystemAccount::ACCOUNTS_PAYABLE, invoice.withholding_tax, "Withholding tax deducted");
    lines.credit(SystemAccount::WHT_PAYABLE, invoice.withholding_tax, "Withholding tax due to URA");
  }
  // A bill that adds no lines needs no entry, as the receipt has already posted its payable.
  if (lines.empty()) return;
  (void)accounting::post(
      db, lines.lines(),
      {.source_module = std::string(SOURCE_MODULE),
       .source_id = invoice.id,
       .date = date,
       .description = fmt::format("Supplier invoice {} ({}) against {}", invoice.label(),
                                  invoice.supplier_invoice_ref.value_or("no ref"), receipt.label()),
       .branch_id = receipt.branch_id,
       .user_id = user.id,
       .source_type = "supplier_invoice"});
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text{};
  for (const auto& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// Also used to read a row back after it is written, so callers get the invoice as stored.
SupplierInvoice require_invoice(db::Session& db, std::int64_t invoice_id) {
  auto invoice = supplier_invoice_by_id(db, invoice_id);
  if (!invoice) throw ValueError(fmt::format("unknown invoice_id: {}", invoice_id));
  return *invoice;
}

}  // namespace

std::string SupplierInvoice::label() const { return invoice_number.value_or("#" + std::to_string(id)); }

// The balance is tested first, so an invoice with nothing due is paid even when nothing was ever
// paid on it.
std::string_view settled_status(Money balance_due, Money amount_paid) {
  if (balance_due <= 0) return INVOICE_PAID;
  return amount_paid > 0 ? INVOICE_PARTIAL : INVOICE_UNPAID;
}

SupplierInvoice record_supplier_invoice(db::Session& db, std::int64_t grn_id,
                                        const std::optional<std::string>& supplier_ref,
                                        const SupplierInvoiceInput& amounts, const User& user) {
  const auto receipt = receipt_by_id(db, grn_id);
  if (!receipt) throw ValueError(fmt::format("unknown grn_id: {}", grn_id));
  require_lines_in_range(amounts);
  // Normalised before the duplicate check, so the text compared is the text stored.
  const auto ref = supplier_ref ? text_or_null(*supplier_ref) : std::nullopt;
  require_reference_unbilled(db, receipt->supplier_id, ref);

  const auto measured = measure_variances(db, *receipt, amounts.lines);
  const auto expected_vat = expected_vat_of(db, receipt->business_id, measured);
  // The VAT the supplier billed wins over the expected one, and the gap is only noted: 200 billed
  // against 180 expected stores a tax variance of 20.
  const auto vat = amounts.vat_amount.value_or(expected_vat);
  const auto withheld = withholding_tax(db, *receipt, measured.subtotal);
  const auto total = checked_add(measured.subtotal, vat);
  // Held at zero or above, so withholding can't leave a negative balance due.
  const auto balance = std::max<Money>(checked_sub(total, withheld), 0);
  // Only the reasons from measure_variances dispute a bill: goods never received or billed beyond
  // the receipt. A price or VAT difference alone does not.
  const auto disputed = !measured.reasons.empty();
  const auto date = amounts.invoice_date.value_or(accounting::computer_today());

  const auto number = next_number(db, "supplier_invoice", receipt->branch_id);
  const auto now = format_utc(utc_now());
  db.execute(
      "INSERT INTO supplier_invoices (business_id, invoice_number, supplier_invoice_ref, supplier_id, grn_id, "
      "subtotal, vat_amount, withholding_tax, total, amount_paid, balance_due, invoice_date, due_date, status, "
      "price_variance, quantity_variance, tax_variance, dispute_reason, disputed_at, created_by, updated_by, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      receipt->business_id, number, ref, receipt->supplier_id, receipt->id, measured.subtotal, vat, withheld, total,
      balance, format_date(date),
      amounts.due_date ? std::optional(format_date(*amounts.due_date)) : std::nullopt,
      disputed ? INVOICE_DISPUTED : settled_status(balance, 0), measured.price, measured.quantity,
      checked_sub(vat, expected_vat), disputed ? std::optional(joined(measured.reasons, "; ")) : std::nullopt,
      disputed ? std::optional(now) : std::nullopt, user.id, user.id, now, now);
  // Must be read before the lines are inserted, because each of those inserts changes the last row
  // id.
  const auto invoice_id = db.last_insert_rowid();
  for (std::size_t i = 0; i < amounts.lines.size(); ++i) {
    const auto& line = amounts.lines[i];
    db.execute("INSERT INTO supplier_invoice_items (invoice_id, product_id, quantity, unit_cost, line_total) "
               "VALUES (?, ?, ?, ?, ?)",
               invoice_id, line.product_id, quantity_text(line.quantity), line.unit_cost, measured.line_totals[i]);
  }
  const auto invoice = require_invoice(db, invoice_id);
  post_invoice(db, invoice, *receipt, date, user);
  return invoice;
}

SupplierInvoice resolve_dispute(db::Session& db, std::int64_t invoice_id, const std::string& note, const User& user) {
  _require_permission(db, user, "purchasing.approve");
  const auto invoice = require_invoice(db, invoice_id);
  // Settling works once: afterwards the status is no longer disputed, and a second call is refused
  // here.
  if (invoice.status != INVOICE_DISPUTED) {
    throw ValueError(fmt::format("invoice {} is {}, not disputed", invoice.label(), invoice.status));
  }
  const auto settled = trimmed(note);
  if (settled.empty()) throw ValueError("resolving a dispute needs a note saying how it was settled");
  // The note is appended so that the original reasons stay readable. Without an earlier reason the
  // text would begin with the separator, which the trim on the next line removes, leaving
  // "resolved: " and the note.
  const auto noted = invoice.dispute_reason.value_or("") + " | resolved: " + settled;
  const auto reason = std::string(trim(noted, " |"));
  const auto now = format_utc(utc_now());
  // The status follows from the stored amounts, so an invoice with a balance and no payments
  // becomes unpaid. disputed_at is left as it was, keeping both dates on the row.
  db.execute("UPDATE supplier_invoices SET status = ?, resolved_at = ?, dispute_reason = ?, updated_by = ?, "
             "updated_at = ? WHERE id = ?",
             settled_status(invoice.balance_due, invoice.amount_paid), now, reason, user.id, now,
             invoice.id);
  return require_invoice(db, invoice.id);
}

std::optional<SupplierInvoice> supplier_invoice_by_id(db::Session& db, std::int64_t invoice_id) {
  return db::first_of(invoices_where(db, "WHERE id = ?", invoice_id));
}

// An invoice of another business gives nothing, just like an unknown id.
std::optional<SupplierInvoice> find_supplier_invoice(db::Session& db, std::int64_t business_id,
                                                     std::int64_t invoice_id) {
  return db::first_of(db::rows_of<SupplierInvoice>(db, invoice_from_row,
                                                   std::string(kInvoiceColumns) + "WHERE id = ? AND business_id = ?",
                                                   invoice_id, business_id));
}

std::vector<SupplierInvoice> receipt_invoices(db::Session& db, std::int64_t grn_id) {
  return invoices_where(db, "WHERE grn_id = ? ORDER BY id", grn_id);
}

// An invoice knows its receipt but not its order, so the order is reached through its receipts.
std::vector<SupplierInvoice> order_invoices(db::Session& db, std::int64_t po_id) {
  return invoices_where(db, "WHERE grn_id IN (SELECT id FROM goods_received_notes WHERE po_id = ?) ORDER BY id",
                        po_id);
}

std::vector<SupplierInvoiceItem> invoice_items(db::Session& db, std::int64_t invoice_id) {
  return db::rows_of<SupplierInvoiceItem>(
      db,
      [](const db::Query& row) {
        return SupplierInvoiceItem{.id = row.int64(0),
                                   .invoice_id = row.int64(1),
                                   .product_id = row.int64(2),
                                   .quantity = stored_decimal(row.text(3)),
                                   .unit_cost = row.int64(4),
                                   .line_total = row.int64(5)};
      },
      "SELECT id, invoice_id, product_id, quantity, unit_cost, line_total FROM supplier_invoice_items "
      "WHERE invoice_id = ? ORDER BY id",
      invoice_id);
}

// Filters on the balance and not on the status, so disputed invoices are returned too. "due_date
// IS NULL" sorts as 0 or 1 and puts undated invoices last; the id settles ties, which keeps the
// order stable.
std::vector<SupplierInvoice> outstanding_invoices(db::Session& db, std::int64_t business_id,
                                                  std::int64_t supplier_id) {
  return db::rows_of<SupplierInvoice>(db, invoice_from_row,
                                      std::string(kInvoiceColumns) +
                                          "WHERE business_id = ? AND supplier_id = ? AND balance_due > 0 "
                                          "ORDER BY due_date IS NULL, due_date, invoice_date, id",
                                      business_id, supplier_id);
}

}  // namespace tavrio::purchasing
