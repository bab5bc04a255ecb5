// The receipt and report layout: columns per paper width, centring, the label-and-value line, word wrap, and the
// control characters that must never reach a printer as commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/integrations/printing/layout.hpp"

namespace tavrio::printing {
namespace {

using Lines = std::vector<std::string>;
using namespace std::string_view_literals;

TEST(ReceiptLayout, PaperWidthGivesItsColumns) {
  const struct {
    int width_mm;
    int columns;
  } cases[] = {{58, 32}, {80, 48}, {76, 48}, {0, 48}, {-58, 48}};
  for (const auto& c : cases) EXPECT_EQ(columns_for_width(c.width_mm), c.columns) << c.width_mm;
}

TEST(ReceiptLayout, CentringCutsWhatIsTooLongAndPadsOnlyInFront) {
  EXPECT_EQ(centred("abc", 8), "  abc");
  EXPECT_EQ(centred("abcd", 9), "  abcd");
  EXPECT_EQ(centred("abcdefghij", 8), "abcdefgh");
  // Characters are counted, not bytes: "Kampala Ŕoad" has twelve characters and fourteen bytes.
  EXPECT_EQ(centred("Kampala \xC5\x94oad", 16), "  Kampala \xC5\x94oad");
  EXPECT_EQ(centred("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

TEST(ReceiptLayout, LabelAndValueKeepAtLeastOneSpaceBeforeTheValue) {
  EXPECT_EQ(label_and_value("TOTAL", "12,000", 16), "TOTAL     12,000");
  // A label that would meet its value is cut so that exactly one space is left.
  EXPECT_EQ(label_and_value("Airtel Money mobile", "1,000", 16), "Airtel Mon 1,000");
  EXPECT_EQ(label_and_value("Airtel Money mobile", "1,000", 16).size(), 16U);
  // No room for any of the label: one space and the value, longer than the line.
  EXPECT_EQ(label_and_value("Cash", "123456789", 8), " 123456789");
  EXPECT_EQ(label_and_value("Cash", "1234567", 8), " 1234567");
}

TEST(ReceiptLayout, WordWrapKeepsAnOverLongWordWhole) {
  EXPECT_EQ(word_wrapped("Cement  bag 50 kg\tgrey", 11), (Lines{"Cement bag", "50 kg grey"}));
  EXPECT_EQ(word_wrapped("Superextralongproductname x", 10), (Lines{"Superextralongproductname", "x"}));
  EXPECT_EQ(word_wrapped("   ", 10), (Lines{""}));
  // Centred lines cut the over-long word instead: a header line never runs over the paper.
  EXPECT_EQ(centred_lines("Plot 12 Nkrumahroadkampalacentral", 10), (Lines{" Plot 12", "Nkrumahroa"}));
}

TEST(ReceiptLayout, ControlCharactersBecomeSpaces) {
  EXPECT_EQ(printable_text("Soap\x1bp\x00\x19\x1dV\x42x"sv), std::string("Soap p  ") + " V" + "Bx");
  EXPECT_EQ(printable_text("a\x7f" "b\xC2\x9B" "c\xC2\xA0" "d"), "a b c\xC2\xA0" "d");
  EXPECT_EQ(printable_text("Caf\xC3\xA9"), "Caf\xC3\xA9");
}

TEST(ReportLayout, TitleCentredOverARuleAndTheBodyAsGiven) {
  const Lines body{"  Cash: 1,000 (2)", std::string(60, 'x')};
  EXPECT_EQ(build_report_lines("Test Print", body, 58),
            (Lines{"           Test Print", std::string(32, '-'), "  Cash: 1,000 (2)", std::string(60, 'x')}));
  EXPECT_EQ(build_report_lines("T", {"a\x1b" "b"}, 80), (Lines{std::string(23, ' ') + "T", std::string(48, '-'), "a b"}));
}

}  // namespace
}  // namespace tavrio::printing
