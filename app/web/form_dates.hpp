#pragma once
// Calendar-date form fields ("YYYY-MM-DD", as a date input posts them), read the way router.hpp reads whole
// numbers: a field that is not a date is malformed (RequestValidationError).

#include <chrono>
#include <optional>
#include <string>

namespace tavrio::web {

class Request;

// Nothing when the form lacks the field or it is blank; a date otherwise.
[[nodiscard]] std::optional<std::chrono::year_month_day> optional_form_date(const Request& request,
                                                                            const std::string& name);
// A field the form must carry: missing or blank, it is malformed as well.
[[nodiscard]] std::chrono::year_month_day required_form_date(const Request& request, const std::string& name);

}  // namespace tavrio::web
