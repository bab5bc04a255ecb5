#pragma once
// Ugandan phone numbers: the one normal form "+256" followed by the nine-digit national part, and the forms
// a number may have been stored in before it was normalised.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrio {

// "+256" and the nine national digits, or nothing. The text, trimmed, must be an optional leading "+" followed
// only by digits, white space and hyphens; its digits must be twelve beginning "256", ten beginning "0" or
// exactly nine. The national part's first digit is not checked.
[[nodiscard]] std::optional<std::string> normalize_phone(std::string_view raw);

// A phone number as it is stored: its "+256" form when it has one, else the trimmed text as typed; nothing for
// empty text.
[[nodiscard]] std::optional<std::string> stored_phone(std::string_view typed);

// The four forms a number with national part P may be stored in, in the order they are looked up:
// "+256" P, "0" P, P, "256" P.
[[nodiscard]] std::vector<std::string> phone_lookup_forms(const std::string& national_nine_digits);

}  // namespace tavrio
