/*
 * Reads a whole-number field from a JSON body, checking presence, type and range before
 * converting.
 */
#include "app/web/json_fields.hpp"

#include <limits>

#include "app/base/errors.hpp"

namespace tavrio::web {

std::int64_t json_int(const nlohmann::json& object, const char* field) {
  const auto found = object.find(field);
  if (found == object.end() || !found->is_number_integer()) {
    throw RequestValidationError({{"json", field, "value is not a whole number"}});
  }
  // Only a number stored as unsigned can exceed the signed maximum: 9223372036854775808 is refused
  // here instead of turning negative in the conversion.
  if (found->is_number_unsigned() &&
      found->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw RequestValidationError({{"json", field, "value is out of range"}});
  }
  return found->get<std::int64_t>();
}

}  // namespace tavrio::web
