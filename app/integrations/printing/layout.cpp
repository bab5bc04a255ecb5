/*
 * Builds receipt and report lines as plain strings, counting widths in characters through
 * `utf8_length` and `utf8_prefix`. Only `build_report_lines` cleans its text itself; the other
 * layout functions take text as it stands, so `printable_text` has to run before them.
 * `centred_lines` passes the result of `word_wrapped` on to `centred`, and a report gets its width
 * from `report_width_mm` by way of `columns_for_width`.
 */
#include "app/integrations/printing/layout.hpp"

#include <algorithm>
#include <cstddef>

#include "app/base/text.hpp"
#include "app/config.hpp"

namespace tavrio::printing {

namespace {

constexpr unsigned char kDelete = 0x7F;
// U+0080 to U+009F are written in UTF-8 as 0xC2 followed by 0x80 to 0x9F.
constexpr unsigned char kC1Lead = 0xC2;
constexpr unsigned char kC1First = 0x80;
constexpr unsigned char kC1Last = 0x9F;

std::size_t length_of(std::string_view text) { return utf8_length(text); }

// The views point into `text`, so they must not outlive it.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto start = text.find_first_not_of(kWhiteSpace, at);
    if (start == std::string_view::npos) break;
    // The last word has no blank after it; `min` turns that npos into the end of the text.
    const auto end = std::min(text.find_first_of(kWhiteSpace, start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

}  // namespace

int columns_for_width(int width_mm) { return width_mm == NARROW_PAPER_MM ? NARROW_COLUMNS : WIDE_COLUMNS; }

std::string printable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20U || byte == kDelete) {
      out += ' ';
      continue;
    }
    // The bounds test comes first, so a 0xC2 in last place is not read past. 0xC2 0x9B becomes a
    // space, while 0xC2 0xA3 (a pound sign) is copied.
    const bool c1_control = byte == kC1Lead && at + 1 < text.size() &&
                            static_cast<unsigned char>(text[at + 1]) >= kC1First &&
                            static_cast<unsigned char>(text[at + 1]) <= kC1Last;
    if (c1_control) {
      out += ' ';
      // Both bytes are one character, so they give one space and the width stays the same.
      ++at;
      continue;
    }
    out += text[at];
  }
  return out;
}

std::string centred(std::string_view text, int width) {
  const auto columns = static_cast<std::size_t>(std::max(width, 0));
  const auto length = length_of(text);
  if (length >= columns) return std::string(utf8_prefix(text, columns));
  return std::string((columns - length) / 2, ' ') + std::string(text);
}

std::string rule(int width) { return std::string(static_cast<std::size_t>(std::max(width, 0)), '-'); }

std::string label_and_value(std::string_view label, std::string_view value, int width) {
  const auto value_length = static_cast<long long>(length_of(value));
  // Signed arithmetic, because a value longer than the width makes this negative. With width 32
  // and a value of 6, `room` is 25: a label of 30 is cut to 25 with a gap of 1, and a label of 5
  // gets a gap of 21.
  const auto room = static_cast<long long>(width) - value_length - 1;
  const auto kept = room < 1 ? std::string_view{} : utf8_prefix(label, static_cast<std::size_t>(room));
  const auto gap = std::max(static_cast<long long>(width) - static_cast<long long>(length_of(kept)) - value_length, 1LL);
  return std::string(kept) + std::string(static_cast<std::size_t>(gap), ' ') + std::string(value);
}

std::vector<std::string> word_wrapped(std::string_view text, int width) {
  const auto columns = static_cast<std::size_t>(std::max(width, 0));
  std::vector<std::string> lines;
  std::string line;
  for (const auto word : words_of(text)) {
    if (line.empty()) {
      // The first word of a line is taken without a width test, which is how an overlong word gets
      // a line to itself.
      line = word;
    } else if (length_of(line) + 1 + length_of(word) <= columns) {
      line += ' ';
      line += word;
    } else {
      lines.push_back(std::move(line));
      line = word;
    }
  }
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> centred_lines(std::string_view text, int width) {
  auto lines = word_wrapped(text, width);
  for (auto& line : lines) line = centred(line, width);
  return lines;
}

int report_width_mm(std::optional<int> width_mm) {
  return width_mm && *width_mm != 0 ? *width_mm : settings().PRINTER_PAPER_WIDTH_MM;
}

std::vector<std::string> build_report_lines(std::string_view title, const std::vector<std::string>& body,
                                            std::optional<int> width_mm) {
  const auto width = columns_for_width(report_width_mm(width_mm));
  std::vector<std::string> lines{centred(printable_text(title), width), rule(width)};
  for (const auto& line : body) lines.push_back(printable_text(line));
  return lines;
}

}  // namespace tavrio::printing
