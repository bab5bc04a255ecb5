/*
 * Serves the expense, drawing, bank account and reconciliation screens and takes their form posts.
 * A handler finds the signed-in user, reads the form, calls the accounting functions with the
 * user's business, commits and redirects to a page that reads the data afresh. The expense,
 * drawing and bank forms share one page builder between the plain view and a refused post, which
 * redraws the page with the error and status 400. The reconciliation posts have no such redraw and
 * go through refused_with_400 where a refusal is expected. Ids that arrive in a form or path are
 * looked up within the user's business before the expense, statement line and match handlers use
 * them.
 */
#include "app/modules/accounting/expense_bank_routes.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/money.hpp"
#include "app/base/number_text.hpp"
#include "app/base/payment_methods.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/banking.hpp"
#include "app/modules/accounting/expenses.hpp"
#include "app/modules/accounting/listings.hpp"
#include "app/modules/accounting/receipts.hpp"
#include "app/modules/accounting/screen_support.hpp"

namespace tavrio::accounting {

namespace {

using nlohmann::json;

// Full paths for redirects. The router at the end registers the same screens without the
// "/accounting" part, so these have to agree with where it is mounted.
constexpr std::string_view kExpensesPath = "/accounting/expenses";
constexpr std::string_view kDrawingsPath = "/accounting/drawings";
constexpr std::string_view kBanksPath = "/accounting/banks";
// The receipt and the form's few text fields.
constexpr std::size_t kExpenseBodyLimit = RECEIPT_MAX_BYTES + 64 * 1024;

// Carrying the account id in the query reopens the screen on the account just worked on; without
// it the screen would fall back to the first one.
std::string reconciliation_path(std::int64_t bank_account_id) {
  return fmt::format("/accounting/reconciliation?bank_account_id={}", bank_account_id);
}

// A typed date, or today on the computer's own clock when the text does not read as one.
Date date_or_today(std::string_view text) { return typed_date(text).value_or(computer_local_date(utc_now())); }

// An optional id field: nothing when blank, otherwise a number (or the sentence).
std::optional<std::int64_t> optional_id(web::Request& request, const std::string& name, std::string_view sentence) {
  // Trimmed first, so a field of spaces counts as nothing chosen. The handlers call this inside
  // the action they give to answer_form_post, so the thrown sentence can be shown on the redrawn
  // page.
  const auto text = std::string(trim(web::form_text(request, name)));
  if (text.empty()) return std::nullopt;
  const auto id = parse_int64(text);
  if (!id) throw ValueError(std::string(sentence));
  return id;
}

// ---- expenses ----------------------------------------------------------------------------------------------------

json expense_json(const Expense& expense, const std::map<std::int64_t, std::string>& account_names) {
  // An expense with no category and one whose account isn't in the map both end at end(), and both
  // show a null category.
  const auto category = expense.category_account_id ? account_names.find(*expense.category_account_id)
                                                     : account_names.end();
  const auto method = expense.payment_method ? std::optional(std::string(payment_method_label(*expense.payment_method)))
                                             : std::nullopt;
  // The total is worked out here from the two amounts: 100000 with VAT of 18000 shows as 118000 in
  // the money format. The receipt's path is not sent to the page, just whether there is one.
  return {{"id", expense.id},
          {"anchor", fmt::format("expense-{}", expense.id)},
          {"expense_number", json_or_null(expense.expense_number)},
          {"expense_date", json_or_null(date_text(expense.expense_date))},
          {"category", category == account_names.end() ? json(nullptr) : json(category->second)},
          {"amount", format_money(expense.amount)},
          {"vat_amount", format_money(expense.vat_amount)},
          {"total", format_money(expense.amount + expense.vat_amount)},
          {"payment_method", json_or_null(method)},
          {"reference", json_or_null(expense.reference)},
          {"description", json_or_null(expense.description)},
          {"has_receipt", expense.receipt_path.has_value()}};
}

// Builds the screen for both the plain view and a refused post; whether an error is given decides
// between status 200 and 400.
web::Response expenses_page(web::Request& request, const std::optional<std::string>& error) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  // Asked for without an account type, unlike the choice list further down, because a listed
  // expense needs its category's name whatever that account's type is.
  const auto accounts = business_accounts(db, user.business_id);
  std::map<std::int64_t, std::string> account_names;
  // Code and name are joined for display, so code 6100 and name Rent read as "6100 Rent".
  for (const auto& account : accounts) account_names.emplace(account.id, account.account_code + " " + account.account_name);
  auto expenses = json::array();
  for (const auto& expense : recent_expenses(db, user.business_id)) expenses.push_back(expense_json(expense, account_names));
  auto suppliers = json::array();
  for (const auto& supplier : business_suppliers(db, user.business_id)) {
    suppliers.push_back({{"id", supplier.id}, {"company_name", supplier.company_name}});
  }
  auto methods = json::array();
  // The choices come from the same table record_expense uses to find the paying account, so a
  // method offered here is one it can post.
  for (const auto& [method, role] : EXPENSE_PAYMENT_ACCOUNTS) methods.push_back(method);
  return templates()->render(request, "accounting/expenses.html",
                             {{"title", "Expenses"},
                              {"expenses", std::move(expenses)},
                              {"expense_accounts", account_choices(business_accounts(db, user.business_id, "expense"))},
                              {"suppliers", std::move(suppliers)},
                              {"payment_methods", std::move(methods)},
                              {"branch", json_or_null(default_branch_id(db, user))},
                              {"today", format_date(local_today())},
                              {"error", json_or_null(error)},
                              {"csrf_token", get_or_issue_csrf_token(request)}},
                             error ? 400 : 200);
}

web::Response show_expenses(web::Request& request) { return expenses_page(request, std::nullopt); }

// The receipt of the form, checked and written to the business's folder outside the write transaction; nothing
// when the form has none.
std::unique_ptr<StoredReceipt> store_receipt(web::Request& request, std::int64_t business_id) {
  const auto found = request.files.find("receipt");
  // Browsers send a file field left empty as a part with a blank filename, so that counts as no
  // receipt just as a missing part does.
  if (found == request.files.end() || found->second.filename.empty()) return nullptr;
  // Checked before anything is written, so a refused file never gets as far as the business's
  // folder.
  check_receipt(found->second.content);
  // The pause lasts until this function returns and so covers the writing of the file. Nothing in
  // between may use the database session.
  const db::TransactionPause unlocked(request.db());
  return std::make_unique<StoredReceipt>(settings().data_dir(), business_id, found->second.filename,
                                         found->second.content);
}

// Records one expense with its optional receipt. The required fields are read before
// answer_form_post; the receipt, the lookups and the posting run inside its action, where a
// refusal can redraw the page.
web::Response record_expense_submit(web::Request& request) {
  const auto user = get_current_user(request);
  const auto date_text = web::filled_form_text(request, "expense_date");
  // The date must be filled in, but text that doesn't read as a date becomes today. A blank VAT
  // field counts as 0.
  ExpenseFields fields{.expense_date = date_or_today(date_text),
                       .category_account_id = web::required_form_int(request, "category_account_id"),
                       .amount = web::required_form_int(request, "amount"),
                       .vat_amount = web::optional_form_int(request, "vat_amount").value_or(0)};
  const auto method = web::form_text(request, "payment_method");
  // A form without a payment method is taken as paid in cash.
  fields.payment_method = method.empty() ? "cash" : method;
  fields.reference = trimmed_or_null(web::form_text(request, "reference"));
  fields.description = trimmed_or_null(web::form_text(request, "description"));
  // Held outside the action so that the stored receipt lives until the whole handler ends, also
  // when the action throws and the error page is being built.
  std::unique_ptr<StoredReceipt> receipt;
  return answer_form_post(
      request,
      [&] {
        // Comes first in the action because it pauses the transaction, which has to happen before
        // the expense's own reads and writes begin. It also gives the path that is saved with the
        // expense.
        receipt = store_receipt(request, user.business_id);
        auto& db = request.db();
        fields.supplier_id = optional_id(request, "supplier_id", "Choose the supplier from the list.");
        // The id comes from the form, so it is checked against the business's own suppliers.
        // Leaving the supplier blank is allowed and skips the check.
        if (fields.supplier_id && !is_business_supplier(db, user.business_id, *fields.supplier_id)) {
          throw ValueError(fmt::format("unknown supplier_id: {}", *fields.supplier_id));
        }
        // Looked up within the user's business, so another business's account is answered in the
        // same way as one that doesn't exist.
        if (!load_account(db, user.business_id, fields.category_account_id)) {
          throw unknown_accounts_error({fields.category_account_id});
        }
        (void)bounded_sum(fields.amount, fields.vat_amount);
        // The branch is the user's default one and is not read from the form.
        fields.branch_id = default_branch_id(db, user);
        if (receipt) fields.receipt_path = receipt->path().string();
        (void)record_expense(db, fields, user);
        // One commit covers the expense row and its journal entry, so neither is saved without the
        // other.
        db.commit();
        // Must follow the commit: until the expense row is saved, nothing refers to the file, and
        // a failed commit leaves the receipt not kept.
        if (receipt) receipt->keep();
        // A redirect after the post means that reloading the page doesn't send the form again.
        return web::Response::redirect(std::string(kExpensesPath));
      },
      [&](const std::string& error) { return expenses_page(request, error); });
}

// ---- drawings ----------------------------------------------------------------------------------------------------

web::Response drawings_page(web::Request& request, const std::optional<std::string>& error) {
  const auto user = get_current_user(request);
  auto drawings = json::array();
  for (const auto& drawing : recent_drawings(request.db(), user.business_id)) {
    drawings.push_back({{"id", drawing.id},
                        {"amount", format_money(drawing.amount)},
                        {"payment_method", std::string(payment_method_label(drawing.payment_method))},
                        {"reason", drawing.reason},
                        {"drawn_at", shown_time(drawing.drawn_at)}});
  }
  auto methods = json::array();
  // This is the table record_drawing checks the method against, so the choices and the rule can't
  // drift apart.
  for (const auto& [method, role] : DRAWING_SOURCE_ACCOUNTS) methods.push_back(method);
  return templates()->render(request, "accounting/drawings.html",
                             {{"title", "Drawings"},
                              {"drawings", std::move(drawings)},
                              {"payment_methods", std::move(methods)},
                              {"error", json_or_null(error)},
                              {"csrf_token", get_or_issue_csrf_token(request)}},
                             error ? 400 : 200);
}

web::Response show_drawings(web::Request& request) { return drawings_page(request, std::nullopt); }

web::Response record_drawing_submit(web::Request& request) {
  const auto user = get_current_user(request);
  // The reason is passed on as typed; record_drawing trims it and refuses a blank one, and also
  // refuses an amount of zero or less.
  DrawingFields fields{.amount = web::required_form_int(request, "amount"),
                       .reason = web::form_text(request, "reason")};
  const auto method = web::form_text(request, "payment_method");
  // A blank field leaves the default method of DrawingFields in place.
  if (!method.empty()) fields.payment_method = method;
  return answer_form_post(
      request,
      [&] {
        auto& db = request.db();
        // A drawing takes the branch active in this request, where an expense takes the user's
        // default branch. With no active branch the field keeps its initial value.
        const auto branch = get_active_branch(db, request, user);
        if (branch) fields.branch_id = branch->id;
        (void)record_drawing(db, user.business_id, fields, user);
        // Saves the drawing and its journal entry together; a refusal thrown by record_drawing
        // never reaches this line.
        db.commit();
        return web::Response::redirect(std::string(kDrawingsPath));
      },
      [&](const std::string& error) { return drawings_page(request, error); });
}

// ---- bank accounts -----------------------------------------------------------------------------------------------

json bank_account_json(const BankAccount& account) {
  return {{"id", account.id},
          {"account_name", account.account_name},
          {"bank_name", json_or_null(account.bank_name)},
          {"account_number", json_or_null(account.account_number)},
          {"branch", json_or_null(account.branch)},
          {"currency", account.currency},
          {"gl_account_id", json_or_null(account.gl_account_id)},
          {"opening_balance", format_money(account.opening_balance)},
          {"reconciliation_url", reconciliation_path(account.id)}};
}

// Used for the plain bank list as well as for the account picker of the reconciliation screen.
json bank_accounts_json(const std::vector<BankAccount>& accounts, std::optional<std::int64_t> chosen = std::nullopt) {
  auto shown = json::array();
  for (const auto& account : accounts) {
    auto row = bank_account_json(account);
    // An empty optional equals no id, so without a chosen account every row is marked as not
    // selected.
    row["selected"] = chosen == account.id;
    shown.push_back(std::move(row));
  }
  return shown;
}

// The ledger accounts offered are those of type "asset", since a bank account stands for money the
// business holds.
web::Response banks_page(web::Request& request, const std::optional<std::string>& error) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  return templates()->render(request, "accounting/bank_accounts.html",
                             {{"title", "Bank accounts"},
                              {"bank_accounts", bank_accounts_json(business_bank_accounts(db, user.business_id))},
                              {"gl_accounts", account_choices(business_accounts(db, user.business_id, "asset"))},
                              {"error", json_or_null(error)},
                              {"csrf_token", get_or_issue_csrf_token(request)}},
                             error ? 400 : 200);
}

