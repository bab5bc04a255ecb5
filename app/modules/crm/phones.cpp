/*
 * Both functions judge a phone by normalize_phone and word the refusal through refusal_of, so a
 * form's message and the thrown ValueError read the same.
 */
#include "app/modules/crm/phones.hpp"

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/base/phone.hpp"

namespace tavrio::crm {

namespace {

std::string refusal_of(std::string_view raw) {
  return fmt::format("'{}' doesn't look like a valid Ugandan phone number", raw);
}

}  // namespace

std::string normalise_phone(std::string_view raw) {
  auto normal = normalize_phone(raw);
  if (!normal) throw ValueError(refusal_of(raw));
  // Without the move, the string would be copied out of the optional.
  return std::move(*normal);
}

std::string phone_refusal(std::string_view raw) { return normalize_phone(raw) ? "" : refusal_of(raw); }

}  // namespace tavrio::crm
