#pragma once
// The shared layout layer of the PDFs we print: A4 portrait pages in millimetres in the standard Helvetica fonts,
// with a cursor that moves down the page, bordered cells laid out in rows, wrapped paragraphs and automatic page
// breaks. Text is given as UTF-8 and printed in Windows-1252 (a character the fonts cannot show prints as "?",
// control characters are dropped), so that nothing a person typed can garble or cut the page.
//
//   PdfDocument pdf;
//   pdf.set_font(PdfFont::Bold, 16);
//   pdf.text_line("Tavrio", 7);
//   pdf.cell(85, 7, "Description", PdfAlign::Left);
//   pdf.end_row(7);
//   const auto bytes = pdf.bytes();
//
// A failure of the writer (libharu) is a std::runtime_error; no half-written file is ever answered.

#include <memory>
#include <string>
#include <string_view>

namespace tavrio {

enum class PdfFont { Regular, Bold };
enum class PdfAlign { Left, Right };
enum class PdfBorder { Box, None };

struct PdfMargins {
  double left = 10;
  double top = 10;
  double right = 10;
  double bottom = 15;  // a page breaks this far above the bottom edge
};

class PdfDocument {
 public:
  explicit PdfDocument(PdfMargins margins = {});
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  void set_font(PdfFont font, double size);
  // Moves the cursor down.
  void gap(double height);
  // One line of text at the left margin, `height` high.
  void text_line(std::string_view text, double height);
  // A cell of the current row at the cursor, bordered unless told otherwise; the text is cut to the cell, never
  // wrapped.
  void cell(double width, double height, std::string_view text, PdfAlign align = PdfAlign::Left,
            PdfBorder border = PdfBorder::Box);
  // Ends the row: back to the left margin, `height` lower. A row that would not fit starts a new page first.
  void end_row(double height);
  // Starts a new page when a row of that height would not fit above the bottom margin.
  void keep_room_for(double height);
  // The text wrapped across the full width between the margins, `line_height` per line; a word wider than the
  // width is broken by characters.
  void paragraph(std::string_view text, double line_height);

  [[nodiscard]] double content_width() const;
  [[nodiscard]] int page_count() const;
  // The finished file.
  [[nodiscard]] std::string bytes();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// UTF-8 text as the standard fonts print it in Windows-1252: control characters dropped, a character the encoding
// lacks as "?", a malformed byte as "?".
[[nodiscard]] std::string to_windows_1252(std::string_view utf8);

}  // namespace tavrio
