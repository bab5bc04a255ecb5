/*
 * Answers the questions the sales screens share and prints receipts. Reading starts from
 * visible_branch_ids, whose answer get_invoice and search_invoices take as their limit; customer
 * JSON is built by shared helpers, so a name is chosen the same way with or without balances. For
 * printing, the till's mode decides: a till printed elsewhere is answered at once, otherwise
 * print_receipt_at tries the printer and turns a failure into a TillPrint. replayed_print follows
 * the same mode tests without printing, and add_print_answer copies the TillPrint into the reply.
 */
#include "app/modules/sales/lookups.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/log.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/db/session.hpp"
#include "app/integrations/printing/factory.hpp"
#include "app/integrations/printing/tills.hpp"
#include "app/modules/crm/balance.hpp"
#include "app/modules/sales/receipt.hpp"
#include "app/modules/sales/services.hpp"
#include "app/web/router.hpp"

namespace tavrio::sales {

namespace {

// A blank ?2 or a null ?3 switches its condition off. An invoice with a null number matches a
// blank text alone, since instr of null is null. The id settles the order within one sale date.
const std::string kSearchInvoices = fmt::format("SELECT {} FROM sales_invoices WHERE business_id = ?1 "
                                                "AND (?2 = '' OR instr(lower(invoice_number), lower(?2)) > 0) "
                                                "AND (?3 IS NULL OR branch_id IN (SELECT value FROM json_each(?3))) "
                                                "ORDER BY sale_date DESC, id DESC LIMIT ?4",
                                                INVOICE_COLUMNS);

// An empty text counts as missing, so an empty business name falls through to the next choice.
std::string filled_or(const std::optional<std::string>& text, std::string_view fallback) {
  return text && !text->empty() ? *text : std::string(fallback);
}

// The business name, else the contact person, else the phone.
std::string customer_name(const std::optional<std::string>& business_name,
                          const std::optional<std::string>& contact_person, const std::optional<std::string>& phone) {
  return filled_or(business_name, filled_or(contact_person, phone.value_or("")));
}

std::string customer_name(const crm::Customer& customer) {
  return customer_name(customer.business_name, customer.contact_person, customer.phone);
}

// ?2 is a JSON array of ids; walking it and looking each customer up by its key needs no temporary table.
constexpr std::string_view kCustomerNames =
    "SELECT c.id, c.business_name, c.contact_person, c.phone FROM json_each(?2) AS wanted "
    "JOIN customers c ON c.id = wanted.value WHERE c.business_id = ?1";

// A negative credit limit is sent as 0, so -500 becomes 0.
nlohmann::json customer_with_balance(const crm::Customer& customer, Money balance) {
  return {{"id", customer.id},
          {"name", customer_name(customer)},
          {"phone", customer.phone ? nlohmann::json(*customer.phone) : nlohmann::json(nullptr)},
          {"balance", balance},
          {"creditLimit", std::max<Money>(customer.credit_limit, 0)}};
}

// The installation has no real printer: the till's own browser prints what the server "printed".
bool prints_in_browser_instead(std::string_view mode) {
  return mode == printing::PRINT_MODE_INSTALL && printing::installation_prints_nothing();
}

// A till the server never prints for: one that prints in its own browser, or not at all.
std::optional<TillPrint> printed_elsewhere(std::string_view mode) {
  // Both answers set printed so that the cashier gets no warning; an empty result means the server
  // has to go on and print.
  if (mode == printing::PRINT_MODE_BROWSER) {
    return TillPrint{.printed = true, .browser_print = true, .outcome = std::string(TILL_PRINTS_IN_BROWSER)};
  }
  if (mode == printing::PRINT_MODE_NONE) return TillPrint{.printed = true, .outcome = std::string(TILL_DOES_NOT_PRINT)};
  return std::nullopt;
}

// The caller decides printed: true when the print call went through or the sale is replayed, false
// when printing threw. Either way the browser is asked to print.
TillPrint no_printer_set_up(bool printed) {
  return {.printed = printed,
          .browser_print = true,
          .outcome = fmt::format("{} {}", NO_PRINTER_SET_UP, PRINT_FROM_BROWSER)};
}

}  // namespace

std::optional<Branch> default_branch(db::Session& db, const web::Request& request, const User& user) {
  return get_active_branch(db, request, user);
}

BranchIds visible_branch_ids(db::Session& db, const web::Request& request, const User& user) {
  if (has_multi_branch_access(db, user)) return std::nullopt;
  const auto active = default_branch(db, request, user);
  // An empty list is not the same as nothing: it matches no branch, while nothing lifts the limit.
  return active ? std::vector<std::int64_t>{active->id} : std::vector<std::int64_t>{};
}

bool has_permission(db::Session& db, const User& user, std::string_view code) {
  return user.role_id && role_holds(db, *user.role_id, std::string(code));
}

Decimal vat_rate(db::Session& db, const User& user) { return current_vat_rate(db, user.business_id); }

std::optional<SalesInvoice> get_invoice(db::Session& db, std::int64_t invoice_id, const User& user,
                                        const BranchIds& branch_ids) {
  auto invoice = find_invoice(db, user.business_id, invoice_id);
  if (!invoice || !branch_ids) return invoice;
  // An invoice that has no branch is hidden from a user limited to branches, even though the
  // business matches.
  const bool visible = invoice->branch_id && std::ranges::find(*branch_ids, *invoice->branch_id) != branch_ids->end();
  return visible ? invoice : std::nullopt;
}

nlohmann::json customer_json(db::Session& db, const crm::Customer& customer) {
  return customer_with_balance(customer, crm::customer_balance(db, customer.id));
}

nlohmann::json customers_json_batch(db::Session& db, const std::vector<crm::Customer>& customers) {
  auto list = nlohmann::json::array();
  if (customers.empty()) return list;
  std::vector<std::int64_t> ids;
  ids.reserve(customers.size());
  for (const auto& customer : customers) ids.push_back(customer.id);
  const auto balances = crm::customer_balances(db, ids);
  for (const auto& customer : customers) {
    const auto owed = balances.find(customer.id);
    // A customer absent from the balances is shown as owing 0.
    list.push_back(customer_with_balance(customer, owed == balances.end() ? 0 : owed->second));
  }
  return list;
}

nlohmann::json customer_names_by_id(db::Session& db, std::int64_t business_id, const std::vector<std::int64_t>& ids) {
  auto by_id = nlohmann::json::object();
  if (ids.empty()) return by_id;
  // The ids travel as one JSON array such as [3,7], so the SQL text is the same for any number of
  // them. An id of another business yields no row and so no entry.
  auto row = db.query(kCustomerNames, business_id, nlohmann::json(ids).dump());
  while (row.next()) {
    const auto id = row.int64(0);
    const auto phone = row.optional_text(3);
    by_id[std::to_string(id)] = {{"id", id},
                                 {"name", customer_name(row.optional_text(1), row.optional_text(2), phone)},
                                 {"phone", phone ? nlohmann::json(*phone) : nlohmann::json(nullptr)}};
  }
  return by_id;
}

std::vector<SalesInvoice> search_invoices(db::Session& db, std::int64_t business_id, std::string_view text,
                                          const BranchIds& branch_ids, std::size_t limit) {
  // Nothing stays null and lifts the branch condition, whereas an empty list becomes [] and
  // matches no invoice.
  const auto branches = branch_ids ? std::optional<std::string>(nlohmann::json(*branch_ids).dump()) : std::nullopt;
  std::vector<SalesInvoice> invoices;
  auto row = db.query(kSearchInvoices, business_id, trimmed(text), branches, static_cast<std::int64_t>(limit));
  while (row.next()) invoices.push_back(invoice_from_row(row));
  return invoices;
}

std::string search_text(const web::Request& request, const std::string& name) {
  auto text = web::query_text(request, name);
  // The limit counts characters, not bytes: 100 pass and 101 are refused. The message spells out
  // the number, so it has to change with the constant.
  if (utf8_length(text) > SEARCH_TEXT_MAX_CHARACTERS) {
    throw RequestValidationError({{"query", name, "the search text is longer than 100 characters"}});
  }
  return text;
}

TillPrint replayed_print(db::Session& db, const web::Request& request, const User& user) {
  const auto mode = printing::print_mode(printing::current_till(db, request, user.business_id));
  if (auto elsewhere = printed_elsewhere(mode)) return *elsewhere;
  if (prints_in_browser_instead(mode)) return no_printer_set_up(true);
  // Nothing is sent to the server's printer here; the answer is success with an empty outcome.
  return {.printed = true};
}

TillPrint print_receipt_at(db::Session& db, const std::optional<printing::Till>& till, const SalesInvoice& invoice) {
  // This check stands outside the try, so a call inside a transaction does throw instead of
  // becoming a failed print.
  if (db.in_transaction()) throw std::logic_error("a receipt prints with no transaction open");
  const auto mode = printing::print_mode(till);
  if (auto elsewhere = printed_elsewhere(mode)) return *elsewhere;
  // Without a real printer the server "prints" on nothing (or fails to), and the till's browser prints instead.
  const bool instead = prints_in_browser_instead(mode);
  // Printing is attempted even when the browser will print instead. An exception from getting the
  // printer or from the printing itself ends in the catch below.
  try {
    print_invoice_receipt(*printing::get_printer_for_till(till), db.engine(), invoice);
    return instead ? no_printer_set_up(true) : TillPrint{.printed = true, .outcome = std::string(PRINTED_ON_TILL)};
  } catch (const std::exception& failure) {
    log::get("tavrio.sales")->warn("Printing receipt for invoice {} failed: {}", invoice.id, failure.what());
    // The error keeps the exception's text in both cases, while the outcome is the cashier's
    // sentence: without a real printer it points to the browser rather than to the failure.
    auto failed = instead ? no_printer_set_up(false)
                          : TillPrint{.outcome = fmt::format("The receipt did not print: {}", failure.what())};
    failed.error = failure.what();
    return failed;
  }
}

TillPrint print_receipt_for_this_till(db::Session& db, const web::Request& request, const User& user,
                                      const SalesInvoice& invoice) {
  if (db.in_transaction()) throw std::logic_error("a receipt prints with no transaction open");
  return print_receipt_at(db, printing::current_till(db, request, user.business_id), invoice);
}

void add_print_answer(nlohmann::json& answer, const TillPrint& print) {
  answer["printed"] = print.printed;
  answer["printError"] = json_text_or_null(print.error);
  answer["browserPrint"] = print.browser_print;
  answer["printMessage"] = print.outcome;
}

std::string receipt_vat_rate_label(const std::vector<SalesInvoiceItem>& items) {
  // The set both sorts and removes repeats: lines at 18, none, 0, 12.5 and 18 leave 12.5 and 18,
  // which become "12.5%, 18%".
  std::set<Decimal> rates;
  for (const auto& item : items) {
    if (item.vat_rate && *item.vat_rate > Decimal()) rates.insert(*item.vat_rate);
  }
  std::string label;
  for (const auto& rate : rates) {
    if (!label.empty()) label += ", ";
    label += rate.to_string() + "%";
  }
  return label;
}

}  // namespace tavrio::sales
