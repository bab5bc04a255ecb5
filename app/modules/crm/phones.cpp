#include "app/modules/crm/phones.hpp"

#include <fmt/format.h>

#include "app/core/base/errors.hpp"
#include "app/core/base/phone.hpp"

namespace tavrio::crm {

std::string normalise_phone(std::string_view raw) {
  auto normal = normalize_phone(raw);
  if (!normal) throw ValueError(fmt::format("'{}' doesn't look like a valid Ugandan phone number", raw));
  return std::move(*normal);
}

}  // namespace tavrio::crm
