/*
 * Builds one record of a day's trade from a few queries, then renders that record as print lines,
 * a PDF or JSON. daily_summary settles the date first, because both the sale-date window and the
 * UTC bounds of the takings come from it, and its helpers then fill the same DailySummary in
 * place. The renderers take only the finished record and no session, so the three forms show the
 * same figures. Amounts stay Money values until a renderer formats them, while quantities are
 * already text in the record.
 */
#include "app/modules/sales/daily_summary.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/core/output/pdf_document.hpp"
#include "app/core/reports/report_values.hpp"
#include "app/db/session.hpp"
#include "app/modules/sales/quantity_sums.hpp"
#include "app/modules/sales/takings.hpp"

namespace tavrio::sales {

namespace {

using nlohmann::ordered_json;

// The day's counted lines per product name; ?5 the number of products.
std::string top_products_sql(const SaleWindow& day) {
  // Grouping is by the name stored on the invoice line, so a product sold under two names in one
  // day gets two rows, and two products sold under one name share a row. Quantities are summed as
  // thousandths: lines of 1.250 and 0.500 give 1750. The name as second sort key settles equal
  // amounts, so the cut made by LIMIT does not vary between runs.
  return fmt::format("SELECT l.product_name_snapshot, SUM({}), SUM(l.line_total) FROM sales_invoice_items l "
                     "JOIN sales_invoices i ON i.id = l.invoice_id WHERE {} GROUP BY l.product_name_snapshot "
                     "ORDER BY SUM(l.line_total) DESC, l.product_name_snapshot LIMIT ?5",
                     thousandths_sql("l.quantity"), sale_window_sql(day));
}

void add_invoices(db::Session& db, DailySummary& summary, const SaleWindow& day) {
  // An aggregate without GROUP BY gives exactly one row, even for a day without invoices, so
  // next() needs no check. SUM over no rows is NULL, which COALESCE turns into 0. The four values
  // are bound in the same order as in add_top_products, since both queries take their condition
  // from sale_window_sql.
  auto row = db.query("SELECT COUNT(*), COALESCE(SUM(i.total), 0), COALESCE(SUM(i.vat_amount), 0) "
                      "FROM sales_invoices i WHERE " + sale_window_sql(day),
                      day.business_id, bound_date(day.date_from), bound_date(day.date_to), day.branch_id);
  row.next();
  summary.invoice_count = row.int64(0);
  summary.total_sales = row.int64(1);
  summary.vat_collected = row.int64(2);
  summary.by_user = sales_by_seller(db, day);
}

// What happened within the day's bounds, whatever invoice it belongs to.
void add_takings(db::Session& db, DailySummary& summary, const SaleWindow& day) {
  // Reads summary.date, so the date must be set before this step. Invoices are chosen by sale date
  // but takings by the moment they happened: a payment made today on yesterday's invoice counts
  // here and not in total_sales.
  const auto [start, end] = day_bounds_utc(summary.date);
  auto takings = takings_between(
      db, {.business_id = day.business_id, .branch_id = day.branch_id, .from = start, .before = end});
  // Only by_method is moved out; the fields read after it are separate members and keep their
  // values.
  summary.by_payment_method = std::move(takings.by_method);
  summary.transaction_fees = takings.transaction_fees;
  summary.cash_received = takings.cash.received;
  summary.cash_refunded = takings.cash.refunded;
  summary.owner_drawings = takings.cash.drawings;
  summary.cash_expected_in_till = takings.cash.expected();
  summary.returns_count = takings.returns_count;
  summary.returns_amount = takings.returns_amount;
  summary.voids_count = takings.voids_count;
  summary.voids_amount = takings.voids_amount;
}

void add_top_products(db::Session& db, DailySummary& summary, const SaleWindow& day) {
  // The limit is the fifth value, after the four of the window, and is cast because
  // TOP_PRODUCT_COUNT is a std::size_t.
  auto row = db.query(top_products_sql(day), day.business_id, bound_date(day.date_from), bound_date(day.date_to),
                      day.branch_id, static_cast<std::int64_t>(TOP_PRODUCT_COUNT));
  while (row.next()) {
    // The summed thousandths become decimal text here, 2500 giving 2.500. Rows are appended as
    // they arrive, which keeps the largest amount first.
    summary.top_products.push_back({.product_name = row.text(0),
                                    .quantity = quantity_text(quantity_of_thousandths(row.int64(1))),
                                    .amount = row.int64(2)});
  }
}

// The PDF's sections: a bold heading, then label and value rows.
class SummaryPdf {
 public:
  // Holds a reference, so the document must outlive this helper. The caller may still use the
  // document directly between rows, as the cash section does to change the font.
  explicit SummaryPdf(PdfDocument& pdf) : pdf_(pdf) {}

