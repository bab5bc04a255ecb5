#pragma once
// The register's one phone rule: a customer's or supplier's phone is stored as "+256" and nine digits.

#include <string>
#include <string_view>

namespace tavrio::crm {

// The normal form of a Ugandan phone number (normalize_phone). Anything else is refused with a ValueError quoting
// the input exactly as it came.
[[nodiscard]] std::string normalise_phone(std::string_view raw);
// The sentence normalise_phone refuses the phone with, or "" when the phone normalises: for forms that show it.
[[nodiscard]] std::string phone_refusal(std::string_view raw);

}  // namespace tavrio::crm
