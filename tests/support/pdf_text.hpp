#pragma once
// Reading back the PDFs we write, as a person would see them.

#include <string>

namespace tavrio::testing {

// What pdftotext (poppler-utils) reads from the PDF's bytes, its layout kept.
[[nodiscard]] std::string pdf_text(const std::string& pdf);

}  // namespace tavrio::testing