  // Leaves the regular font set for the rows. A font the caller changes within a section therefore
  // lasts only until the next heading.
  void section(std::string_view heading) {
    pdf_.set_font(PdfFont::Bold, 12);
    pdf_.text_line(heading, 8);
    pdf_.set_font(PdfFont::Regular, 11);
  }
  void row(std::string_view label, std::string_view value) {
    pdf_.cell(kLabelWidth, kRowHeight, label, PdfAlign::Left, PdfBorder::None);
    // The value takes whatever width the label leaves and is aligned right, so the figures of all
    // sections end at the same edge.
    pdf_.cell(pdf_.content_width() - kLabelWidth, kRowHeight, value, PdfAlign::Right, PdfBorder::None);
    pdf_.end_row(kRowHeight);
  }
  void end_section() { pdf_.gap(3); }

 private:
  static constexpr double kLabelWidth = 120;
  static constexpr double kRowHeight = 6;
  PdfDocument& pdf_;
};

// For amounts that are stored unsigned but reduce the till, so the cash section of the PDF reads
// as a sum. The record and the other two forms keep them without the sign.
std::string minus(Money amount) { return "-" + format_money(amount); }

}  // namespace

DailySummary daily_summary(db::Session& db, std::int64_t business_id, std::optional<Date> day,
                           std::optional<std::int64_t> branch_id) {
  // The current day is read once and kept in the record, so all the queries cover the same day
  // even if midnight passes while they run.
  DailySummary summary{.date = day.value_or(local_today())};
  const SaleWindow sales_of_day{
      .business_id = business_id, .date_from = summary.date, .date_to = summary.date, .branch_id = branch_id};
  add_invoices(db, summary, sales_of_day);
  add_takings(db, summary, sales_of_day);
  // The ranking joins to the same invoices that were just counted, so a count of 0 leaves nothing
  // to rank and the query is skipped. The takings are read in any case, as a return or a void can
  // fall on a day without sales.
  if (summary.invoice_count > 0) add_top_products(db, summary, sales_of_day);
  return summary;
}

std::vector<std::string> summary_print_lines(const DailySummary& summary) {
  // Empty strings are blank lines on the paper. The headings for payment methods and users are
  // printed even when their lists are empty.
  std::vector<std::string> lines = {
      "Date: " + format_date(summary.date), fmt::format("Invoices: {}", summary.invoice_count),
      "Total sales: " + format_money(summary.total_sales), "VAT collected: " + format_money(summary.vat_collected),
      "", "By payment method:"};
  for (const auto& method : summary.by_payment_method) {
    lines.push_back(fmt::format("  {}: {} ({})", method.label, format_money(method.amount), method.count));
  }
  lines.insert(lines.end(), {"", "By user:"});
  for (const auto& user : summary.by_user) {
    lines.push_back(fmt::format("  {}: {} ({})", user.user_name, format_money(user.amount), user.count));
  }
  lines.insert(lines.end(),
               {"", fmt::format("Returns: {} ({})", format_money(summary.returns_amount), summary.returns_count),
                fmt::format("Voids: {} ({})", format_money(summary.voids_amount), summary.voids_count), "",
                "Cash received: " + format_money(summary.cash_received),
                "Cash refunded: " + format_money(summary.cash_refunded),
                "Owner's drawings: " + format_money(summary.owner_drawings),
                "Transaction fees: " + format_money(summary.transaction_fees),
                "CASH EXPECTED IN TILL: " + format_money(summary.cash_expected_in_till)});
  if (!summary.top_products.empty()) {
    lines.insert(lines.end(), {"", "Top products:"});
    for (const auto& product : summary.top_products) {
      lines.push_back(
          fmt::format("  {}: {} = {}", product.product_name, product.quantity, format_money(product.amount)));
    }
  }
  return lines;
}

std::string summary_pdf_bytes(const DailySummary& summary, std::string_view business_name) {
  PdfDocument pdf;
  pdf.set_font(PdfFont::Bold, 16);
  pdf.text_line("Daily Sales Summary", 10);
  pdf.set_font(PdfFont::Regular, 11);
  pdf.text_line(fmt::format("{} - {}", business_name, format_date(summary.date)), 7);
  pdf.gap(4);

  SummaryPdf sections(pdf);
  sections.section("Overview");
  sections.row("Invoices", std::to_string(summary.invoice_count));
  sections.row("Total sales", format_money(summary.total_sales));
  sections.row("VAT collected", format_money(summary.vat_collected));
  sections.end_section();

  sections.section("By payment method");
  for (const auto& method : summary.by_payment_method) {
    sections.row(fmt::format("{} ({})", method.label, method.count), format_money(method.amount));
  }
  sections.end_section();

  sections.section("By user");
  for (const auto& user : summary.by_user) {
    sections.row(fmt::format("{} ({})", user.user_name, user.count), format_money(user.amount));
  }
  sections.end_section();

  sections.section("Returns and voids");
  sections.row(fmt::format("Returns ({})", summary.returns_count), format_money(summary.returns_amount));
  sections.row(fmt::format("Voids ({})", summary.voids_count), format_money(summary.voids_amount));
  sections.end_section();

  sections.section("Cash expected in till");
  sections.row("Cash received", format_money(summary.cash_received));
  sections.row("Cash refunded", minus(summary.cash_refunded));
  sections.row("Owner's drawings", minus(summary.owner_drawings));
  // Set after the deductions and before the total, so that only the total's row is bold.
  pdf.set_font(PdfFont::Bold, 11);
  sections.row("Cash expected in till", format_money(summary.cash_expected_in_till));
  sections.end_section();

  if (!summary.top_products.empty()) {
    sections.section("Top products");
    for (const auto& product : summary.top_products) {
      sections.row(fmt::format("{} (qty {})", product.product_name, product.quantity), format_money(product.amount));
    }
    sections.end_section();
  }
  return pdf.bytes();
}

ReportResult summary_json(const DailySummary& summary) {
  // Amounts go out as plain Money values for the reader to calculate with or format, while the
  // date and the product quantities are text.
  return {{"date", format_date(summary.date)},
          {"total_sales", summary.total_sales},
          {"invoice_count", summary.invoice_count},
          {"vat_collected", summary.vat_collected},
          {"by_payment_method", list_json(summary.by_payment_method,
                                          [](const PaymentMethodTotal& method) {
                                            return ordered_json{{"method", method.method},
                                                                {"label", method.label},
                                                                {"amount", method.amount},
                                                                {"count", method.count}};
                                          })},
          {"by_user", list_json(summary.by_user,
                                [](const UserTotal& user) {
                                  // A total may have no user id, so the id passes through
                                  // optional_json while the name is given as it stands.
                                  return ordered_json{{"user_id", optional_json(user.user_id)},
                                                      {"user_name", user.user_name},
                                                      {"amount", user.amount},
                                                      {"count", user.count}};
                                })},
          {"cash_received", summary.cash_received},
          {"cash_refunded", summary.cash_refunded},
          {"owner_drawings", summary.owner_drawings},
          {"transaction_fees", summary.transaction_fees},
          {"cash_expected_in_till", summary.cash_expected_in_till},
          {"returns_count", summary.returns_count},
          {"returns_amount", summary.returns_amount},
          {"voids_count", summary.voids_count},
          {"voids_amount", summary.voids_amount},
          {"top_products", list_json(summary.top_products, [](const ProductTotal& product) {
             return ordered_json{
                 {"product_name", product.product_name}, {"quantity", product.quantity}, {"amount", product.amount}};
           })}};
}

}  // namespace tavrio::sales
