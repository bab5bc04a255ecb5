#pragma once
// Failures as answers: a calm page or a JSON body with a six-character reference that also stands in the
// log line beside the full detail. Nothing internal reaches the browser.

#include <exception>
#include <memory>
#include <string>

#include "app/base/errors.hpp"
#include "app/core/shell/template_engine.hpp"
#include "app/web/app.hpp"

namespace tavrio {

// The fixed sentence of a status: 403, 404, and everything else.
[[nodiscard]] const std::string& message_for_status(int status);
// The error page template of a status.
[[nodiscard]] std::string template_for_status(int status);

// Six random lowercase hexadecimal characters.
[[nodiscard]] std::string new_reference();

// Whether the caller asked for JSON rather than a page.
[[nodiscard]] bool wants_json(const web::Request& request);

// The last-resort page, used when an error template cannot be rendered.
[[nodiscard]] std::string last_resort_page(const std::string& reference);

// The answer for a failure: the JSON body or the standalone error page, with the status given.
[[nodiscard]] web::Response error_answer(const TemplateEngine& error_pages, const web::Request& request, int status,
                                         const std::string& message, const std::string& reference);

[[nodiscard]] web::Response http_exception_handler(const TemplateEngine& error_pages, const web::Request& request,
                                                   const HttpError& error);
[[nodiscard]] web::Response validation_exception_handler(const TemplateEngine& error_pages,
                                                         const web::Request& request,
                                                         const RequestValidationError& error);
// A module's refusal that reached no screen's own answer (ModuleRefusal: a closed period, say) is answered 400 with
// its sentence; anything else is a failure, 500.
[[nodiscard]] web::Response unhandled_exception_handler(const TemplateEngine& error_pages,
                                                        const web::Request& request, const std::exception_ptr& error);

// Registers the three handlers (and the one for failures the server meets before routing) with the app.
// The error pages get a renderer of their own with no page context, so they render with the database down.
void install_error_handlers(web::WebApp& app, std::shared_ptr<const TemplateEngine> error_pages);

}  // namespace tavrio
