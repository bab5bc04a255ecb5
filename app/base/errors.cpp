/*
 * Builds the text the refusals carry as what(): an HTTP refusal passes its detail to the base
 * class and keeps a copy, and a validation error joins its field errors into one line when it is
 * made, which summary() hands back.
 */
#include "app/base/errors.hpp"

namespace tavrio {

HttpError::HttpError(int status, std::string detail, std::map<std::string, std::string> headers)
    : std::runtime_error(detail), status_(status), detail_(std::move(detail)), headers_(std::move(headers)) {}

BusinessRuleError::BusinessRuleError(std::string message, int status, std::map<std::string, std::string> headers)
    : HttpError(status, std::move(message), std::move(headers)) {}

namespace {
std::string join_field_errors(const std::vector<FieldError>& errors) {
  std::string text;
  for (const auto& e : errors) {
    if (!text.empty()) text += "; ";
    text += e.location + "." + e.field + ": " + e.message;
  }
  return text;
}
}  // namespace

// The base is initialised first, so the errors are joined before the move empties the parameter.
RequestValidationError::RequestValidationError(std::vector<FieldError> errors)
    : std::runtime_error(join_field_errors(errors)), errors_(std::move(errors)) {}

std::string RequestValidationError::summary() const { return what(); }

}  // namespace tavrio
