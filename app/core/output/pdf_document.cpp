/*
 * Draws text and bordered cells onto A4 pages through libharu. Positions are kept as a cursor in
 * millimetres from the top left corner and turned into points from the bottom left, as PDF counts
 * them, when something is drawn. Text becomes one-byte Windows-1252 before it is measured, cut or
 * wrapped, so removing a byte removes a whole character. Drawing calls only record a libharu
 * failure in the shared state; it becomes an exception at the next check, when a page is added or
 * the file is fetched at the end.
 */
#include "app/core/output/pdf_document.hpp"

#include <hpdf.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tavrio {

namespace {

// A PDF point is 1/72 inch and an inch is 25.4 mm, so 10 mm is about 28.35 points.
constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kPageWidthMm = 210;
constexpr double kPageHeightMm = 297;
constexpr double kCellPaddingMm = 1;
constexpr double kBorderWidthPt = 0.2;
// Where a line's baseline sits below its vertical middle, as a share of the font size.
constexpr double kBaselineShare = 0.35;

double points(double mm) { return mm * kPointsPerMm; }

// The characters of Windows-1252's 0x80 to 0x9F row, by code point.
constexpr std::array<std::pair<char32_t, unsigned char>, 27> kHighRow{{
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86}, {0x2021, 0x87},
    {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91},
    {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98},
    {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
}};

// The next code point of the text from `at` (advanced past it); nothing for a malformed sequence (one byte taken).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  // `at` must be below the text's size. The lead byte gives the number of following bytes and the
  // top bits of the value: for E2 82 AC, 0x02 grows to 0x82 and then to 0x20AC, which the table
  // above maps to 0x80.
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  for (int i = 0; i < extra; ++i) {
    // The byte that breaks a sequence is not taken, so it is read again as a start: E2 82 41
    // becomes "?" followed by "A".
    if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  }
  return value;
}

std::optional<char> windows_1252_of(char32_t code_point) {
  // Nothing here means "drop", while nothing from next_code_point means "print ?". Dropping U+0000
  // also keeps the result free of embedded nulls, so passing it on as c_str() loses no text.
  const bool control = code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
  if (control) return std::nullopt;
  // Outside the 0x80 to 0x9F row the byte equals the code point, as with U+00E9 and 0xE9.
  if (code_point <= 0xFF) return static_cast<char>(code_point);
  for (const auto& [unicode, byte] : kHighRow) {
    if (unicode == code_point) return static_cast<char>(byte);
  }
  return '?';
}

// The first failure libharu reported; its handler records it and returns, never throwing through C frames.
struct WriterError {
  HPDF_STATUS error = HPDF_OK;
  HPDF_STATUS detail = HPDF_OK;
};

void HPDF_STDCALL record_error(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data) noexcept {
  auto* failure = static_cast<WriterError*>(user_data);
  // Later errors are often consequences of the first, so they must not overwrite it.
  if (failure->error == HPDF_OK) *failure = {error_no, detail_no};
}

}  // namespace

std::string to_windows_1252(std::string_view utf8) {
  std::string out;
  // Each output byte uses up at least one input byte, so this reservation is enough.
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto code_point = next_code_point(utf8, at);
    if (!code_point) {
      out += '?';
      continue;
    }
    if (const auto byte = windows_1252_of(*code_point)) out += *byte;
  }
  return out;
}

struct PdfDocument::State {
  PdfMargins margins;
  HPDF_Doc doc = nullptr;
  HPDF_Page page = nullptr;
  HPDF_Font regular = nullptr;
  HPDF_Font bold = nullptr;
  PdfFont font = PdfFont::Regular;
  double font_size = 10;
  double x = 0;  // mm from the left edge
  double y = 0;  // mm from the top edge
  int pages = 0;
  WriterError failure;

  // The record is never cleared, so after one failure every later check throws too. `what` names
  // the checkpoint reached, not always the failing call: an error while drawing a cell may surface
  // as "adding a page".
  void check(const char* what) const {
    if (failure.error != HPDF_OK) {
      throw std::runtime_error(fmt::format("PDF writer failed at {}: error {:#06x}, detail {}", what, failure.error,
                                           failure.detail));
    }
  }

