// CSV rows as a spreadsheet reads them: quoting, CRLF, and texts that would run as formulas shown instead.

#include <gtest/gtest.h>

#include <utility>

#include "app/base/csv.hpp"

namespace tavrio {
namespace {

TEST(CsvRow, QuotesWhatNeedsItAndShowsFormulasAsText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", ""},
      {"Net 30, cash", "\"Net 30, cash\""},
      {"say \"when\"", "\"say \"\"when\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"+256 700", "'+256 700"},
      {"-5", "'-5"},
      {"@user", "'@user"},
      {"\tindented", "'\tindented"},
      {"\rreturn", "\"'\rreturn\""},
      {"=A1,B1", "\"'=A1,B1\""},
      {"a=b", "a=b"},
  };
  for (const auto& [text, field] : cases) EXPECT_EQ(csv_row({text}), field + "\r\n") << text;
}

TEST(CsvRow, NumbersAndEmptyFieldsAreBare) {
  EXPECT_EQ(csv_row({std::int64_t{-5}, std::monostate{}, std::int64_t{18500}, std::string("x")}), "-5,,18500,x\r\n");
}

}  // namespace
}  // namespace tavrio
