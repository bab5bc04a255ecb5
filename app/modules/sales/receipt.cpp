/*
 * Lays a stored invoice out as lines of fixed-width text and sends them to the receipt printer.
 * build_receipt_lines settles the column count once and hands it to small helpers, which return
 * the header, item, totals and payment blocks that it joins with rules between them. Stored text
 * such as names, addresses and labels goes through printable_text before it is wrapped or centred,
 * so widths are measured on what is printed. print_invoice_receipt does its reading on a session
 * that ends before the printer is called.
 */
#include "app/modules/sales/receipt.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "app/base/clock.hpp"
#include "app/base/money.hpp"
#include "app/base/number_text.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/organisation/branches.hpp"
#include "app/core/organisation/business_profile.hpp"
#include "app/core/organisation/business_settings.hpp"
#include "app/db/session.hpp"
#include "app/integrations/printing/layout.hpp"

namespace tavrio::sales {

namespace {

using printing::centred;
using printing::centred_lines;
using printing::label_and_value;
using printing::printable_text;
using printing::rule;
using Lines = std::vector<std::string>;

// A business setting read as a whole number, or nothing.
std::optional<long long> whole_setting(db::Session& db, std::int64_t business_id, std::string_view key) {
  // Blanks around the stored value are dropped first, so a setting saved as " 80 " still reads as
  // 80.
  const auto value = parse_int64(trim(_get_setting(db, business_id, key)));
  if (!value) return std::nullopt;
  return *value;
}

// Picks the paper width in the order argument, business setting, application setting, and turns it
// into columns. Zero counts as not given and goes straight to the application setting: an argument
// of 0 does not fall back to the business's own width.
int receipt_columns(db::Session& db, std::int64_t business_id, std::optional<int> width_mm) {
  auto width = width_mm ? std::optional<long long>(*width_mm) : whole_setting(db, business_id, "sales.receipt_paper_width_mm");
  if (!width || *width == 0) width = settings().PRINTER_PAPER_WIDTH_MM;
  // The setting is read as a long long. A value that does not fit an int is replaced by 0 instead
  // of being cut down to some unrelated width.
  return printing::columns_for_width(std::in_range<int>(*width) ? static_cast<int>(*width) : 0);
}

void append(Lines& lines, Lines more) { std::ranges::move(more, std::back_inserter(lines)); }

std::optional<std::string> filled(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

// The text when there is some, else the fallback when there is some.
std::optional<std::string> filled_or(const std::optional<std::string>& text,
                                     const std::optional<std::string>& fallback) {
  return filled(text) ? text : filled(fallback);
}

// The address may wrap over several lines, while the name, phone and TIN take one line each.
// Testing for presence is enough here, because receipt_header has already turned empty texts into
// none.
Lines header_lines(const ReceiptHeader& header, int width) {
  Lines lines{centred(printable_text(header.name), width)};
  if (header.address) append(lines, centred_lines(printable_text(*header.address), width));
  if (header.phone) lines.push_back(centred(printable_text(*header.phone), width));
  if (header.tin) lines.push_back(centred(printable_text("TIN: " + *header.tin), width));
  return lines;
}

Lines item_lines(const SalesInvoiceItem& item, int width) {
  auto lines = printing::word_wrapped(printable_text(item.product_name_snapshot), width);
  const auto quantity_and_price = "  " + quantity_text(item.quantity) + " x " + format_money(item.unit_price);
  // The amount shown is the line without its VAT: a line total of 1180 with 180 of VAT prints
  // 1000.
  lines.push_back(label_and_value(quantity_and_price, format_money(item.line_total - item.vat_amount), width));
  return lines;
}

// Prints the figures stored on the invoice and recalculates none of them. The discount is stored
// as a positive amount and gets its minus sign here, and is left out when zero. The VAT line
// depends on the business being registered, so it appears even when the amount is zero.
Lines totals_lines(const SalesInvoice& invoice, bool vat_registered, int width) {
  Lines lines{label_and_value("Subtotal", format_money(invoice.subtotal), width)};
  if (invoice.discount_amount != 0) {
    lines.push_back(label_and_value("Discount", "-" + format_money(invoice.discount_amount), width));
  }
  if (vat_registered) lines.push_back(label_and_value("VAT", format_money(invoice.vat_amount), width));
  lines.push_back(label_and_value("TOTAL", format_money(invoice.total), width));
  return lines;
}

Lines payment_lines(db::Session& db, const SalesInvoice& invoice, int width) {
  Lines lines;
  for (const auto& payment : receipt_payments(db, invoice)) {
    lines.push_back(label_and_value(printable_text(payment.method_label), format_money(payment.amount), width));
  }
  // Both lines depend on change having been given, so a payment of the exact amount shows neither.
  if (const auto tender = receipt_tender(invoice)) {
    lines.push_back(label_and_value("Tendered", format_money(tender->tendered), width));
    lines.push_back(label_and_value("Change", format_money(tender->change), width));
  }
  if (invoice.balance_due > 0) lines.push_back(label_and_value("Balance due", format_money(invoice.balance_due), width));
  return lines;
}

// Gives nothing when the invoice has no user or the user cannot be loaded, and the receipt then
// has no cashier line. Trimming removes the joining space when one of the two names is empty.
std::optional<std::string> cashier_name(db::Session& db, const SalesInvoice& invoice) {
  if (!invoice.user_id) return std::nullopt;
  const auto user = load_user(db, *invoice.user_id);
  if (!user) return std::nullopt;
  return trimmed(user->first_name + " " + user->last_name);
}

}  // namespace

std::optional<ReceiptHeader> receipt_header(db::Session& db, const SalesInvoice& invoice) {
  const auto business = load_business_profile(db, invoice.business_id);
  if (!business) return std::nullopt;
  const auto branch = invoice.branch_id ? find_business_branch(db, invoice.business_id, *invoice.branch_id)
                                        : std::nullopt;
  return ReceiptHeader{
      .name = trading_or_business_name(*business),
      .address = filled_or(branch ? branch->address : std::nullopt, business->address),
      .phone = filled_or(branch ? branch->phone : std::nullopt, business->phone),
      .tin = business->vat_registered ? filled(business->tin_number) : std::nullopt,
      .vat_registered = business->vat_registered};
}

std::vector<ReceiptPayment> receipt_payments(db::Session& db, const SalesInvoice& invoice) {
  std::vector<ReceiptPayment> payments;
  for (const auto& payment : invoice_payments(db, invoice.id)) {
    if (payment.voided_at) continue;
    payments.push_back({.method_label = std::string(payment_method_label(payment.payment_method)),
                        .amount = payment.amount});
  }
  return payments;
}

// change_given decides whether there is anything to show; the tendered amount is taken from the
// invoice as it stands.
std::optional<ReceiptTender> receipt_tender(const SalesInvoice& invoice) {
  const auto change = change_given(invoice);
  if (change == 0) return std::nullopt;
  return ReceiptTender{.tendered = invoice.amount_tendered.value_or(0), .change = change};
}

std::vector<std::string> build_receipt_lines(db::Session& db, const SalesInvoice& invoice, std::optional<int> width_mm) {
  const auto width = receipt_columns(db, invoice.business_id, width_mm);
  const auto header = receipt_header(db, invoice);
  // When the business is not found the receipt is still built, without a header and without a VAT
  // line.
  const bool vat_registered = header && header->vat_registered;

  Lines lines;
  if (header) append(lines, header_lines(*header, width));
  lines.push_back(rule(width));
  lines.push_back(printable_text("Invoice: " + invoice.invoice_number.value_or("")));
  lines.push_back("Date: " + format_date(invoice.sale_date));
  if (const auto cashier = cashier_name(db, invoice)) lines.push_back(printable_text("Cashier: " + *cashier));
  lines.push_back(rule(width));
  for (const auto& item : invoice_items(db, invoice.id)) append(lines, item_lines(item, width));
  lines.push_back(rule(width));
  append(lines, totals_lines(invoice, vat_registered, width));
  lines.push_back(rule(width));
  append(lines, payment_lines(db, invoice, width));
  // The rule belongs to this optional block, as it does for the footer below, so an absent block
  // leaves no stray rule behind.
  if (invoice.fiscal_number && !invoice.fiscal_number->empty()) {
    lines.push_back(rule(width));
    lines.push_back(printable_text("Fiscal no: " + *invoice.fiscal_number));
  }
  const auto footer = _get_setting(db, invoice.business_id, "sales.receipt_footer");
  if (!footer.empty()) {
    lines.push_back(rule(width));
    append(lines, centred_lines(printable_text(footer), width));
  }
  return lines;
}

int receipt_copies(db::Session& db, std::int64_t business_id) {
  const auto copies = whole_setting(db, business_id, "sales.receipt_copies").value_or(1);
  // Clamping happens on the long long, before the cast, so a huge setting becomes the maximum
  // instead of wrapping. A setting of 0 or -3 gives 1.
  return static_cast<int>(std::clamp<long long>(copies, 1, printing::MAX_RECEIPT_COPIES));
}

void print_invoice_receipt(printing::ReceiptPrinter& printer, db::Engine& engine, const SalesInvoice& invoice) {
  // The lambda's scope ends the session and its read transaction before printing starts, so a slow
  // printer does not hold them open. Lines, payments and settings are read here, but the totals
  // come from the invoice object passed in, which must therefore match what was committed.
  const auto receipt = [&] {
    db::Session own(engine);
    own.begin(db::TxMode::Read);
    return printing::Receipt{.lines = build_receipt_lines(own, invoice), .copies = receipt_copies(own, invoice.business_id)};
  }();
  printer.print_receipt(receipt);
}

}  // namespace tavrio::sales
