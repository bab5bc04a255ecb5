/*
 * Serves the accounting pages of one business: the chart of accounts, the journal with manual
 * entries and adjustments, and the profit and loss report. Reading handlers take the signed-in
 * user, load rows for that user's business, turn them into JSON and hand that to a template.
 * Writing handlers check the typed input first, call the posting or account functions, and commit
 * as the last database step, so a thrown refusal leaves before anything is committed. The journal
 * page first gathers what its entries share into a JournalPage, then builds each row from it
 * without another query. ledger_routes, at the end, ties the handlers to paths and permissions.
 */
#include "app/modules/accounting/ledger_routes.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/money.hpp"
#include "app/base/number_text.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/accounts.hpp"
#include "app/modules/accounting/balances.hpp"
#include "app/modules/accounting/entries.hpp"
#include "app/modules/accounting/listings.hpp"
#include "app/modules/accounting/screen_support.hpp"

namespace tavrio::accounting {

namespace {

using nlohmann::json;

// The same constant feeds the route guard and the can_manage flag of the chart page, so what the
// page is told and what the routes accept can't drift apart.
constexpr std::string_view kManagePermission = "accounting.manage_chart_of_accounts";
constexpr std::string_view kPostManualPermission = "accounting.post_manual";
// Serves as redirect target and as the stem of each adjust_url, so it has to agree with the
// /journal paths in ledger_routes.
constexpr std::string_view kJournalPath = "/accounting/journal";
// Inclusive: 500 lines pass and 501 are refused. The refusal text in manual_entry_input spells the
// number out, so change both together.
constexpr std::size_t kMaxManualLines = 500;
constexpr std::size_t kChartPeriods = 3;
// The deepest indent the chart page draws; deeper sub-accounts line up with it.
constexpr int kDeepestIndent = 4;

// The list rows, the form's action and the redirects after saving all use this path; it must keep
// matching the edit pattern in ledger_routes.
std::string edit_path(std::int64_t account_id) { return fmt::format("/accounting/chart/{}/edit", account_id); }

// The shape shared by the chart, the account form and the journal lines. It carries no current
// balance: the chart functions add a formatted "balance" themselves, while opening_balance goes
// out as the raw number.
json account_json(const ChartOfAccount& account) {
  return {{"id", account.id},
          {"account_code", account.account_code},
          {"account_name", account.account_name},
          {"account_type", account.account_type},
          {"account_subtype", json_or_null(account.account_subtype)},
          {"parent_account_id", json_or_null(account.parent_account_id)},
          {"is_system_account", account.is_system_account},
          {"is_active", account.is_active},
          {"opening_balance", account.opening_balance},
          {"description", json_or_null(account.description)},
          {"edit_url", edit_path(account.id)}};
}

// Marks the type equal to the chosen text. The match is exact, so a value outside ACCOUNT_TYPES
// simply leaves none selected.
json account_types_json(std::string_view chosen) {
  auto types = json::array();
  for (const auto type : ACCOUNT_TYPES) types.push_back({{"value", type}, {"selected", type == chosen}});
  return types;
}

// ---- chart -------------------------------------------------------------------------------------------------------

// The tree as rows with their depth: the page indents them, no template recursion needed.
void add_rows(const ChartNode& node, int depth, const Balances& balances, json& rows) {
  auto row = account_json(node.account);
  // An account missing from the balances is shown with zero, not left out.
  const auto balance = balances.find(node.account.id);
  row["balance"] = format_money(balance == balances.end() ? 0 : balance->second);
  row["depth"] = depth;
  // Only the drawing is capped, while depth keeps the true level: a node at depth 6 gets depth 6
  // and indent 4.
  row["indent"] = std::min(depth, kDeepestIndent);
  row["unreachable"] = node.unreachable;
  // The parent is pushed before its children are visited, so the flat list reads top-down with
  // each sub-account below its parent. The page depends on this order, because depth alone doesn't
  // say which parent a row belongs to.
  rows.push_back(std::move(row));
  for (const auto& child : node.children) add_rows(child, depth + 1, balances, rows);
}

// One group for each entry of chart_tree, with its rows flattened by add_rows. The balances are
// passed in so that the tree and the flat list in show_chart show the same figures from a single
// read.
json tree_json(const std::vector<ChartOfAccount>& accounts, const Balances& balances) {
  auto groups = json::array();
  for (const auto& group : chart_tree(accounts)) {
    auto rows = json::array();
    for (const auto& node : group.nodes) add_rows(node, 0, balances, rows);
    groups.push_back({{"account_type", group.account_type}, {"rows", std::move(rows)}});
  }
  return groups;
}

json latest_periods_json(db::Session& db, std::int64_t business_id) {
  auto periods = business_periods(db, business_id);
  // Reversing and then stopping at kChartPeriods takes the end of the list, last first. With
  // January to May in that order, the page gets May, April and March. This relies on
  // business_periods giving the oldest period first.
  std::ranges::reverse(periods);
  auto shown = json::array();
  for (const auto& period : periods) {
    if (shown.size() == kChartPeriods) break;
    shown.push_back(
        {{"period_name", period.period_name}, {"status", period.status}, {"status_text", status_words(period.status)}});
  }
  return shown;
}

web::Response show_chart(web::Request& request) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  const auto accounts = business_accounts(db, user.business_id);
  const auto balances = trial_balance(db, user.business_id);
  Money total_debit = 0;
  Money total_credit = 0;
  auto listed = json::array();
  for (const auto& account : accounts) {
    const auto found = balances.find(account.id);
    const Money balance = found == balances.end() ? 0 : found->second;
    // A balance above zero counts as debit and one below zero as credit, with the sign turned so
    // that both totals are positive. Balances of 500, -300 and -200 give a debit total of 500 and
    // a credit total of 500, so "balanced" is true. A zero balance adds to neither side.
    if (balance > 0) total_debit += balance;
    if (balance < 0) total_credit -= balance;
    auto row = account_json(account);
    row["balance"] = format_money(balance);
    listed.push_back(std::move(row));
  }
  return templates()->render(request, "accounting/chart.html",
                             {{"title", "Chart of accounts"},
                              {"accounts", std::move(listed)},
                              {"tree", tree_json(accounts, balances)},
                              {"account_types", account_types_json("")},
                              {"total_debit", format_money(total_debit)},
                              {"total_credit", format_money(total_credit)},
                              {"balanced", total_debit == total_credit},
                              {"periods", latest_periods_json(db, user.business_id)},
                              {"can_manage", has_permission(db, user, std::string(kManagePermission))}});
}

// ---- account forms -----------------------------------------------------------------------------------------------

// The fields of the account form; the parent is checked against the business's accounts (and, when editing, the
// account's own sub-accounts).
AccountFields account_fields(web::Request& request, const std::vector<ChartOfAccount>& accounts,
                             std::optional<std::int64_t> editing) {
  AccountFields fields;
  fields.account_name = web::filled_form_text(request, "account_name");
  fields.account_type = std::string(trim(web::filled_form_text(request, "account_type")));
  fields.account_subtype = trimmed_or_null(web::form_text(request, "account_subtype"));
  fields.description = trimmed_or_null(web::form_text(request, "description"));
  // A missing opening balance counts as zero.
  fields.opening_balance = web::optional_form_int(request, "opening_balance").value_or(0);
  // The type must match a listed one exactly once the outer spaces are trimmed. The message
  // repeats the list in words, so it has to follow any change to ACCOUNT_TYPES.
  if (std::ranges::find(ACCOUNT_TYPES, fields.account_type) == ACCOUNT_TYPES.end()) {
    throw ValueError("account_type must be one of asset, liability, equity, income, expense");
  }
  const auto parent_text = std::string(trim(web::form_text(request, "parent_account_id")));
  // No parent chosen is valid: the account stands at the top level, and parent_account_id stays
  // unset.
  if (parent_text.empty()) return fields;
  const auto parent = parse_int64(parent_text);
  // Text that isn't a number and an id outside the given accounts get the same answer. The caller
  // must pass the accounts of the user's own business, because this lookup is what keeps another
  // business's account from becoming the parent.
  if (!parent || std::ranges::find(accounts, *parent, &ChartOfAccount::id) == accounts.end()) {
    throw ValueError("Choose the parent account from the list.");
  }
  // Needed only when editing: an account still being created has no sub-accounts yet, so it can't
  // close a loop. Without the check, moving account A under its own child B would leave the two as
  // each other's parent.
  if (editing && !parent_keeps_tree(accounts, *editing, *parent)) {
    throw ValueError("An account can't sit under itself or one of its own sub-accounts.");
  }
  fields.parent_account_id = parent;
  return fields;
}

// One page for four cases: creating or editing, each with or without a refusal to show. An absent
// account means a new one and sets the title, action and preselected choices; a present error
// turns the status from 200 into 400.
web::Response account_form(web::Request& request, const std::optional<ChartOfAccount>& account,
                           const std::optional<std::string>& error) {
  const auto user = get_current_user(request);
  const auto accounts = business_accounts(request.db(), user.business_id);
  return templates()->render(
      request, "accounting/account_form.html",
      {{"title", account ? "Edit " + account->account_name : std::string("New account")},
       {"account", account ? account_json(*account) : json(nullptr)},
       {"accounts", account_choices(accounts, account ? account->parent_account_id : std::nullopt)},
       {"account_types", account_types_json(account ? std::string_view(account->account_type) : "")},
       {"action", account ? edit_path(account->id) : std::string("/accounting/chart/new")},
       {"error", json_or_null(error)},
       {"csrf_token", get_or_issue_csrf_token(request)}},
      error ? 400 : 200);
}

web::Response new_account_form(web::Request& request) { return account_form(request, std::nullopt, std::nullopt); }

web::Response create_account_submit(web::Request& request) {
  const auto user = get_current_user(request);
  // Read outside answer_form_post, so an exception thrown here isn't passed to the error callback
  // below.
  const auto code = web::filled_form_text(request, "account_code");
  return answer_form_post(
      request,
      [&] {
        auto& db = request.db();
        const auto accounts = business_accounts(db, user.business_id);
        const auto fields = account_fields(request, accounts, std::nullopt);
        // The trimmed code is compared, so " 1010 " clashes with an existing "1010". The accounts
        // already read for the parent check serve here too, which saves a query.
        if (std::ranges::find(accounts, trim(code), &ChartOfAccount::account_code) != accounts.end()) {
          throw ValueError(fmt::format("Account code {} is already in use.", trim(code)));
        }
        const auto account = create_account(db, user.business_id, code, fields, user);
        // Commit comes before the redirect is built, because the browser's next request loads the
        // account by its id and has to find it stored.
        db.commit();
        return web::Response::redirect(edit_path(account.id));
      },
      [&](const std::string& error) { return account_form(request, std::nullopt, error); });
}

// The lookup takes the user's business along with the id from the path, and an empty result ends
// the request with 404. The edit page and its submit both go through here, so neither has to
// handle a missing account itself.
ChartOfAccount own_account_or_404(web::Request& request) {
  const auto user = get_current_user(request);
  auto account = load_account(request.db(), user.business_id, web::path_int(request, "account_id"));
  if (!account) throw HttpError(404, "Account not found");
  return *account;
}

web::Response edit_account_form(web::Request& request) {
  return account_form(request, own_account_or_404(request), std::nullopt);
}

web::Response edit_account_submit(web::Request& request) {
  const auto user = get_current_user(request);
  // Run before answer_form_post so that an unknown account answers 404 instead of coming back as a
  // form with an error.
  const auto account = own_account_or_404(request);
  return answer_form_post(
      request,
      [&] {
        auto& db = request.db();
        // Passing account.id turns on the check in account_fields that the new parent isn't the
        // account itself or one of its sub-accounts.
        const auto fields = account_fields(request, business_accounts(db, user.business_id), account.id);
        (void)update_account(db, account.id, fields, web::form_checkbox(request, "is_active"), user);
        db.commit();
        return web::Response::redirect(edit_path(account.id));
      },
      // The stored account, read afresh after the rollback.
      [&](const std::string& error) { return account_form(request, own_account_or_404(request), error); });
}

// ---- journal -----------------------------------------------------------------------------------------------------

// ?1 is a JSON array of the source documents' ids.
constexpr std::string_view kReturnInvoices =
    "SELECT id, original_invoice_id FROM sales_returns WHERE id IN (SELECT value FROM json_each(?1))";
// The three queries share one shape that documents_behind reads by position: first the source
// document's id, then the document behind it. A new query of this kind has to keep that column
// order.
constexpr std::string_view kPaymentInvoices =
    "SELECT id, invoice_id FROM payments WHERE id IN (SELECT value FROM json_each(?1))";
constexpr std::string_view kReturnGrns =
    "SELECT id, grn_id FROM purchase_returns WHERE id IN (SELECT value FROM json_each(?1))";

// The documents a page of entries links to. The permissions are asked once, and the documents behind returns and
// payments are read in one query for each kind, for the page's entries of that kind.
class SourceLinks {
 public:
  SourceLinks(web::Request& request, const std::vector<JournalEntry>& entries)
      : may_open_grns_(user_holds(request, "purchasing.create")),
        may_open_supplier_payments_(user_holds(request, "purchasing.pay_suppliers")),
        return_invoices_(documents_behind(request.db(), entries, "sales_return", "sales_returns", kReturnInvoices)),
        payment_invoices_(documents_behind(request.db(), entries, "payment", "payments", kPaymentInvoices)),
        return_grns_(may_open_grns_
                         ? documents_behind(request.db(), entries, "purchase_return", "purchase_returns", kReturnGrns)
                         : Behind{}) {}