  void apply_font() {
    HPDF_Page_SetFontAndSize(page, font == PdfFont::Bold ? bold : regular, static_cast<HPDF_REAL>(font_size));
  }

  void add_page() {
    page = HPDF_AddPage(doc);
    check("adding a page");
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
    HPDF_Page_SetLineWidth(page, static_cast<HPDF_REAL>(kBorderWidthPt));
    // libharu keeps the font per page, so a new page needs it set again before text is measured or
    // drawn.
    apply_font();
    ++pages;
    x = margins.left;
    y = margins.top;
  }

  // Measures in the font and size now set on the page, so the font has to be chosen before the
  // text is fitted or wrapped.
  [[nodiscard]] double text_width_mm(const std::string& encoded) const {
    return HPDF_Page_TextWidth(page, encoded.c_str()) / kPointsPerMm;
  }

  // Draws encoded text with its baseline centred in a band `height` high from the cursor's top.
  void draw_text(double left, double top, double height, const std::string& encoded) {
    if (encoded.empty()) return;
    // For a band at 10 mm, 7 mm high, at size 10: 10 + 3.5 + about 1.23 puts the baseline 14.73 mm
    // below the top edge, which is 282.27 mm above the bottom edge.
    const double baseline = top + height / 2 + kBaselineShare * font_size / kPointsPerMm;
    HPDF_Page_BeginText(page);
    HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(points(left)),
                      static_cast<HPDF_REAL>(points(kPageHeightMm - baseline)), encoded.c_str());
    HPDF_Page_EndText(page);
  }

  // The encoded text shortened until it fits the width.
  [[nodiscard]] std::string fitted(std::string encoded, double width) const {
    while (!encoded.empty() && text_width_mm(encoded) > width) encoded.pop_back();
    // Empty when not even the first character fits; draw_text then draws nothing.
    return encoded;
  }

  // The encoded words laid into lines no wider than the width; an over-long word is broken by characters, so each
  // line holds at least one character.
  [[nodiscard]] std::vector<std::string> wrapped(const std::string& encoded, double width) const {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < encoded.size()) {
      const auto end = encoded.find(' ', at);
      auto word = encoded.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? encoded.size() : end + 1;
      // Leading, trailing and repeated spaces give empty words, so they collapse, and a text of
      // spaces alone gives no line.
      if (word.empty()) continue;
      const auto candidate = line.empty() ? word : line + " " + word;
      if (text_width_mm(candidate) <= width) {
        line = candidate;
        continue;
      }
      // The word does not fit behind the current line, so that line is finished and emptied before
      // the word is placed.
      if (!line.empty()) lines.push_back(std::exchange(line, {}));
      while (text_width_mm(word) > width) {
        // Starting at one takes a character even if it alone is wider than the width. If four
        // characters fit, "abcdefghij" gives "abcd" and "efgh", and "ij" opens the next line,
        // where further words may join it.
        std::size_t take = 1;
        while (take < word.size() && text_width_mm(word.substr(0, take + 1)) <= width) ++take;
        lines.push_back(word.substr(0, take));
        word.erase(0, take);
      }
      line = word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
  }
};

PdfDocument::PdfDocument(PdfMargins margins) : state_(std::make_unique<State>()) {
  state_->margins = margins;
  // libharu keeps this address for its error handler; the state lives on the heap and stays there
  // as long as the document.
  state_->doc = HPDF_New(record_error, &state_->failure);
  if (state_->doc == nullptr) throw std::runtime_error("PDF writer could not start");
  HPDF_SetCompressionMode(state_->doc, HPDF_COMP_ALL);
  // This encoding is Windows-1252, matching the bytes to_windows_1252 makes. Margins and fonts
  // must be in place before the first page, which uses both.
  state_->regular = HPDF_GetFont(state_->doc, "Helvetica", "WinAnsiEncoding");
  state_->bold = HPDF_GetFont(state_->doc, "Helvetica-Bold", "WinAnsiEncoding");
  state_->check("loading the fonts");
  state_->add_page();
}

