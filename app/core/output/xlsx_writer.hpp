#pragma once
// The platform's XLSX writer (libxlsxwriter underneath, whose header stays in the .cpp). A workbook is written
// row by row into a private scratch folder, read back whole and the folder removed, so memory stays flat however
// long a sheet is and nothing is left on disk, whatever happens on the way. Every call of the library is checked:
// a failure is an XlsxError, never a cut or broken file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace tavrio::xlsx {

// The rows of one sheet, and the longest text one cell holds (in characters).
inline constexpr std::int64_t MAX_ROWS = 1'048'576;
inline constexpr std::size_t MAX_TEXT_CHARACTERS = 32'767;

class XlsxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Vertical { Bottom, Top, Centre };

// How a cell looks. Colours are 0xRRGGBB; the number format is the spreadsheet's own ("#,##0", "yyyy-mm-dd").
struct CellFormat {
  bool bold = false;
  std::optional<double> font_size{};
  std::optional<std::uint32_t> font_colour{};
  std::optional<std::uint32_t> solid_fill{};
  std::string number_format{};
  bool wrap = false;
  Vertical vertical = Vertical::Bottom;
  bool thin_top_border = false;
};

// A format registered with its workbook; the default one is the plain cell.
class Format {
 public:
  Format() = default;

 private:
  friend class Sheet;
  friend class Workbook;
  explicit Format(lxw_format* format) : format_(format) {}
  lxw_format* format_ = nullptr;
};

// One sheet. Rows are written in order (a row once left cannot be written again); rows and columns count from 0.
class Sheet {
 public:
  // Column widths from column A on, in the spreadsheet's character units.
  void column_widths(std::initializer_list<double> widths);
  // Freezes the panes below the first `rows` rows, at column A.
  void freeze_rows(std::uint32_t rows);

  // Always a text cell, never a formula, whatever it begins with; text longer than MAX_TEXT_CHARACTERS is cut.
  void text(std::uint32_t row, std::uint16_t column, std::string_view value, Format format = {});
  void number(std::uint32_t row, std::uint16_t column, std::int64_t value, Format format = {});
  void date(std::uint32_t row, std::uint16_t column, std::chrono::year_month_day day, Format format = {});

 private:
  friend class Workbook;
  explicit Sheet(lxw_worksheet* sheet) : sheet_(sheet) {}
  lxw_worksheet* sheet_;
};

class Workbook {
 public:
  // Sheets come in the order they are added.
  [[nodiscard]] Sheet add_sheet(std::string_view name);
  [[nodiscard]] Format add_format(const CellFormat& look);

 private:
  friend std::string write_workbook(const std::filesystem::path&, const std::function<void(Workbook&)>&);
  explicit Workbook(lxw_workbook* book) : book_(book) {}
  lxw_workbook* book_;
};

// Writes a workbook through `fill` in a fresh private folder below `scratch_parent` and answers the file's bytes.
// The folder is removed afterwards, also when `fill` or the library throws.
[[nodiscard]] std::string write_workbook(const std::filesystem::path& scratch_parent,
                                         const std::function<void(Workbook&)>& fill);

}  // namespace tavrio::xlsx