  // The link from an entry to the document that produced it, where the user may open it.
  [[nodiscard]] std::optional<std::string> of(const JournalEntry& entry) const {
    // An entry needs both a type and an id to be linked; with either one missing there is no link,
    // as with a type not listed below.
    if (!entry.source_type || !entry.source_id) return std::nullopt;
    const auto id = *entry.source_id;
    const auto& type = *entry.source_type;
    if (type == "sales_invoice") return receipt(id);
    // Returns and payments have no page of their own here, so the link goes to the invoice behind
    // them. For payment 9 made on invoice 31, the map holds 9 -> 31 and the link is
    // /sales/receipt/31.
    if (type == "sales_return") return link(return_invoices_, id, receipt);
    if (type == "payment") return link(payment_invoices_, id, receipt);
    if (type == "goods_received_note" && may_open_grns_) return grn(id);
    // The link goes to the payments page as a whole, so the entry's source id plays no part in it.
    if (type == "supplier_payment" && may_open_supplier_payments_) return "/purchasing/payments";
    if (type == "purchase_return" && may_open_grns_) return link(return_grns_, id, grn);
    if (type == "expense") return fmt::format("/accounting/expenses#expense-{}", id);
    return std::nullopt;
  }

 private:
  using Behind = std::map<std::int64_t, std::int64_t>;  // a source document's id -> the document it belongs to

