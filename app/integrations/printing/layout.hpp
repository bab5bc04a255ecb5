#pragma once
// The text layout of receipts and reports: plain lines of a fixed number of characters, built without any input
// or output so that a layout can be compared without a printer. Widths count characters, not bytes.
//
// Text from outside (names, the header, the footer, report lines) goes through `printable_text` before it is laid
// out, so that no control byte a name carries can reach the printer as a command.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrio::printing {

inline constexpr int NARROW_PAPER_MM = 58;
inline constexpr int NARROW_COLUMNS = 32;
inline constexpr int WIDE_COLUMNS = 48;

// Characters per line: 58 mm paper gives 32, every other width 48.
[[nodiscard]] int columns_for_width(int width_mm);

// The text with every control character (below U+0020, and U+007F to U+009F) made a space.
[[nodiscard]] std::string printable_text(std::string_view text);

// A text as long as the width or longer is cut to the width; a shorter one gets floor((width - length) / 2)
// spaces in front and nothing behind.
[[nodiscard]] std::string centred(std::string_view text, int width);
// `width` hyphens.
[[nodiscard]] std::string rule(int width);
// The label, cut so that at least one space stands before the value, then spaces, then the value at the right
// edge. A value longer than the width comes out as one space and the value, on a line longer than the width.
[[nodiscard]] std::string label_and_value(std::string_view label, std::string_view value, int width);
// The words (split at runs of blanks) joined by single spaces into lines within the width; a word longer than the
// width stands alone on its line, whole. A text without words gives one empty line.
[[nodiscard]] std::vector<std::string> word_wrapped(std::string_view text, int width);
// Each line of `word_wrapped`, centred (so a word longer than the width is cut).
[[nodiscard]] std::vector<std::string> centred_lines(std::string_view text, int width);

// The paper width of a report: `width_mm` when given and not 0, else the installation's.
[[nodiscard]] int report_width_mm(std::optional<int> width_mm);
// The title centred, a rule, then the body lines as given (made printable, neither wrapped nor cut).
[[nodiscard]] std::vector<std::string> build_report_lines(std::string_view title, const std::vector<std::string>& body,
                                                          std::optional<int> width_mm = std::nullopt);

}  // namespace tavrio::printing