web::Response show_banks(web::Request& request) { return banks_page(request, std::nullopt); }

web::Response add_bank_submit(web::Request& request) {
  const auto user = get_current_user(request);
  BankAccountFields fields{.account_name = web::filled_form_text(request, "account_name"),
                           .bank_name = trimmed_or_null(web::form_text(request, "bank_name")),
                           .account_number = trimmed_or_null(web::form_text(request, "account_number")),
                           .branch = trimmed_or_null(web::form_text(request, "branch")),
                           .currency = std::string(trim(web::form_text(request, "currency"))),
                           .opening_balance = web::optional_form_int(request, "opening_balance").value_or(0)};
  // Tested after trimming, so a currency of spaces also becomes UGX.
  if (fields.currency.empty()) fields.currency = "UGX";
  return answer_form_post(
      request,
      [&] {
        // Read inside the action and not with the other fields, so that an unreadable id redraws
        // the page with its sentence.
        fields.gl_account_id = optional_id(request, "gl_account_id", "Choose the ledger account from the list.");
        (void)create_bank_account(request.db(), user.business_id, fields, user);
        request.db().commit();
        return web::Response::redirect(std::string(kBanksPath));
      },
      [&](const std::string& error) { return banks_page(request, error); });
}

// ---- reconciliation ----------------------------------------------------------------------------------------------

