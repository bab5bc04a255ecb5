// The platform's XLSX writer: its private scratch folder is gone after a success and after a failure, user text
// stays text, over-long text is cut to what a cell holds, and a refused write is an error, not a quiet gap.
#include "app/core/output/xlsx_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/test_app.hpp"
#include "tests/support/xlsx_reader.hpp"

namespace tavrio::xlsx {
namespace {

namespace fs = std::filesystem;

class XlsxWriter : public ::testing::Test {
 protected:
  [[nodiscard]] bool scratch_space_is_empty() const { return fs::is_empty(scratch_); }

  testing::TempFolder folder_;
  fs::path scratch_ = folder_.path() / "tmp";
};

TEST_F(XlsxWriter, TheScratchFolderGoesAfterASuccessAndAfterAFailure) {
  const auto bytes = write_workbook(scratch_, [](Workbook& book) { book.add_sheet("One").text(0, 0, "x"); });
  EXPECT_TRUE(bytes.starts_with("PK")) << "a zip container";
  EXPECT_TRUE(scratch_space_is_empty());

  EXPECT_THROW((void)write_workbook(scratch_,
                                    [](Workbook& book) {
                                      book.add_sheet("One").text(0, 0, "half written");
                                      throw std::runtime_error("the data ran out");
                                    }),
               std::runtime_error);
  EXPECT_TRUE(scratch_space_is_empty());
  EXPECT_EQ(fs::status(scratch_).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(XlsxWriter, UserTextIsNeverAFormulaAndLongTextIsCutToACell) {
  // "é" is two bytes: the cut counts characters, not bytes, and never splits one.
  const std::string long_text = std::string(MAX_TEXT_CHARACTERS - 1, 'a') + "éé";
  const auto book = testing::read_workbook(write_workbook(scratch_, [&](Workbook& workbook) {
    auto sheet = workbook.add_sheet("Text");
    for (std::uint32_t row = 0; const auto* text : {"=1+1", "+256772", "-5", "@SUM(A1)"}) sheet.text(row++, 0, text);
    sheet.text(4, 0, long_text);
  }));
  const auto& cells = book["cells"]["Text"];
  for (const auto* cell : {"A1", "A2", "A3", "A4"}) EXPECT_EQ(cells[cell]["type"], "s") << cell;
  EXPECT_EQ(cells["A1"]["value"], "=1+1");
  EXPECT_EQ(cells["A5"]["value"], std::string(MAX_TEXT_CHARACTERS - 1, 'a') + "é");
}

TEST_F(XlsxWriter, AWriteTheLibraryRefusesIsAnError) {
  EXPECT_THROW((void)write_workbook(scratch_,
                                    [](Workbook& book) {
                                      auto sheet = book.add_sheet("Rows");
                                      sheet.text(1, 0, "second row");
                                      sheet.text(0, 0, "a row already left");
                                    }),
               XlsxError);
  EXPECT_THROW((void)write_workbook(scratch_, [](Workbook& book) { (void)book.add_sheet("No [brackets]"); }),
               XlsxError);
  EXPECT_TRUE(scratch_space_is_empty());
}

}  // namespace
}  // namespace tavrio::xlsx
