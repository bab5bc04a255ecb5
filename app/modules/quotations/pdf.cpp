/*
 * Draws one quotation as a PDF from top to bottom: heading, column titles, one row per item, the
 * total and any terms. The helpers all write to the same PdfDocument, whose font and position
 * carry over from call to call, so the order of the calls is the layout.
 */
#include "app/modules/quotations/pdf.hpp"

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/base/money.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/output/pdf_document.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/quotations/services.hpp"

namespace tavrio::quotations {

namespace {

// The four column widths add up to 180. The head, the item rows and the total row all use them, so
// changing one moves the column everywhere.
constexpr double kLine = 6;
constexpr double kRow = 7;
constexpr double kTotalRow = 8;
constexpr double kDescriptionWidth = 85;
constexpr double kQuantityWidth = 20;
constexpr double kPriceWidth = 35;
constexpr double kTotalWidth = 40;

// Searches by id in all businesses; pdf_download calls own_quotation first for that reason.
std::optional<Quotation> any_quotation(db::Session& db, std::int64_t quotation_id) {
  return db::first_of(db::rows_of<Quotation>(
      db, quotation_from_row, fmt::format("SELECT {} FROM quotations q WHERE q.id = ?", QUOTATION_COLUMNS),
      quotation_id));
}

void header(PdfDocument& pdf, const Quotation& quotation) {
  pdf.set_font(PdfFont::Bold, 16);
  pdf.text_line(settings().APP_NAME, kLine + 2);
  pdf.gap(6);
  pdf.set_font(PdfFont::Bold, 18);
  pdf.text_line("QUOTATION", kLine + 2);
  pdf.set_font(PdfFont::Regular, 10);
  pdf.text_line("Number: " + quotation.quotation_number, kLine);
  pdf.text_line("Date: " + quotation.date, kLine);
  if (quotation.valid_until) pdf.text_line("Valid until: " + *quotation.valid_until, kLine);
  pdf.gap(4);
}

void table_head(PdfDocument& pdf) {
  pdf.set_font(PdfFont::Bold, 9);
  pdf.cell(kDescriptionWidth, kRow, "Description");
  pdf.cell(kQuantityWidth, kRow, "Qty");
  pdf.cell(kPriceWidth, kRow, "Unit price");
  pdf.cell(kTotalWidth, kRow, "Total");
  pdf.end_row(kRow);
}

void line_row(PdfDocument& pdf, const QuotationItem& item) {
  // The cut keeps a long description within its single row of fixed height.
  pdf.cell(kDescriptionWidth, kRow, utf8_prefix(item.description, PDF_DESCRIPTION_CHARACTERS));
  // Four decimals are always printed, so 2.5 appears as 2.5000.
  pdf.cell(kQuantityWidth, kRow, item.quantity.to_fixed(4), PdfAlign::Right);
  pdf.cell(kPriceWidth, kRow, format_money(item.unit_price), PdfAlign::Right);
  pdf.cell(kTotalWidth, kRow, format_money(item.line_total), PdfAlign::Right);
  pdf.end_row(kRow);
}

}  // namespace

std::string quotation_pdf(db::Session& db, std::int64_t quotation_id) {
  const auto quotation = any_quotation(db, quotation_id);
  if (!quotation) throw ValueError("quotation not found");
  PdfDocument pdf;
  header(pdf, *quotation);
  table_head(pdf);
  // line_row sets no font itself; without this the items would be printed in the bold of the table
  // head.
  pdf.set_font(PdfFont::Regular, 9);
  for (const auto& item : quotation_items(db, quotation->id)) line_row(pdf, item);
  pdf.set_font(PdfFont::Bold, 10);
  // The label spans the first three columns, 85 + 20 + 35 = 140, which puts the amount under the
  // "Total" column.
  pdf.cell(kDescriptionWidth + kQuantityWidth + kPriceWidth, kTotalRow, "Total (UGX)", PdfAlign::Right);
  // This is the total stored on the quotation, not a sum of the rows printed above.
  pdf.cell(kTotalWidth, kTotalRow, format_money(quotation->total), PdfAlign::Right);
  pdf.end_row(kTotalRow);
  if (quotation->terms_conditions) {
    pdf.gap(12);
    pdf.set_font(PdfFont::Bold, 10);
    pdf.text_line("Terms and conditions", kLine);
    pdf.set_font(PdfFont::Regular, 9);
    pdf.paragraph(*quotation->terms_conditions, 5);
  }
  return pdf.bytes();
}

}  // namespace tavrio::quotations