PdfDocument::~PdfDocument() {
  if (state_ && state_->doc != nullptr) HPDF_Free(state_->doc);
}

// The choice is remembered in the state, so it survives page breaks.
void PdfDocument::set_font(PdfFont font, double size) {
  state_->font = font;
  state_->font_size = size;
  state_->apply_font();
}

void PdfDocument::gap(double height) { state_->y += height; }

void PdfDocument::keep_room_for(double height) {
  // With the default bottom margin the limit is 282 mm: a 7 mm line at 275 stays, one at 276 moves
  // to a new page. A new page also resets x, so a break in mid-row would lose the column.
  if (state_->y + height > kPageHeightMm - state_->margins.bottom) state_->add_page();
}

void PdfDocument::text_line(std::string_view text, double height) {
  keep_room_for(height);
  const auto encoded = state_->fitted(to_windows_1252(text), content_width());
  state_->draw_text(state_->margins.left, state_->y, height, encoded);
  state_->y += height;
  state_->x = state_->margins.left;
}

void PdfDocument::cell(double width, double height, std::string_view text, PdfAlign align, PdfBorder border) {
  // Room is checked just at the row's start, which keeps its cells on one page, so the first
  // cell's height has to stand for the whole row. The exact comparison works because x is reset by
  // copying this same margin.
  if (state_->x == state_->margins.left) keep_room_for(height);
  if (border == PdfBorder::Box) {
    auto* page = state_->page;
    HPDF_Page_Rectangle(page, static_cast<HPDF_REAL>(points(state_->x)),
                        static_cast<HPDF_REAL>(points(kPageHeightMm - state_->y - height)),
                        static_cast<HPDF_REAL>(points(width)), static_cast<HPDF_REAL>(points(height)));
    // Stroking ends the path; libharu does not accept text while one is open.
    HPDF_Page_Stroke(page);
  }
  const auto encoded = state_->fitted(to_windows_1252(text), width - 2 * kCellPaddingMm);
  // A right-aligned text 15 mm wide in a 40 mm cell at x = 10 starts at 10 + 40 - 1 - 15 = 34 mm.
  const double left = align == PdfAlign::Right
                          ? state_->x + width - kCellPaddingMm - state_->text_width_mm(encoded)
                          : state_->x + kCellPaddingMm;
  state_->draw_text(left, state_->y, height, encoded);
  state_->x += width;
}

// Cells move only x, so without this call the next cell would continue the same row.
void PdfDocument::end_row(double height) {
  state_->x = state_->margins.left;
  state_->y += height;
}

void PdfDocument::paragraph(std::string_view text, double line_height) {
  std::size_t at = 0;
  // An `at` equal to the size is still a valid, empty last piece; size + 1 ends the loop. Empty
  // pieces wrap to no lines, so blank lines take no height.
  while (at <= text.size()) {
    const auto end = text.find('\n', at);
    const auto piece = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() + 1 : end + 1;
    // The split comes before the conversion, which would drop the newlines. Room is then checked
    // line by line, so a paragraph can run on to the next page.
    for (const auto& line : state_->wrapped(to_windows_1252(piece), content_width())) {
      keep_room_for(line_height);
      state_->draw_text(state_->margins.left, state_->y, line_height, line);
      state_->y += line_height;
    }
  }
  state_->x = state_->margins.left;
}

double PdfDocument::content_width() const {
  return kPageWidthMm - state_->margins.left - state_->margins.right;
}

int PdfDocument::page_count() const { return state_->pages; }

std::string PdfDocument::bytes() {
  // Failures recorded by earlier drawing calls stop here, before anything is saved.
  state_->check("drawing");
  HPDF_SaveToStream(state_->doc);
  state_->check("saving");
  std::string out(HPDF_GetStreamSize(state_->doc), '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes read, to which the
  // result is trimmed.
  auto size = static_cast<HPDF_UINT32>(out.size());
  HPDF_ReadFromStream(state_->doc, reinterpret_cast<HPDF_BYTE*>(out.data()), &size);
  out.resize(size);
  state_->check("reading the file");
  return out;
}

}  // namespace tavrio
