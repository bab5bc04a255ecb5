/*
 * Turns exceptions and bare failure statuses into answers a person can read, as HTML or JSON
 * according to the request's headers. Each handler draws a fresh reference, logs the detail under
 * it, and passes a chosen sentence with that reference to error_answer. The unhandled route first
 * looks for a module's refusal and sends it through the HTTP route as a business rule. The
 * installed handlers share one template engine, and a page that fails to render gives way to fixed
 * HTML.
 */
#include "app/core/shell/error_handlers.hpp"

#include <algorithm>
#include <optional>

#include "app/base/crypto.hpp"
#include "app/base/log.hpp"
#include "app/base/text.hpp"

namespace tavrio {

namespace {

const std::shared_ptr<log::Logger>& errors_log() {
  static const auto logger = log::get("tavrio.errors");
  return logger;
}

web::Response error_page(const TemplateEngine& pages, const web::Request& request, int status,
                         const std::string& message, const std::string& reference) {
  const auto name = template_for_status(status);
  const nlohmann::json context = {
      {"request", {{"path", request.path}, {"method", request.method}}},
      {"reference", reference},
      {"message", message},
      {"status_code", status},
  };
  // A broken template must not turn one failure into another: its exception is logged under the
  // same reference, and the answer keeps its status with the built-in page.
  try {
    return web::Response::html(pages.render(name, context), status);
  } catch (const std::exception& e) {
    errors_log()->error("Error template {} failed to render (reference {})\n{}", name, reference,
                        log::describe_exception(std::current_exception()));
    return web::Response::html(last_resort_page(reference), status);
  }
}

}  // namespace

const std::string& message_for_status(int status) {
  static const std::string kForbidden = "You don't have access to this.";
  static const std::string kNotFound = "That page doesn't exist.";
  static const std::string kOther = "Something went wrong.";
  if (status == 403) return kForbidden;
  if (status == 404) return kNotFound;
  return kOther;
}

std::string template_for_status(int status) {
  if (status == 403) return "errors/403.html";
  if (status == 404) return "errors/404.html";
  return "errors/500.html";
}

std::string new_reference() { return crypto::random_hex(3); }

bool wants_json(const web::Request& request) {
  const auto accept = ascii_lower(request.header("Accept"));
  if (accept.find("application/json") != std::string::npos) return true;
  if (ascii_lower(request.header("X-Requested-With")) == "xmlhttprequest") return true;
  return accept.find("text/html") == std::string::npos && !accept.empty() && accept != "*/*";
}

std::string last_resort_page(const std::string& reference) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>Something went wrong — Tavrio</title></head>"
         "<body style=\"margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
         "background:#f3f5f8;font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;text-align:center\">"
         "<div><p style=\"font-size:18px;font-weight:600;color:#111827;margin:0 0 8px\">Something went wrong.</p>"
         "<p style=\"color:#5e6b7d;margin:0 0 16px\">Reference: " +
         reference +
         "</p><a href=\"/\" style=\"color:#0f3c8a\">Go back</a></div></body></html>";
}

web::Response error_answer(const TemplateEngine& error_pages, const web::Request& request, int status,
                           const std::string& message, const std::string& reference) {
  if (wants_json(request)) {
    // The reference is also written into detail, so a caller that shows only that field still
    // gives the person something to quote.
    return web::Response::json(
        {{"detail", message + " Reference: " + reference}, {"reference", reference}, {"message", message}}, status);
  }
  return error_page(error_pages, request, status, message, reference);
}

web::Response http_exception_handler(const TemplateEngine& error_pages, const web::Request& request,
                                     const HttpError& error) {
  const auto reference = new_reference();
  const auto status = error.status();
  // A status of 500 or above is logged as an error with the exception's description; lower ones
  // get a single info line.
  if (status >= 500) {
    errors_log()->error("Reference {}: HTTP {} on {} {} — {}\n{}", reference, status, request.method, request.path,
                        error.detail(), log::describe_exception(std::current_exception()));
  } else {
    errors_log()->info("Reference {}: HTTP {} on {} {} — {}", reference, status, request.method, request.path,
                       error.detail());
  }
  // Only a BusinessRuleError has its text shown as written. Any other detail stays in the log and
  // the person gets the fixed sentence, so a 404 thrown with a technical detail reads "That page
  // doesn't exist."
  const bool shown_as_written = dynamic_cast<const BusinessRuleError*>(&error) != nullptr;
  auto answer = error_answer(error_pages, request, status,
                             shown_as_written ? error.detail() : message_for_status(status), reference);
  for (const auto& [name, value] : error.headers()) answer.set_header(name, value);
  return answer;
}

web::Response validation_exception_handler(const TemplateEngine& error_pages, const web::Request& request,
                                           const RequestValidationError& error) {
  const auto reference = new_reference();
  errors_log()->info("Reference {}: validation failure on {} {} — {}", reference, request.method, request.path,
                     error.summary());
  auto answer = error_answer(error_pages, request, 404, message_for_status(404), reference);
  // The body is built as a 404, with that template and sentence, and only then is the status
  // changed to 422; passing 422 above would choose errors/500.html.
  answer.status = 422;
  return answer;
}

// A module's refusal (a closed period, an account role without an account) that no screen answered itself: its
// sentence is written for the person, so it is shown as a refusal rather than as a failure.
std::optional<std::string> refusal_sentence(const std::exception_ptr& error) {
  try {
    // An exception_ptr shows its type only by being thrown again; the message is copied into a
    // string before the exception is let go.
    std::rethrow_exception(error);
  } catch (const ModuleRefusal& refusal) {
    return refusal.what();
  } catch (...) {
    return std::nullopt;
  }
}

web::Response unhandled_exception_handler(const TemplateEngine& error_pages, const web::Request& request,
                                          const std::exception_ptr& error) {
  if (const auto sentence = refusal_sentence(error)) {
    // Wrapped so that the HTTP handler recognises the type and shows the sentence as written.
    return http_exception_handler(error_pages, request, BusinessRuleError(*sentence));
  }
  const auto reference = new_reference();
  errors_log()->error("Reference {}: unhandled {} on {} {}\n{}", reference, log::exception_type_name(error),
                      request.method, request.path, log::describe_exception(error));
  return error_answer(error_pages, request, 500, message_for_status(500), reference);
}

void install_error_handlers(web::WebApp& app, std::shared_ptr<const TemplateEngine> error_pages) {
  web::FailureHandlers handlers;
  // Each lambda holds its own shared pointer, so the engine lives as long as the handlers do.
  handlers.http = [error_pages](web::Request& r, const HttpError& e) {
    return http_exception_handler(*error_pages, r, e);
  };
  handlers.validation = [error_pages](web::Request& r, const RequestValidationError& e) {
    return validation_exception_handler(*error_pages, r, e);
  };
  handlers.unhandled = [error_pages](web::Request& r, const std::exception_ptr& e) {
    return unhandled_exception_handler(*error_pages, r, e);
  };
  handlers.status_only = [error_pages](web::Request& r, int status) {
    // Only a status arrives here, so an HttpError is made from it to get the same log line,
    // sentence and page as a thrown one.
    return http_exception_handler(*error_pages, r, HttpError(status, "answered by the server before routing"));
  };
  app.set_failure_handlers(std::move(handlers));
}

}  // namespace tavrio
