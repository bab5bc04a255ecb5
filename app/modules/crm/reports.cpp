/*
 * Answers the crm reports as JSON: one customer's statement and purchase history, the ageing of
 * debtors and creditors, dormant customers and exceeded credit limits. The reports on one customer
 * first pass through business_customer_name, which ties the customer to the business. Statement
 * and ageing figures are computed by functions such as customer_statement and debtors_aging and
 * only shaped here, while the other reports run their own SQL and leave out voided invoices.
 * MODULE_REPORTS wraps each report in a ReportSpec, and register_module hands the list to the
 * registrar.
 */
#include "app/modules/crm/reports.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/core/reports/report_values.hpp"
#include "app/db/session.hpp"
#include "app/modules/crm/balance.hpp"

namespace tavrio::crm {

namespace {

using nlohmann::ordered_json;
using std::chrono::days;
using std::chrono::sys_days;

// A customer as the statement and the credit report name it: its name, else its contact person, else its phone.
constexpr std::string_view kCustomerName =
    "COALESCE(NULLIF(c.business_name, ''), NULLIF(c.contact_person, ''), c.phone, '')";

// Converts the UTC clock to this computer's local date, from which the reports take their default
// dates and count their days.
Date today() { return computer_local_date(utc_now()); }

// Calendar dates cannot be subtracted directly, so both go through sys_days. From 2024-02-28 to
// 2024-03-01 gives 2, and the result is negative when the second date is the earlier one.
std::int64_t days_between(Date earlier, Date later) { return (sys_days{later} - sys_days{earlier}).count(); }

// The customer's name when it is one of the business's; otherwise the refusal.
std::string business_customer_name(db::Session& db, std::int64_t business_id,
                                   std::optional<std::int64_t> customer_id) {
  // This has to come first: the callers dereference customer_id after this function returns,
  // relying on it having thrown for an empty one.
  if (!customer_id) throw ValueError("Choose a customer for this report.");
  // kCustomerName ends in '', so a customer with no name, contact person or phone still gives an
  // empty text rather than NULL. A missing result therefore means that no row matched.
  const auto name = db.scalar_text(
      fmt::format("SELECT {} FROM customers c WHERE c.id = ? AND c.business_id = ?", kCustomerName), *customer_id,
      business_id);
  // A customer of another business gets the same message as an id that does not exist, so the
  // answer does not reveal which it was.
  if (!name) throw ValueError(fmt::format("unknown customer_id: {}", *customer_id));
  return *name;
}

// Starts from an explicit object so that no buckets give {} rather than null, and ordered_json
// keeps the buckets in the order the ageing lists them.
ordered_json buckets_json(const Aging& aging) {
  auto buckets = ordered_json::object();
  for (const auto& [bucket, amount] : aging.buckets) buckets[bucket] = amount;
  return buckets;
}

// Shared by both ageings, which differ only in party_field, the key under which a row names its
// customer or supplier.
ordered_json aging_json(const Aging& aging, const char* party_field) {
  ordered_json result{{"as_of", format_date(aging.as_of)},
                      {"rows", list_json(aging.rows,
                                         [party_field](const AgingRow& row) {
                                           return ordered_json{{"invoice_id", row.invoice_id},
                                                               {"invoice_number", optional_json(row.invoice_number)},
                                                               {party_field, row.party_name},
                                                               {"due_date", format_date(row.due_date)},
                                                               {"days_overdue", row.days_overdue},
                                                               {"balance_due", row.balance_due},
                                                               {"bucket", row.bucket}};
                                         })},
                      {"buckets", buckets_json(aging)},
                      {"total_outstanding", aging.total_outstanding}};
  // The key is present only when the ageing carries a row limit, so a reader must allow for its
  // absence.
  if (aging.row_limit) result["row_limit"] = *aging.row_limit;
  return result;
}

// Fills in what the module's reports have in common. They ask for reports.view, not for a crm
// permission.
ReportSpec crm_report(std::string key, std::string name, std::string description, ReportRun run) {
  return {.key = std::move(key),
          .name = std::move(name),
          .module = "crm",
          .description = std::move(description),
          .required_permission = std::string("reports.view"),
          .run = std::move(run)};
}

}  // namespace

ReportResult customer_statement_report(db::Session& db, std::int64_t business_id,
                                       std::optional<std::int64_t> customer_id, std::optional<Date> date_from,
                                       std::optional<Date> date_to) {
  // customer_statement and customer_balance below get no business id, so this check is what keeps
  // another business's customer out of the report. It must stay ahead of them.
  const auto name = business_customer_name(db, business_id, customer_id);
  const auto now = today();
  // Without dates the period runs from the first of the current month to today: on 2024-05-17 that
  // is 2024-05-01 to 2024-05-17.
  const auto from = date_from.value_or(now.year() / now.month() / 1);
  const auto to = date_to.value_or(now);
  const auto statement = customer_statement(db, *customer_id, from, to);
  return {{"customer_id", *customer_id},
          {"customer_name", name},
          {"date_from", format_date(from)},
          {"date_to", format_date(to)},
          {"invoices", list_json(statement.invoices,
                                 [](const StatementInvoice& invoice) {
                                   return ordered_json{{"id", invoice.id},
                                                       {"invoice_number", optional_json(invoice.invoice_number)},
                                                       {"sale_date", invoice.sale_date},
                                                       {"total", invoice.total},
                                                       {"amount_paid", invoice.amount_paid},
                                                       {"balance_due", invoice.balance_due},
                                                       {"payment_status", invoice.payment_status}};
                                 })},
          {"payments", list_json(statement.payments,
                                 [](const StatementPayment& payment) {
                                   return ordered_json{{"id", payment.id},
                                                       {"payment_number", optional_json(payment.payment_number)},
                                                       {"received_at", payment.received_at},
                                                       {"amount", payment.amount},
                                                       {"payment_method", payment.payment_method},
                                                       {"reference", optional_json(payment.reference)}};
                                 })},
          {"current_balance", customer_balance(db, *customer_id)}};
}

ReportResult customer_purchase_history(db::Session& db, std::int64_t business_id,
                                       std::optional<std::int64_t> customer_id) {
  // Called for its refusals alone, the name being dropped. Without it an unknown customer would
  // look like one with no purchases, and an empty customer_id would be dereferenced below.
  business_customer_name(db, business_id, customer_id);
  // The lines are counted in a subquery rather than a join, so an invoice without lines is still
  // listed, with a count of 0. The id settles the order of invoices with the same sale date.
  auto row = db.query("SELECT i.id, i.invoice_number, i.sale_date, i.total, i.payment_status, "
                      "(SELECT COUNT(*) FROM sales_invoice_items l WHERE l.invoice_id = i.id) FROM sales_invoices i "
                      "WHERE i.customer_id = ? AND i.business_id = ? AND i.voided_at IS NULL "
                      "ORDER BY i.sale_date DESC, i.id DESC",
                      *customer_id, business_id);
  // Made an array up front so that a customer without invoices gives [] rather than null.
  auto rows = ordered_json::array();
  while (row.next()) {
    rows.push_back({{"invoice_id", row.int64(0)},
                    {"invoice_number", optional_json(row.optional_text(1))},
                    {"sale_date", row.text(2)},
                    {"total", row.int64(3)},
                    {"payment_status", row.text(4)},
                    {"line_count", row.int64(5)}});
  }
  return rows;
}

ReportResult debtors_aging_report(db::Session& db, std::int64_t business_id, std::optional<Date> as_of) {
  // The same shaping serves both ageings; a missing as_of means today.
  return aging_json(debtors_aging(db, business_id, as_of.value_or(today())), "customer_name");
}

ReportResult creditors_aging_report(db::Session& db, std::int64_t business_id, std::optional<Date> as_of) {
  return aging_json(creditors_aging(db, business_id, as_of.value_or(today())), "supplier_name");
}

// Lists customers whose latest unvoided sale is older than the given number of days, the longest
// absent first. The inner join starts from invoices, so a customer who has never bought anything
// does not appear.
ReportResult dormant_customers(db::Session& db, std::int64_t business_id, std::int64_t days_without_purchase) {
  const auto now = today();
  // With today 2024-05-31 and 30 days the cut-off is 2024-05-01. The query compares with a strict
  // <, so a last sale on 2024-05-01 is not dormant, while one on 2024-04-30 is, at 31 days.
  const Date cut_off{sys_days{now} - days{days_without_purchase}};
  // The cut-off is bound as formatted text, so sale_date and format_date must keep a common form
  // that sorts in date order. The condition is on MAX(i.sale_date) in HAVING, because a WHERE on
  // the date would also pick customers who have bought again since.
  auto row = db.query("SELECT c.id, COALESCE(NULLIF(c.business_name, ''), NULLIF(c.contact_person, ''), 'Unknown'), "
                      "COUNT(*), MAX(i.sale_date) FROM sales_invoices i "
                      "JOIN customers c ON c.id = i.customer_id AND c.business_id = i.business_id "
                      "WHERE i.business_id = ? AND i.voided_at IS NULL GROUP BY c.id HAVING MAX(i.sale_date) < ? "
                      "ORDER BY MAX(i.sale_date), c.id LIMIT ?",
                      business_id, format_date(cut_off), DORMANT_ROW_LIMIT);
  auto rows = ordered_json::array();
  while (row.next()) {
    const auto last = row.text(3);
    const auto last_day = parse_date(last);
    // A stored date that does not parse is still shown as it is, with 0 days since the purchase.
    rows.push_back({{"customer_id", row.int64(0)},
                    {"customer_name", row.text(1)},
                    {"purchase_count", row.int64(2)},
                    {"last_purchase_date", last},
                    {"days_since_last_purchase", last_day ? days_between(*last_day, now) : 0}});
  }
  return rows;
}

// Adds up the open balances of each active customer's unvoided invoices and lists those above the
// credit limit, the largest excess first, so the row limit cuts off the smallest ones.
ReportResult credit_limit_exceptions(db::Session& db, std::int64_t business_id) {
  // A credit limit of 0 leaves the customer out altogether instead of making every debt an
  // exception. A balance equal to the limit is not an exception either.
  auto row = db.query(fmt::format("SELECT c.id, {}, c.credit_limit, SUM(i.balance_due) FROM customers c "
                                  "JOIN sales_invoices i ON i.customer_id = c.id AND i.business_id = c.business_id "
                                  "AND i.balance_due > 0 AND i.voided_at IS NULL "
                                  "WHERE c.business_id = ? AND c.is_active = 1 AND c.credit_limit > 0 GROUP BY c.id "
                                  "HAVING SUM(i.balance_due) > c.credit_limit "
                                  "ORDER BY SUM(i.balance_due) - c.credit_limit DESC, c.id LIMIT ?",
                                  kCustomerName),
                      business_id, CREDIT_EXCEPTIONS_ROW_LIMIT);
  auto rows = ordered_json::array();
  while (row.next()) {
    const auto limit = row.int64(2);
    const auto balance = row.int64(3);
    // With a limit of 100000 and open invoices of 130000, over_by is 30000. HAVING has already
    // ensured that the difference is positive.
    rows.push_back({{"customer_id", row.int64(0)},
                    {"customer_name", row.text(1)},
                    {"credit_limit", limit},
                    {"current_balance", balance},
                    {"over_by", checked_sub(balance, limit)}});
  }
  return rows;
}

// The report screens give a period and a branch only: the statement takes the period, the purchase history gets no
// customer (a customer's own page shows both), and the ageings and dormant customers keep their defaults.
const std::vector<ReportSpec> MODULE_REPORTS = {
    crm_report("customer_statement", "Customer Statement",
               "One customer's invoices and payments for a period, with balance.",
               [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                 // With no customer given, business_customer_name refuses with "Choose a customer
                 // for this report." before any statement is read.
                 return customer_statement_report(db, business_id, std::nullopt, parameters.date_from,
                                                  parameters.date_to);
               }),
    crm_report("debtors_aging", "Debtors Aging", "Outstanding customer balances aged 30/60/90/120 from due date.",
               [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                 return debtors_aging_report(db, business_id);
               }),
    crm_report("creditors_aging", "Creditors Aging", "Outstanding supplier balances aged 30/60/90/120 from due date.",
               [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                 return creditors_aging_report(db, business_id);
               }),
    crm_report("customer_purchase_history", "Customer Purchase History", "Every non-voided invoice for one customer.",
               [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                 return customer_purchase_history(db, business_id, std::nullopt);
               }),
    crm_report("dormant_customers", "Dormant Customers", "Customers with no purchase in the last N days.",
               [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                 // The number of days is left to the default argument of dormant_customers, so
                 // changing that default changes this report.
                 return dormant_customers(db, business_id);
               }),
    crm_report("credit_limit_exceptions", "Credit Limit Exceptions",
               "Customers whose balance exceeds their credit limit.",
               [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                 return credit_limit_exceptions(db, business_id);
               }),
};

}  // namespace tavrio::crm
