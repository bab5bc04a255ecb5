/*
 * Reads a date field of a form in two layers: the optional reader trims and parses, and the
 * required one calls it and turns an absent date into a validation error.
 */
#include "app/web/form_dates.hpp"

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/web/router.hpp"

namespace tavrio::web {

std::optional<std::chrono::year_month_day> optional_form_date(const Request& request, const std::string& name) {
  const auto text = trimmed(form_text(request, name));
  if (text.empty()) return std::nullopt;
  const auto day = parse_date(text);
  // Text that is present but unparsable throws here, so an empty result tells the caller the field
  // was missing or blank.
  if (!day) throw RequestValidationError({{"form", name, "not a valid date"}});
  return day;
}

std::chrono::year_month_day required_form_date(const Request& request, const std::string& name) {
  const auto day = optional_form_date(request, name);
  if (!day) throw RequestValidationError({{"form", name, "field required"}});
  return *day;
}

}  // namespace tavrio::web
