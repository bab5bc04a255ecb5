/*
 * Turns the bytes of an Excel workbook into JSON that a test can inspect. read_workbook writes the
 * bytes and a Python script to a temporary folder, runs the script with openpyxl and parses what
 * it prints. Problems are recorded as test failures, and the caller still gets a value back.
 */
#include "tests/support/xlsx_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

#include "tests/support/test_app.hpp"

namespace tavrio::testing {

namespace {

// Cells are keyed by sheet title and then by coordinate, such as "B2"; cells without a value are
// left out even if styled. Dates become text because JSON has no date type, and lose their time of
// day. Colours keep the last six digits, so "FF102030" gives "102030", and a colour with no RGB
// text gives null.
constexpr const char* kReader = R"py(
import datetime, json, sys
import openpyxl

def colour(value):
    rgb = getattr(value, "rgb", None) if value is not None else None
    return rgb[-6:] if isinstance(rgb, str) else None

book = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": book.sheetnames, "freeze": {}, "widths": {}, "cells": {}}
for sheet in book.worksheets:
    out["freeze"][sheet.title] = sheet.freeze_panes
    out["widths"][sheet.title] = {key: dim.width for key, dim in sheet.column_dimensions.items()}
    cells = {}
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is None:
                continue
            value = cell.value
            if isinstance(value, (datetime.datetime, datetime.date)):
                value = value.strftime("%Y-%m-%d")
            fill = colour(cell.fill.fgColor) if cell.fill.fill_type == "solid" else None
            cells[cell.coordinate] = {
                "value": value, "type": cell.data_type, "format": cell.number_format,
                "bold": bool(cell.font.b), "size": cell.font.sz, "font_colour": colour(cell.font.color),
                "fill": fill, "wrap": bool(cell.alignment.wrap_text), "vertical": cell.alignment.vertical,
                "top_border": cell.border.top.style}
    out["cells"][sheet.title] = cells
json.dump(out, sys.stdout)
)py";

// pclose also waits for the interpreter to exit.
struct PipeClose {
  void operator()(FILE* pipe) const { pclose(pipe); }
};

}  // namespace

nlohmann::json read_workbook(const std::string& bytes) {
  const TempFolder folder;
  const auto book = folder.path() / "book.xlsx";
  const auto script = folder.path() / "read_xlsx.py";
  // Both streams are temporaries, closed at the end of their statements, so the files are fully
  // written before Python opens them.
  std::ofstream(book, std::ios::binary) << bytes;
  std::ofstream(script) << kReader;
  // Debian's own interpreter, where python3-openpyxl is installed (a python3 earlier on the PATH may lack it). Both
  // paths are the temporary folder's own generated names.
  const auto command = "/usr/bin/python3 '" + script.string() + "' '" + book.string() + "'";
  std::string output;
  {
    const std::unique_ptr<FILE, PipeClose> pipe(popen(command.c_str(), "r"));
    if (!pipe) {
      ADD_FAILURE() << "/usr/bin/python3 cannot be started";
      return nullptr;
    }
    // Output is appended by the count read, as the chunk is not null-terminated.
    std::array<char, 4096> chunk{};
    std::size_t read = 0;
    while ((read = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) output.append(chunk.data(), read);
  }
  // With exceptions off, empty or broken output gives a discarded value, which is reported and
  // still returned.
  const auto parsed = nlohmann::json::parse(output, nullptr, false);
  if (parsed.is_discarded()) ADD_FAILURE() << "openpyxl could not read the workbook";
  return parsed;
}

}  // namespace tavrio::testing