  static std::string receipt(std::int64_t invoice_id) { return fmt::format("/sales/receipt/{}", invoice_id); }
  static std::string grn(std::int64_t grn_id) { return fmt::format("/purchasing/grns/{}", grn_id); }
  // An id that isn't in the map gives no link rather than a broken one. That covers a source row
  // that wasn't found and one with no document behind it.
  static std::optional<std::string> link(const Behind& behind, std::int64_t id, std::string (*to)(std::int64_t)) {
    const auto at = behind.find(id);
    return at == behind.end() ? std::nullopt : std::optional(to(at->second));
  }

  // For the entries of the source type, what `select` (id, the document behind it, for a JSON array of ids) gives
  // for their sources; none when no entry has that type or the table is not there (its module never set up).
  static Behind documents_behind(db::Session& db, const std::vector<JournalEntry>& entries, std::string_view type,
                                 std::string_view table, std::string_view select) {
    std::vector<std::int64_t> ids;
    for (const auto& entry : entries) {
      // An entry without a source type compares unequal to any type and is passed over. Repeated
      // ids do no harm, since the query asks for membership and the map keeps one item for each
      // id.
      if (entry.source_type == type && entry.source_id) ids.push_back(*entry.source_id);
    }
    Behind behind;
    if (ids.empty() || !table_exists(db, table)) return behind;
    // The ids travel as one bound text, for example "[4,9]", so the statement stays the same
    // however many entries the page has. Being integers, they need no quoting to form valid JSON.
    auto rows = db.query(select, fmt::format("[{}]", fmt::join(ids, ",")));
    while (rows.next()) {
      // A null in the second column, such as a payment tied to no invoice, is dropped, so link
      // finds nothing for it.
      if (const auto document = rows.optional_int64(1)) behind.emplace(rows.int64(0), *document);
    }
    return behind;
  }