json transaction_json(const BankTransaction& line) {
  // A zero side is sent as empty text, so a line of debit 5000 and credit 0 shows an amount in one
  // column. Both links are built whether or not the line is reconciled.
  return {{"id", line.id},
          {"transaction_date", json_or_null(date_text(line.transaction_date))},
          {"description", json_or_null(line.description)},
          {"reference", json_or_null(line.reference)},
          {"debit", line.debit == 0 ? "" : format_money(line.debit)},
          {"credit", line.credit == 0 ? "" : format_money(line.credit)},
          {"is_reconciled", line.is_reconciled},
          {"journal_entry_id", json_or_null(line.journal_entry_id)},
          {"match_url", fmt::format("/accounting/reconciliation/transactions/{}/match", line.id)},
          {"unmatch_url", fmt::format("/accounting/reconciliation/transactions/{}/unmatch", line.id)}};
}

// Shows one bank account's statement lines beside the journal entries still open for matching. A
// business with no bank accounts still gets the page, with no account, empty lists and a balance
// of zero.
web::Response show_reconciliation(web::Request& request) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  const auto accounts = business_bank_accounts(db, user.business_id);
  const auto asked = web::optional_query_int(request, "bank_account_id");
  // Points into the accounts vector, which must therefore stay unchanged until the page is
  // rendered.
  const BankAccount* chosen = nullptr;
  for (const auto& account : accounts) {
    // The asked id is searched for among the business's own accounts. One that is missing, unknown
    // or another business's matches nothing, and the first account is shown instead.
    if (asked == account.id) chosen = &account;
  }
  if (!chosen && !accounts.empty()) chosen = &accounts.front();
  auto transactions = json::array();
  auto candidates = json::array();
  Money statement_balance = 0;
  if (chosen) {
    statement_balance = chosen->opening_balance;
    for (const auto& line : statement_lines(db, chosen->id)) {
      // A debit raises the balance and a credit lowers it: from an opening 100000, a debit of
      // 50000 and a credit of 20000 give 130000. Reconciled and unreconciled lines both count, and
      // the checked arithmetic guards the running figure against overflow.
      statement_balance = checked_sub(checked_add(statement_balance, line.debit), line.credit);
      transactions.push_back(transaction_json(line));
    }
    for (const auto& entry : unmatched_entries(db, *chosen)) {
      candidates.push_back({{"id", entry.id},
                            {"entry_date", json_or_null(date_text(entry.entry_date))},
                            {"description", json_or_null(entry.description)}});
    }
  }
  return templates()->render(request, "accounting/reconciliation.html",
                             {{"title", "Bank reconciliation"},
                              {"bank_accounts", bank_accounts_json(accounts, chosen ? std::optional(chosen->id) : std::nullopt)},
                              {"account", chosen ? bank_account_json(*chosen) : json(nullptr)},
                              {"statement_balance", format_money(statement_balance)},
                              {"transactions", std::move(transactions)},
                              {"unmatched_entries", std::move(candidates)},
                              {"today", format_date(local_today())},
                              {"error", nullptr},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response add_statement_line_submit(web::Request& request) {
  const auto user = get_current_user(request);
  const auto bank_account_id = web::path_int(request, "bank_account_id");
  auto& db = request.db();
  // add_bank_transaction is given just the account id, so ownership is settled here. An unknown
  // account and another business's get the same 404.
  if (!db.scalar_int64("SELECT 1 FROM bank_accounts WHERE id = ? AND business_id = ?", bank_account_id,
                       user.business_id)) {
    throw HttpError(404, "Bank account not found");
  }
  const auto date_text = web::filled_form_text(request, "transaction_date");
  // A blank debit or credit is read as 0, so the user can fill in one side and leave the other
  // empty.
  const StatementLine line{.date = date_or_today(date_text),
                           .description = trimmed_or_null(web::form_text(request, "description")),
                           .reference = trimmed_or_null(web::form_text(request, "reference")),
                           .debit = web::optional_form_int(request, "debit").value_or(0),
                           .credit = web::optional_form_int(request, "credit").value_or(0)};
  return refused_with_400([&] {
    (void)add_bank_transaction(db, bank_account_id, line);
    db.commit();
    return web::Response::redirect(reconciliation_path(bank_account_id));
  });
}

// Shared by matching and unmatching. The line is looked up within the user's business, so another
// business's line is a 404 like a missing one.
BankTransaction own_statement_line_or_404(web::Request& request) {
  const auto user = get_current_user(request);
  auto line = load_bank_transaction(request.db(), user.business_id, web::path_int(request, "transaction_id"));
  if (!line) throw HttpError(404, "Bank transaction not found");
  return *line;
}

web::Response match_submit(web::Request& request) {
  const auto user = get_current_user(request);
  const auto line = own_statement_line_or_404(request);
  const auto entry_id = web::required_form_int(request, "journal_entry_id");
  // The line was copied out beforehand, so its bank account id is at hand for the redirect once
  // the match is committed.
  return refused_with_400([&] {
    (void)match_bank_transaction(request.db(), line.id, entry_id, user);
    request.db().commit();
    return web::Response::redirect(reconciliation_path(line.bank_account_id));
  });
}

web::Response unmatch_submit(web::Request& request) {
  const auto user = get_current_user(request);
  const auto line = own_statement_line_or_404(request);
  (void)unmatch_bank_transaction(request.db(), line.id, user);
  // Committed before the redirect, because the reconciliation page is a new request and must find
  // the line already unmatched.
  request.db().commit();
  return web::Response::redirect(reconciliation_path(line.bank_account_id));
}

}  // namespace

// Each screen's view and its posts share one permission; keeping bank accounts falls under the
// same permission as reconciling them.
web::Router expense_bank_routes() {
  const std::vector<web::Guard> may_record_expenses{require("accounting.record_expenses")};
  const std::vector<web::Guard> may_record_drawings{require("accounting.record_drawings")};
  const std::vector<web::Guard> may_reconcile{require("accounting.reconcile_bank")};
  web::Router routes;
  routes.get("/expenses", show_expenses, may_record_expenses);
  // This post has its own body limit because it carries the receipt file along with the text
  // fields.
  routes.post("/expenses", record_expense_submit, may_record_expenses).body_limit(kExpenseBodyLimit);
  routes.get("/drawings", show_drawings, may_record_drawings);
  routes.post("/drawings", record_drawing_submit, may_record_drawings);
  routes.get("/banks", show_banks, may_reconcile);
  routes.post("/banks", add_bank_submit, may_reconcile);
  routes.get("/reconciliation", show_reconciliation, may_reconcile);
  routes.post("/reconciliation/{bank_account_id:int}/transactions", add_statement_line_submit, may_reconcile);
  routes.post("/reconciliation/transactions/{transaction_id:int}/match", match_submit, may_reconcile);
  routes.post("/reconciliation/transactions/{transaction_id:int}/unmatch", unmatch_submit, may_reconcile);
  return routes;
}

}  // namespace tavrio::accounting
