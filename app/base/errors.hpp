#pragma once
// The refusals every layer of the system raises. Services refuse with ValueError; the web layer turns
// HttpError and RequestValidationError into error answers; anything else becomes a 500 with a reference.

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavrio {

// A service's refusal: one sentence written for the person at the screen.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A refusal a module raises as a type of its own rather than as a ValueError (the ledger's refusals), so that code
// catching value errors does not take it by accident. Its sentence is written for the person all the same, and a
// form shows it as it shows a value error's (answer_form_post).
class ModuleRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure that carries its own HTTP status and answer headers (a 303 raised with a Location stays a redirect).
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, std::string detail, std::map<std::string, std::string> headers = {});

  [[nodiscard]] int status() const noexcept { return status_; }
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
  [[nodiscard]] const std::map<std::string, std::string>& headers() const noexcept { return headers_; }

 private:
  int status_;
  std::string detail_;
  std::map<std::string, std::string> headers_;
};

// The one refusal whose sentence is shown to the person as written.
class BusinessRuleError : public HttpError {
 public:
  explicit BusinessRuleError(std::string message, int status = 400, std::map<std::string, std::string> headers = {});
};

// One field of a malformed form, query or path value.
struct FieldError {
  std::string location;  // "path", "query", "form", "json"
  std::string field;
  std::string message;
};

// A request whose form, query or path values do not parse: answered 422 with the 404 message.
class RequestValidationError : public std::runtime_error {
 public:
  explicit RequestValidationError(std::vector<FieldError> errors);
  [[nodiscard]] const std::vector<FieldError>& errors() const noexcept { return errors_; }
  // "path.id: value is not a whole number; form.qty: ..." for the log line.
  [[nodiscard]] std::string summary() const;

 private:
  std::vector<FieldError> errors_;
};

}  // namespace tavrio
