/*
 * Builds a workbook with libxlsxwriter in a scratch folder and returns the file's bytes.
 * write_workbook opens the book, lends it to the caller's function to add sheets, formats and
 * cells, then closes it and reads the file back. Sheet, Format and Workbook are thin handles on
 * objects the book owns, so none may be used once that function has returned. Library errors and
 * null results become XlsxError.
 */
#include "app/core/output/xlsx_writer.hpp"

#include <xlsxwriter.h>

#include <fmt/format.h>

#include "app/base/files.hpp"
#include "app/base/text.hpp"

namespace tavrio::xlsx {

namespace {

void check(lxw_error result, std::string_view what) {
  if (result != LXW_NO_ERROR) throw XlsxError(fmt::format("{}: {}", what, lxw_strerror(result)));
}

std::uint8_t vertical_alignment(Vertical vertical) {
  switch (vertical) {
    case Vertical::Top:
      return LXW_ALIGN_VERTICAL_TOP;
    case Vertical::Centre:
      return LXW_ALIGN_VERTICAL_CENTER;
    case Vertical::Bottom:
      break;
  }
  // Bottom leaves the switch to end here, so a value outside the enum also gets an alignment.
  return LXW_ALIGN_VERTICAL_BOTTOM;
}

// Frees a book that was never closed, as when filling it throws.
struct WorkbookFree {
  void operator()(lxw_workbook* book) const { lxw_workbook_free(book); }
};

constexpr std::string_view kFileName = "workbook.xlsx";

}  // namespace

void Sheet::column_widths(std::initializer_list<double> widths) {
  lxw_col_t column = 0;
  for (const double width : widths) {
    check(worksheet_set_column(sheet_, column, column, width, nullptr), "cannot set a column width");
    ++column;
  }
}

// Column 0 means no column is frozen; rows = 1 keeps a heading row in view.
void Sheet::freeze_rows(std::uint32_t rows) { worksheet_freeze_panes(sheet_, rows, 0); }

void Sheet::text(std::uint32_t row, std::uint16_t column, std::string_view value, Format format) {
  // The library wants null-terminated text, which a string_view does not promise, hence the copy.
  const std::string cell(utf8_prefix(value, MAX_TEXT_CHARACTERS));
  check(worksheet_write_string(sheet_, row, column, cell.c_str(), format.format_), "cannot write a text cell");
}

void Sheet::number(std::uint32_t row, std::uint16_t column, std::int64_t value, Format format) {
  // Spreadsheet numbers are doubles, so whole numbers are exact up to 2^53.
  check(worksheet_write_number(sheet_, row, column, static_cast<double>(value), format.format_),
        "cannot write a number cell");
}

void Sheet::date(std::uint32_t row, std::uint16_t column, std::chrono::year_month_day day, Format format) {
  lxw_datetime when{.year = static_cast<int>(day.year()),
                    .month = static_cast<int>(static_cast<unsigned>(day.month())),
                    .day = static_cast<int>(static_cast<unsigned>(day.day())),
                    .hour = 0,
                    .min = 0,
                    .sec = 0.0};
  check(worksheet_write_datetime(sheet_, row, column, &when, format.format_), "cannot write a date cell");
}

Sheet Workbook::add_sheet(std::string_view name) {
  const std::string title(name);
  // Checked before adding, because a failed add gives just a null pointer and no reason.
  check(workbook_validate_sheet_name(book_, title.c_str()), "cannot name a sheet");
  auto* const sheet = workbook_add_worksheet(book_, title.c_str());
  if (sheet == nullptr) throw XlsxError(fmt::format("cannot add the sheet {}", title));
  return Sheet(sheet);
}

Format Workbook::add_format(const CellFormat& look) {
  auto* const format = workbook_add_format(book_);
  if (format == nullptr) throw XlsxError("cannot add a cell format");
  // Only what differs from the plain look is set, so a default CellFormat leaves the library's
  // defaults in place.
  if (look.bold) format_set_bold(format);
  if (look.font_size) format_set_font_size(format, *look.font_size);
  if (look.font_colour) format_set_font_color(format, *look.font_colour);
  if (look.solid_fill) {
    format_set_pattern(format, LXW_PATTERN_SOLID);
    format_set_bg_color(format, *look.solid_fill);
  }
  if (!look.number_format.empty()) format_set_num_format(format, look.number_format.c_str());
  if (look.wrap) format_set_text_wrap(format);
  if (look.vertical != Vertical::Bottom) format_set_align(format, vertical_alignment(look.vertical));
  if (look.thin_top_border) format_set_top(format, LXW_BORDER_THIN);
  return Format(format);
}

std::string write_workbook(const std::filesystem::path& scratch_parent, const std::function<void(Workbook&)>& fill) {
  // Declared first and so destroyed last: the folder outlives the book that writes into it, also
  // when `fill` throws.
  const ScratchFolder folder(scratch_parent);
  const auto file = folder.path() / kFileName;
  // The option takes a pointer to mutable characters, so this is a non-const string that lives
  // through the call.
  auto scratch = folder.path().string();
  // Constant memory: each row goes to the folder as the next one begins, so a long sheet costs no memory.
  lxw_workbook_options options{.constant_memory = LXW_TRUE, .tmpdir = scratch.data(), .use_zip64 = LXW_FALSE};
  std::unique_ptr<lxw_workbook, WorkbookFree> book(workbook_new_opt(file.c_str(), &options));
  if (!book) throw XlsxError("cannot start a workbook");
  Workbook workbook(book.get());
  fill(workbook);
  // Closing writes the file and frees the workbook, whether it succeeds or not.
  check(workbook_close(book.release()), "cannot write the workbook");
  // Must follow the close, which writes the file, and come before the folder goes at the end of
  // the function.
  auto bytes = read_text_file(file);
  if (!bytes) throw XlsxError("the workbook was not written");
  return std::move(*bytes);
}

}  // namespace tavrio::xlsx
