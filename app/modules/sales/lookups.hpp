#pragma once
// The lookups every sales screen shares: the active branch, the branches a user may see, the permission test, the
// VAT rate of the sale screen's preview, invoice and customer lookups, printing a receipt for the till that asked
// and the VAT label of a receipt.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/decimal.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/integrations/printing/tills.hpp"
#include "app/modules/crm/tables.hpp"
#include "app/modules/sales/tables.hpp"

namespace tavrio {
namespace db {
class Session;
}
namespace web {
class Request;
}
}  // namespace tavrio

namespace tavrio::sales {

// The most invoices an invoice search answers, and the longest search text the sales screens take.
inline constexpr std::size_t INVOICE_SEARCH_LIMIT = 25;
inline constexpr std::size_t SEARCH_TEXT_MAX_CHARACTERS = 100;

// The branch ids a user may see: nothing means every branch.
using BranchIds = std::optional<std::vector<std::int64_t>>;

// The active branch of the request, or nothing.
[[nodiscard]] std::optional<Branch> default_branch(db::Session& db, const web::Request& request, const User& user);

// Nothing (every branch) for a user with multi-branch access; otherwise the active branch's id, or no id at all
// without an active branch, so that a branch-scoped cashier never sees another branch's sales.
[[nodiscard]] BranchIds visible_branch_ids(db::Session& db, const web::Request& request, const User& user);

// Whether the user's role has a row for the code: no implied codes, no Owner shortcut (the Owner role holds a row
// for every code). Call it qualified (`sales::has_permission`): the core's own test has the same shape.
[[nodiscard]] bool has_permission(db::Session& db, const User& user, std::string_view code);

// The VAT percentage of the sale screen's preview: 0 unless the business is VAT-registered, else its default "vat"
// rate (0 without one). The rate a sale is charged is decided by the sale itself.
[[nodiscard]] Decimal vat_rate(db::Session& db, const User& user);

// The invoice of the user's business with that id, within the branch ids unless they are nothing; otherwise nothing.
[[nodiscard]] std::optional<SalesInvoice> get_invoice(db::Session& db, std::int64_t invoice_id, const User& user,
                                                      const BranchIds& branch_ids);

// The customer as the sales screens' JSON: id, name (the business name, else the contact person, else the phone),
// phone, balance (what the customer owes) and creditLimit (0: none).
[[nodiscard]] nlohmann::json customer_json(db::Session& db, const crm::Customer& customer);
// The same for a whole list, with every balance from one grouped read; in the list's order.
[[nodiscard]] nlohmann::json customers_json_batch(db::Session& db, const std::vector<crm::Customer>& customers);
// The business's customers among the ids by id ("7" → {"id", "name", "phone"}, named as customer_json names
// them), read in one query and without their balances: what a list of invoices shows of its customers.
[[nodiscard]] nlohmann::json customer_names_by_id(db::Session& db, std::int64_t business_id,
                                                  const std::vector<std::int64_t>& ids);

// The business's invoices within the branch ids (unless nothing), voided ones included, whose number contains the
// trimmed text as it is written ("%" and "_" are plain characters), ignoring ASCII case; every invoice for a blank
// text. Newest sale date first, then highest id; at most `limit`.
[[nodiscard]] std::vector<SalesInvoice> search_invoices(db::Session& db, std::int64_t business_id,
                                                        std::string_view text, const BranchIds& branch_ids,
                                                        std::size_t limit = INVOICE_SEARCH_LIMIT);

// A search text of the query: "" when absent; one longer than SEARCH_TEXT_MAX_CHARACTERS makes the request
// malformed (RequestValidationError, answered 422).
[[nodiscard]] std::string search_text(const web::Request& request, const std::string& name);

// How printing a receipt for the till went.
struct TillPrint {
  bool printed = false;               // no printing problem to warn the cashier about
  std::optional<std::string> error{};  // the printer's sentence when it failed
  bool browser_print = false;          // the till's own browser is to print the receipt page
  std::string outcome{};               // what really happened, in a sentence for the cashier
};

// What the cashier is told of each outcome.
inline constexpr std::string_view PRINTED_ON_TILL = "Printed on the till's printer.";
inline constexpr std::string_view NO_PRINTER_SET_UP = "No printer is set up: the receipt was not printed.";
inline constexpr std::string_view PRINT_FROM_BROWSER = "Print it from this browser instead.";
inline constexpr std::string_view TILL_PRINTS_IN_BROWSER = "This till prints from its own browser.";
inline constexpr std::string_view TILL_DOES_NOT_PRINT = "This till is set not to print receipts.";

// What a sale sent again answers of printing for the till that asked: nothing prints a second time, and a till whose
// browser prints (a "browser" till, or an "install" one, or a browser without a till, when the installation's
// printer connection is "dummy" or "none") is told as the first time, so that it prints again.
[[nodiscard]] TillPrint replayed_print(db::Session& db, const web::Request& request, const User& user);

// Prints the invoice's receipt where the till wants it: nothing for a "browser" or "none" till, else on the printer
// of `get_printer_for_till` (no till counts as "install"). A failure is answered, and logged as a warning, never
// raised: the sale it prints for has been committed. Call it with no transaction open (after the commit), so that a
// slow printer holds no lock.
[[nodiscard]] TillPrint print_receipt_at(db::Session& db, const std::optional<printing::Till>& till,
                                         const SalesInvoice& invoice);
// The same for the till of the browser that asked (`current_till`).
[[nodiscard]] TillPrint print_receipt_for_this_till(db::Session& db, const web::Request& request, const User& user,
                                                    const SalesInvoice& invoice);
// The print's part of a JSON answer: printed, printError, browserPrint and printMessage.
void add_print_answer(nlohmann::json& answer, const TillPrint& print);

// The distinct VAT rates charged on the lines, lines without a rate or at 0 left out, ascending, each without
// trailing zeros and with "%" ("12.5%, 18%"); empty text when no line has one.
[[nodiscard]] std::string receipt_vat_rate_label(const std::vector<SalesInvoiceItem>& items);

}  // namespace tavrio::sales
