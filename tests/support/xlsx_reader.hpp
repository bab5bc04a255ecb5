#pragma once
// Reads a workbook we wrote with an independent reader (openpyxl, through python3), so that the tests check what a
// spreadsheet program finds in the file rather than what our writer meant to put there.

#include <string>

#include <nlohmann/json.hpp>

namespace tavrio::testing {

// The workbook as JSON:
//   {"sheets": [names in order],
//    "freeze": {sheet: "A2" or null},
//    "widths": {sheet: {"A": 28.0, ...}},
//    "cells": {sheet: {"B3": {"value": ..., "type": "s" | "n" | "d" (dates as "YYYY-MM-DD"), "format": "...",
//                             "bold": bool, "size": 14.0, "font_colour": "FFFFFF" or null,
//                             "fill": "1F3864" or null, "wrap": bool, "vertical": "center" | "top" | null,
//                             "top_border": "thin" or null}}}}
// Cells without a value are left out. A file openpyxl cannot open fails the calling test.
[[nodiscard]] nlohmann::json read_workbook(const std::string& bytes);

}  // namespace tavrio::testing
