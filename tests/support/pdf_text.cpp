/*
 * Saves the PDF in a temporary folder, runs pdftotext on it through the shell and gathers what it
 * prints.
 */
#include "tests/support/pdf_text.hpp"

#include <array>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "tests/support/test_app.hpp"

namespace tavrio::testing {

std::string pdf_text(const std::string& pdf) {
  TempFolder folder;
  const auto file = folder.path() / "document.pdf";
  // The unnamed stream closes at the end of this statement, so the file is complete before
  // pdftotext opens it.
  std::ofstream(file, std::ios::binary) << pdf;
  const auto command = fmt::format("pdftotext -layout '{}' -", file.string());
  std::string text;
  // If the pipe can't be opened, the text stays empty.
  if (auto* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (const auto read = fread(buffer.data(), 1, buffer.size(), pipe)) text.append(buffer.data(), read);
    pclose(pipe);
  }
  return text;
}

}  // namespace tavrio::testing
