/*
 * Serves two settings screens for a business, one for receipts and one for printers, and sends the
 * test prints started from the second. Handlers obtain the user through settings_manager first,
 * and that user's business id scopes the settings and tills they touch. Saves write through the
 * request's database session, commit, and redirect to the page with a query flag, so the pages are
 * drawn by the GET handlers alone. The two test prints share test_print_answer, which turns an
 * exception into a message carried by the same kind of redirect.
 */
#include "app/core/screens/routes_printing.hpp"

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/number_text.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/organisation/business_settings.hpp"
#include "app/core/shell/navigation.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/integrations/printing/factory.hpp"
#include "app/integrations/printing/network.hpp"
#include "app/integrations/printing/tills.hpp"
#include "app/web/http.hpp"

namespace tavrio {

namespace {

using nlohmann::json;

// These two paths are both the registered routes and the targets of the redirects. The till and
// test routes in printing_settings_router spell the printer path out again, so a change of path
// must be made there too.
constexpr const char* kReceiptPath = "/core/receipt-settings";
constexpr const char* kPrinterPath = "/core/printer-settings";
constexpr const char* kBrowserTillSentence =
    "This till prints in its own browser, so there is nothing for the server to test.";
constexpr const char* kTestTitle = "Test Print";
constexpr int kMaxPort = 65535;

// The routes of this router are registered without a guard, so a new handler must call this before
// it reads or changes anything.
User settings_manager(web::Request& request) { return require_permission(request, std::string(SETTINGS_PERMISSION)); }

// ---- Receipt settings

web::Response receipt_settings_page(web::Request& request) {
  const auto user = settings_manager(request);
  auto values = json::object();
  // Values are keyed by form_field, the name receipt_settings_save reads back from the form, while
  // the setting itself is read by its storage key.
  for (const auto& setting : RECEIPT_SETTING_KEYS) {
    values[std::string(setting.form_field)] = _get_setting(request.db(), user.business_id, setting.key);
  }
  // Only the exact text "yes" counts as on. It is worked out here because values is moved into the
  // template context below.
  const bool logo_on = values["logo_enabled"] == "yes";
  return templates()->render(request, "settings/receipt_settings.html",
                             {{"title", "Receipt settings"},
                              {"values", std::move(values)},
                              {"logo_on", logo_on},
                              {"saved", web::query_bool(request, "saved", false)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// The value a receipt setting stores for what was typed: trimmed, the blank value when blank; the logo is "yes"
// only when the box sent exactly "yes".
std::string stored_receipt_value(const ReceiptSettingKey& setting, const std::string& typed) {
  // The logo is decided on the untrimmed text and before the blank rule, so an empty field stores
  // "no" rather than blank_value, and "yes" with a space around it is "no" as well.
  if (setting.form_field == "logo_enabled") return typed == "yes" ? "yes" : "no";
  auto value = trimmed(typed);
  return value.empty() ? std::string(setting.blank_value) : value;
}

// Writes each key of RECEIPT_SETTING_KEYS on every save, changed or not, and commits once after
// the loop. A key added to that table is therefore read from the form here without further code.
web::Response receipt_settings_save(web::Request& request) {
  const auto user = settings_manager(request);
  for (const auto& setting : RECEIPT_SETTING_KEYS) {
    const auto value = stored_receipt_value(setting, web::form_text(request, std::string(setting.form_field)));
    _set_setting(request.db(), user.business_id, setting.key, value, setting.value_type, "sales");
  }
  request.db().commit();
  return web::Response::redirect(std::string(kReceiptPath) + "?saved=1");
}

// ---- Printer settings

json mode_choices(std::string_view selected) {
  // When selected matches no known mode, no choice is marked.
  auto choices = json::array();
  for (const auto& [mode, label] : printing::PRINT_MODE_LABELS) {
    choices.push_back({{"value", mode}, {"label", label}, {"selected", mode == selected}});
  }
  return choices;
}

// print_mode carries the stored text, while the marked choice comes from
// printing::print_mode(till), the same reading till_test_print acts on. A missing host or
// last-seen time becomes empty text. The till's token is only compared with the device's cookie
// and is not put in the row; without a cookie, is_this_device is false.
json till_row(const printing::Till& till, const std::optional<std::string>& this_device_token) {
  return {{"id", till.id},
          {"name", till.till_name},
          {"print_mode", till.print_mode},
          {"modes", mode_choices(printing::print_mode(till))},
          {"printer_host", till.printer_host.value_or("")},
          {"printer_port", till.printer_port},
          {"last_seen_at", till.last_seen_at ? shown_time(*till.last_seen_at) : ""},
          {"is_this_device", this_device_token && *this_device_token == till.token}};
}

// The installation printer's values come from settings() and are only shown, as no handler here
// writes them. The saved, test_ok and test_error values arrive in the query string of the
// redirects sent by till_save and test_print_answer.
web::Response printer_settings_page(web::Request& request) {
  const auto user = settings_manager(request);
  const auto& installed = settings();
  const auto this_device = request.cookie(std::string(printing::TILL_COOKIE_NAME));
  auto tills = json::array();
  for (const auto& till : printing::business_tills(request.db(), user.business_id)) {
    tills.push_back(till_row(till, this_device));
  }
  auto labels = json::array();
  for (const auto& [mode, label] : printing::PRINT_MODE_LABELS) labels.push_back({{"mode", mode}, {"label", label}});
  return templates()->render(request, "settings/printer_settings.html",
                             {{"title", "Printer settings"},
                              {"connection", installed.PRINTER_CONNECTION},
                              {"paper_width_mm", installed.PRINTER_PAPER_WIDTH_MM},
                              {"usb_vendor_id", installed.PRINTER_USB_VENDOR_ID.value_or("")},
                              {"usb_product_id", installed.PRINTER_USB_PRODUCT_ID.value_or("")},
                              {"network_host", installed.PRINTER_NETWORK_HOST.value_or("")},
                              {"network_port", installed.PRINTER_NETWORK_PORT},
                              {"test_ok", web::query_bool(request, "test_ok", false)},
                              {"test_error", web::query_text(request, "test_error")},
                              {"saved", web::query_bool(request, "saved", false)},
                              {"tills", std::move(tills)},
                              {"print_mode_labels", std::move(labels)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// The id from the path is looked up together with the user's business id, so an id that find_till
// does not return for this business ends in a 404 before a handler can use it.
printing::Till business_till(web::Request& request, const User& user) {
  auto till = printing::find_till(request.db(), user.business_id, web::path_int(request, "till_id"));
  if (!till) throw HttpError(404, "No such till");
  return std::move(*till);
}

// The port as typed: 9100 for text that is not a whole number; a number outside 0 to 65535 is refused.
int typed_port(const std::string& typed) {
  const auto port = parse_int64(trim(typed));
  if (!port) return printing::DEFAULT_PRINTER_PORT;
  // The range is tested on the 64-bit value, before the cast. Narrowed first, 4294976396 would
  // typically become 9100 and pass; here it is refused. Zero is accepted.
  if (*port < 0 || *port > kMaxPort) throw HttpError(400, "The printer port is not between 0 and 65535");
  return static_cast<int>(*port);
}

// Blank text gives nothing, which till_save stores as "no host", so clearing the field removes the
// host. The text returned by printer_host_refusal is the message of the 400.
std::optional<std::string> typed_host(const std::string& typed) {
  auto host = trimmed(typed);
  if (host.empty()) return std::nullopt;
  if (const auto refusal = printing::printer_host_refusal(host)) throw HttpError(400, *refusal);
  return host;
}

// Works on its own copy of the till. The mode, host and port are all checked before update_till,
// so a refused value throws while the stored till is still unchanged.
web::Response till_save(web::Request& request) {
  const auto user = settings_manager(request);
  auto till = business_till(request, user);
  const auto mode = web::required_form_text(request, "print_mode");
  if (!printing::is_print_mode(mode)) throw HttpError(400, "Unknown printing choice");
  const auto name = trimmed(web::required_form_text(request, "till_name"));
  // A blank name keeps the present one, unlike a blank host, which clears it.
  if (!name.empty()) till.till_name = name;
  till.print_mode = mode;
  till.printer_host = typed_host(web::form_text(request, "printer_host"));
  till.printer_port = typed_port(web::form_text(request, "printer_port"));
  printing::update_till(request.db(), till);
  request.db().commit();
  return web::Response::redirect(std::string(kPrinterPath) + "?saved=1");
}

// Runs a test print with no transaction held (a printer may take seconds to answer) and answers the printer page
// with its outcome.
web::Response test_print_answer(web::Request& request, const std::function<void()>& print) {
  std::optional<std::string> failure;
  {
    // The inner block ends the pause before the answer is built. The message is kept in failure,
    // declared outside the block, so it outlasts both the pause and the exception.
    const db::TransactionPause unlocked(request.db());
    try {
      print();
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  // The message is free text, so it is encoded; a space or "&" in it would otherwise break or cut
  // short the query string.
  if (failure) return web::Response::redirect(std::string(kPrinterPath) + "?test_error=" + web::percent_encode(*failure));
  return web::Response::redirect(std::string(kPrinterPath) + "?test_ok=1");
}

std::string full_name(const User& user) { return user.first_name + " " + user.last_name; }

web::Response till_test_print(web::Request& request) {
  const auto user = settings_manager(request);
  const auto till = business_till(request, user);
  const auto mode = printing::print_mode(till);
  // These two modes are answered before get_printer_for_till is asked for a printer.
  if (mode == printing::PRINT_MODE_BROWSER || mode == printing::PRINT_MODE_NONE) {
    return web::Response::redirect(std::string(kPrinterPath) + "?test_error=" + web::percent_encode(kBrowserTillSentence));
  }
  // The user and till are loaded beforehand because the function runs while the transaction is
  // paused; it must not use the session. Capturing by reference works since test_print_answer
  // calls it before returning.
  return test_print_answer(request, [&] {
    printing::get_printer_for_till(till)->print_report(
        kTestTitle, {"Test print for " + till.till_name + ".", "Sent by " + full_name(user)});
  });
}

// Tests the printer given by get_printer(), with no till involved; the outcome is shown on the
// same page as a till's test.
web::Response installation_test_print(web::Request& request) {
  const auto user = settings_manager(request);
  return test_print_answer(request, [&] {
    printing::get_printer()->print_report(kTestTitle,
                                          {"This is a test print from Tavrio.", "Printed by " + full_name(user)});
  });
}

}  // namespace

// The name till_id in the patterns must match the one business_till reads from the path.
web::Router printing_settings_router() {
  web::Router router;
  router.get(kReceiptPath, receipt_settings_page);
  router.post(kReceiptPath, receipt_settings_save);
  router.get(kPrinterPath, printer_settings_page);
  router.post("/core/printer-settings/till/{till_id:int}", till_save);
  router.post("/core/printer-settings/till/{till_id:int}/test", till_test_print);
  router.post("/core/printer-settings/test", installation_test_print);
  return router;
}

}  // namespace tavrio
