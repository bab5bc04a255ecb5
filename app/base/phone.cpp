/*
 * Reduces typed phone numbers to one form so that different spellings of a number compare equal.
 * normalize_phone trims the text, checks its characters, keeps only the digits and takes the
 * national part from them. stored_phone builds on it but keeps text that has no normal form, and
 * phone_lookup_forms goes the other way, from national part to spellings.
 */
#include "app/base/phone.hpp"

#include <algorithm>
#include <iterator>

#include "app/base/text.hpp"

namespace tavrio {

namespace {

constexpr std::string_view kCountryCode = "256";
constexpr std::size_t kNationalLength = 9;

[[nodiscard]] bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[nodiscard]] bool is_white_space(char c) { return kWhiteSpace.find(c) != std::string_view::npos; }

// An optional leading "+" and then at least one character, each a digit, white space or a hyphen.
[[nodiscard]] bool looks_like_phone_number(std::string_view text) {
  // Only one "+" is dropped: a second one fails the character test, and a lone "+" leaves nothing
  // and is refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c) || is_white_space(c) || c == '-'; });
}

std::string digits_of(std::string_view text) {
  std::string digits;
  std::copy_if(text.begin(), text.end(), std::back_inserter(digits), is_digit);
  return digits;
}

// The last nine digits of an international, local or bare national number.
std::optional<std::string> national_part(const std::string& digits) {
  // The accepted lengths, 12, 10 and 9, differ, so at most one form fits: 256700000000 and
  // 0700000000 both give 700000000.
  const bool international = digits.size() == kCountryCode.size() + kNationalLength && digits.starts_with(kCountryCode);
  const bool local = digits.size() == 1 + kNationalLength && digits.starts_with('0');
  if (international || local || digits.size() == kNationalLength) return digits.substr(digits.size() - kNationalLength);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> normalize_phone(std::string_view raw) {
  const auto text = trim(raw);
  if (!looks_like_phone_number(text)) return std::nullopt;
  const auto national = national_part(digits_of(text));
  if (!national) return std::nullopt;
  return "+" + std::string{kCountryCode} + *national;
}

std::optional<std::string> stored_phone(std::string_view typed) {
  auto phone = text_or_null(typed);
  // Blank input ends here, so the fallback below never yields an empty string.
  if (!phone) return std::nullopt;
  return normalize_phone(*phone).value_or(*phone);
}

std::vector<std::string> phone_lookup_forms(const std::string& national_nine_digits) {
  const std::string country_code{kCountryCode};
  return {"+" + country_code + national_nine_digits, "0" + national_nine_digits, national_nine_digits,
          country_code + national_nine_digits};
}

}  // namespace tavrio
