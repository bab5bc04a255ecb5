/*
 * Encodes a text as a QR code and returns it as an SVG string, with the dark modules merged into
 * horizontal runs to keep the single path short.
 */
#include "app/core/output/qr_svg.hpp"

#include <qrcodegen.hpp>

#include <fmt/format.h>

namespace tavrio {

namespace {

// The path of the dark modules, one rectangle per run of dark modules in a row.
std::string dark_modules_path(const qrcodegen::QrCode& code) {
  std::string path;
  const int size = code.getSize();
  for (int y = 0; y < size; ++y) {
    // No step in the loop header: a light module advances by one, a dark run to its end.
    for (int x = 0; x < size;) {
      if (!code.getModule(x, y)) {
        ++x;
        continue;
      }
      const int run_start = x;
      while (x < size && code.getModule(x, y)) ++x;
      // Seven dark modules from the origin give "M20,20h70v10h-70z".
      path += fmt::format("M{},{}h{}v{}h-{}z", (run_start + QR_QUIET_ZONE) * QR_MODULE_SIZE,
                          (y + QR_QUIET_ZONE) * QR_MODULE_SIZE, (x - run_start) * QR_MODULE_SIZE, QR_MODULE_SIZE,
                          (x - run_start) * QR_MODULE_SIZE);
    }
  }
  return path;
}

}  // namespace

std::string qr_code_svg(std::string_view text) {
  const auto code = qrcodegen::QrCode::encodeText(std::string(text).c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
  // The quiet zone counts on both sides: 21 modules give (21 + 4) * 10 = 250 units.
  const int side = (code.getSize() + 2 * QR_QUIET_ZONE) * QR_MODULE_SIZE;
  return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{0}" viewBox="0 0 {0} {0}" )"
                     R"(role="img" aria-label="QR code"><path fill="#000" d="{1}"/></svg>)",
                     side, dark_modules_path(code));
}

}  // namespace tavrio
