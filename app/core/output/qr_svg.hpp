#pragma once
// QR codes drawn as SVG, for the addresses a till or phone on the shop network opens.

#include <string>
#include <string_view>

namespace tavrio {

inline constexpr int QR_MODULE_SIZE = 10;  // SVG units per module
inline constexpr int QR_QUIET_ZONE = 2;    // light modules around the code

// A QR code of the text in the smallest version that holds it (error correction at least medium), drawn as an SVG
// image of one path: every dark module a square of QR_MODULE_SIZE units, inside a quiet zone of QR_QUIET_ZONE
// modules. Throws (std::length_error among others) when the text cannot be drawn.
[[nodiscard]] std::string qr_code_svg(std::string_view text);

}  // namespace tavrio