  // Members are initialised in the order they are declared here, not in the order of the
  // constructor's list. This flag has to stay above return_grns_, whose initialiser reads it.
  bool may_open_grns_;
  bool may_open_supplier_payments_;
  Behind return_invoices_;
  Behind payment_invoices_;
  Behind return_grns_;
};

// What the journal shows of one entry, from what the page read for all of its entries.
struct JournalPage {
  // The pointers lead into the accounts vector of show_journal. That vector must outlive the page
  // and must not be changed once they are taken.
  std::map<std::int64_t, const ChartOfAccount*> accounts;
  // Keyed by entry id. An entry without an item here is shown with no lines and a total of zero.
  std::map<std::int64_t, std::vector<JournalLine>> lines;
  ClosedPeriods closed;
  SourceLinks links;
};

json journal_row(const JournalEntry& entry, const JournalPage& page) {
  auto lines = json::array();
  Money total = 0;
  if (const auto found = page.lines.find(entry.id); found != page.lines.end()) {
    for (const auto& line : found->second) {
      const auto account = page.accounts.find(line.account_id);
      // Only debits are summed. An entry with 700 debited and 700 credited shows a total of 700,
      // not 1400.
      total += line.debit;
      lines.push_back({{"account", account == page.accounts.end() ? json(nullptr) : account_json(*account->second)},
                       {"debit", line.debit == 0 ? "" : format_money(line.debit)},
                       {"credit", line.credit == 0 ? "" : format_money(line.credit)},
                       {"description", json_or_null(line.description)}});
    }
  }
  // An entry without a date can't be placed in a period, so it isn't offered for adjustment.
  // adjust_entry_submit tests the same condition again when the form is posted, because a period
  // may have changed since the page was drawn.
  const bool adjustable = entry.entry_date && page.closed.hold(*entry.entry_date);
  return {{"entry",
           {{"id", entry.id},
            {"entry_date", json_or_null(date_text(entry.entry_date))},
            {"description", json_or_null(entry.description)},
            {"source_module", json_or_null(entry.source_module)},
            {"source_type", json_or_null(entry.source_type)},
            {"is_adjustment", entry.is_adjustment},
            {"is_reversal", entry.is_reversal},
            {"adjustment_reason", json_or_null(entry.adjustment_reason)}}},
          {"lines", std::move(lines)},
          {"source_url", json_or_null(page.links.of(entry))},
          {"total", format_money(total)},
          {"adjustable", adjustable},
          {"adjust_url", fmt::format("{}/{}/adjust", kJournalPath, entry.id)}};
}

web::Response show_journal(web::Request& request) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  const auto date_from = web::query_text(request, "date_from");
  const auto date_to = web::query_text(request, "date_to");
  const auto source_module = web::query_text(request, "source_module");
  const auto account_id = web::query_int(request, "account_id", 0);
  // The typed texts are kept beside the parsed filter and go back to the page as they were
  // entered. For the account, 0 stands for no filter, both in the query string and in what the
  // page receives.
  const JournalFilter filter{.date_from = typed_date(date_from),
                             .date_to = typed_date(date_to),
                             .source_module = text_or_null(source_module),
                             .account_id = account_id == 0 ? std::nullopt : std::optional(account_id)};
  const auto accounts = business_accounts(db, user.business_id);
  const auto entries = journal_entries(db, user.business_id, filter);
  JournalPage page{.accounts = {},
                   .lines = lines_of_entries(db, entries),
                   .closed = ClosedPeriods::of(db, user.business_id),
                   .links = SourceLinks(request, entries)};
  // Filled only after the page is built, from the vector that stays alive until the response is
  // rendered.
  for (const auto& account : accounts) page.accounts.emplace(account.id, &account);
  auto rows = json::array();
  for (const auto& entry : entries) rows.push_back(journal_row(entry, page));
  auto modules = json::array();
  for (const auto& module : journal_source_modules(db, user.business_id)) {
    modules.push_back({{"value", module}, {"selected", module == source_module}});
  }
  return templates()->render(request, "accounting/journal.html",
                             {{"title", "Journal"},
                              {"rows", std::move(rows)},
                              {"accounts", account_choices(accounts, filter.account_id)},
                              {"date_from", date_from},
                              {"date_to", date_to},
                              {"source_module", source_module},
                              {"account_id", account_id},
                              {"source_modules", std::move(modules)},
                              {"can_post_manual", has_permission(db, user, std::string(kPostManualPermission))},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// ---- manual entries ----------------------------------------------------------------------------------------------

web::Response manual_entry_form(web::Request& request) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  return templates()->render(request, "accounting/manual_entry.html",
                             {{"title", "New journal entry"},
                              {"accounts", account_choices(business_accounts(db, user.business_id))},
                              {"branch", json_or_null(default_branch_id(db, user))},
                              {"today", format_date(local_today())},
                              {"error", nullptr},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// The noreturn mark matters to the callers: they dereference an optional or an iterator right
// after calling this for the empty case, and rely on control never coming back.
[[noreturn]] void malformed(const std::string& field, const std::string& message) {
  throw RequestValidationError({{"json", field, message}});
}

std::int64_t whole_member(const json& object, const std::string& key, std::optional<std::int64_t> fallback,
                          const std::string& where) {
  const auto found = object.find(key);
  // An explicit null counts as a missing key: the fallback is used if there is one, otherwise the
  // field is reported as required.
  if (found == object.end() || found->is_null()) {
    if (!fallback) malformed(where + key, "field required");
    return *fallback;
  }
  // A whole number beyond 64 signed bits is as malformed as a fraction.
  const bool fits = found->is_number_integer() &&
                    (!found->is_number_unsigned() ||
                     found->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  // The JSON library stores large positive numbers as unsigned, and reading 9223372036854775808 as
  // signed would wrap it to a negative amount. It is one above the largest signed value, so it is
  // refused. A number written as 12.0 is a floating-point value and is refused as well.
  if (!fits) malformed(where + key, "value is not a whole number");
  return found->get<std::int64_t>();
}

// One line of the body; amounts below zero are refused, since a line moves value one way.
JournalLineEntry manual_line(const json& line, std::size_t index) {
  // The prefix puts the line's position into the field name, so a bad debit in the third line is
  // reported as lines.2.debit, counted from zero.
  const auto where = fmt::format("lines.{}.", index);
  if (!line.is_object()) malformed(where, "value is not an object");
  JournalLineEntry entry{.account_id = whole_member(line, "account_id", std::nullopt, where),
                         .debit = whole_member(line, "debit", 0, where),
                         .credit = whole_member(line, "credit", 0, where)};
  const auto description = line.find("description");
  if (description != line.end() && !description->is_null()) {
    if (!description->is_string()) malformed(where + "description", "value is not text");
    entry.description = description->get<std::string>();
  }
  if (entry.debit < 0 || entry.credit < 0) throw ValueError("Amounts can't be negative.");
  return entry;
}

struct ManualEntryInput {
  Date date{};
  std::string description{};
  std::optional<std::int64_t> branch_id{};
  std::vector<JournalLineEntry> lines{};
};

ManualEntryInput manual_entry_input(const web::Request& request) {
  const auto body = request.json();
  if (!body.is_object()) malformed("body", "value is not an object");
  const auto date_text = text_member(body, "date");
  if (!date_text) malformed("date", "field required");
  const auto date = parse_date(*date_text);
  if (!date) malformed("date", "value is not a date");
  const auto description = text_member(body, "description");
  if (!description) malformed("description", "field required");
  ManualEntryInput input{.date = *date, .description = *description};
  if (const auto branch = body.find("branch_id"); branch != body.end() && !branch->is_null()) {
    input.branch_id = whole_member(body, "branch_id", std::nullopt, "");
  }
  const auto lines = body.find("lines");
  if (lines == body.end() || !lines->is_array()) malformed("lines", "field required");
  // Checked before any line is converted, so an oversized body is turned away without working
  // through its lines. An empty array passes here and is refused in post_manual_entry_submit.
  if (lines->size() > kMaxManualLines) throw ValueError("A journal entry can have at most 500 lines.");
  for (std::size_t i = 0; i < lines->size(); ++i) input.lines.push_back(manual_line((*lines)[i], i));
  return input;
}

web::Response post_manual_entry_submit(web::Request& request) {
  const auto user = get_current_user(request);
  return refused_with_400([&] {
    const auto input = manual_entry_input(request);
    if (input.lines.empty()) throw ValueError("Add at least one line");
    auto& db = request.db();
    // The branch is looked up together with the user's business, so the id of another business's
    // branch gets the same answer as one that doesn't exist. With no branch given, the query is
    // skipped.
    if (input.branch_id &&
        !db.scalar_int64("SELECT 1 FROM branches WHERE id = ? AND business_id = ?", *input.branch_id,
                         user.business_id)) {
      throw ValueError(fmt::format("unknown branch_id: {}", *input.branch_id));
    }
    const auto entry = post_manual_entry(db, input.lines, input.date, input.description, input.branch_id, user);
    db.commit();
    // The body came as JSON and the answer does too: the next page is named in a field for the
    // caller to open, rather than sent as an HTTP redirect.
    return web::Response::json({{"entryId", entry.id}, {"redirectUrl", kJournalPath}});
  });
}

// ---- corrections of closed months --------------------------------------------------------------------------------

web::Response adjust_entry_submit(web::Request& request) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  const auto entry = load_journal_entry(db, web::path_int(request, "entry_id"));
  // load_journal_entry is asked by id alone, so the business is compared here. An entry of another
  // business answers 404 just like a missing one, which doesn't reveal that it exists.
  if (!entry || entry->business_id != user.business_id) throw HttpError(404, "Journal entry not found");
  const auto debit_account = web::required_form_int(request, "debit_account_id");
  const auto credit_account = web::required_form_int(request, "credit_account_id");
  const auto amount = web::required_form_int(request, "amount");
  const auto reason = web::form_text(request, "reason");
  return refused_with_400([&] {
    if (!entry->entry_date || !in_closed_period(db, user.business_id, *entry->entry_date)) {
      throw ValueError("Only an entry in a closed or locked period can be adjusted here.");
    }
    if (amount <= 0) throw ValueError("An adjustment must be a positive amount.");
    if (debit_account == credit_account) {
      throw ValueError("An adjustment must move value between two different accounts.");
    }
    // The same amount goes to one account as debit and to the other as credit, so the pair
    // balances by construction. With 2500, the first line debits 2500 and the second credits 2500.
    // The entry is dated today, since the original's own period is closed, and it keeps the
    // original's branch.
    const std::vector<JournalLineEntry> lines{
        {.account_id = debit_account, .debit = amount, .description = "Prior period adjustment"},
        {.account_id = credit_account, .credit = amount, .description = "Prior period adjustment"}};
    (void)post_prior_period_adjustment(db, lines, entry->id, reason, user,
                                       {.date = local_today(), .branch_id = entry->branch_id});
    db.commit();
    return web::Response::redirect(std::string(kJournalPath));
  });
}

// ---- profit and loss ---------------------------------------------------------------------------------------------

json pl_lines_json(const std::vector<ProfitAndLossLine>& lines) {
  auto shown = json::array();
  for (const auto& line : lines) {
    shown.push_back({{"account_id", line.account_id}, {"name", line.name}, {"amount", format_money(line.amount)}});
  }
  return shown;
}

web::Response show_profit_loss(web::Request& request) {
  const auto user = get_current_user(request);
  const Date today = computer_local_date(utc_now());
  // Without a usable start date the report begins on the first of the current month, and without
  // an end date it stops today. Opened on 17 March with no dates, it covers 1 to 17 March. The
  // dates actually used go back to the page.
  const Date first = typed_date(web::query_text(request, "date_from")).value_or(today.year() / today.month() / 1);
  const Date last = typed_date(web::query_text(request, "date_to")).value_or(today);
  const auto result = profit_and_loss(request.db(), user.business_id, first, last);
  return templates()->render(request, "accounting/profit_loss.html",
                             {{"title", "Profit & loss"},
                              {"result",
                               {{"income_lines", pl_lines_json(result.income_lines)},
                                {"expense_lines", pl_lines_json(result.expense_lines)},
                                {"total_income", format_money(result.total_income)},
                                {"total_expense", format_money(result.total_expense)},
                                {"net_profit", format_money(result.net_profit)},
                                {"is_loss", result.net_profit < 0}}},
                              {"date_from", format_date(first)},
                              {"date_to", format_date(last)}});
}

web::Response to_chart(web::Request&) { return web::Response::redirect("/accounting/chart"); }

}  // namespace

// The paths are relative, while edit_path and kJournalPath begin with /accounting, so the router
// has to be mounted there for links and redirects to land. Each form and its submit share the same
// guard list: a permission changed for one must be changed for the other, or users could open a
// form they can't send.
web::Router ledger_routes() {
  const std::vector<web::Guard> may_manage{require(std::string(kManagePermission))};
  const std::vector<web::Guard> may_post{require(std::string(kPostManualPermission))};
  web::Router routes;
  routes.get("/", to_chart);
  routes.get("/chart", show_chart);
  routes.get("/chart/new", new_account_form, may_manage);
  routes.post("/chart/new", create_account_submit, may_manage);
  routes.get("/chart/{account_id:int}/edit", edit_account_form, may_manage);
  routes.post("/chart/{account_id:int}/edit", edit_account_submit, may_manage);
  routes.get("/journal", show_journal);
  routes.get("/journal/new", manual_entry_form, may_post);
  routes.post("/journal/new", post_manual_entry_submit, may_post);
  routes.post("/journal/{entry_id:int}/adjust", adjust_entry_submit, may_post);
  routes.get("/profit-loss", show_profit_loss);
  return routes;
}

}  // namespace tavrio::accounting
