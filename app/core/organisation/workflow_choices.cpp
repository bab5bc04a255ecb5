/*
 * Fills the pick lists of forms and checks the record a form sends back, both driven by one table
 * of SQL pairs. Each kind has a listing query and an existence query, and both are limited to the
 * user's business, so an id passes the check only if the kind's list could have offered it. Change
 * the two queries of a kind together to keep that true.
 */
#include "app/core/organisation/workflow_choices.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "app/base/errors.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

// A kind's table, the label it lists and its order; fixed text, never built from a request.
struct ChoiceKind {
  std::string_view key;
  // Rows are read by position, so the id must stay the first column and the label the second.
  std::string_view list_sql;    // id and label of business ?1, in the list's order
  std::string_view exists_sql;  // 1 when record ?2 is of business ?1
};

// Quotation lines are matched to the business through the quotation they belong to. A customer
// with an empty business name and the contact person "Amina" is listed as "Amina", but still sorts
// by the empty name, ahead of the named ones.
constexpr std::array<ChoiceKind, 8> kKinds{{
    {EMPLOYEE_CHOICES,
     "SELECT id, TRIM(first_name || ' ' || last_name) FROM employees WHERE business_id = ?1 ORDER BY first_name, id",
     "SELECT 1 FROM employees WHERE business_id = ?1 AND id = ?2"},
    {JOB_CHOICES, "SELECT id, COALESCE(job_number, '') FROM jobs WHERE business_id = ?1 ORDER BY job_number, id",
     "SELECT 1 FROM jobs WHERE business_id = ?1 AND id = ?2"},
    {PRODUCT_CHOICES, "SELECT id, product_name FROM products WHERE business_id = ?1 ORDER BY product_name, id",
     "SELECT 1 FROM products WHERE business_id = ?1 AND id = ?2"},
    {CUSTOMER_CHOICES,
     "SELECT id, COALESCE(NULLIF(business_name, ''), contact_person, '') FROM customers WHERE business_id = ?1 "
     "ORDER BY business_name, id",
     "SELECT 1 FROM customers WHERE business_id = ?1 AND id = ?2"},
    {CATEGORY_CHOICES,
     "SELECT id, category_name FROM categories WHERE business_id = ?1 ORDER BY category_name, id",
     "SELECT 1 FROM categories WHERE business_id = ?1 AND id = ?2"},
    {LEAD_CHOICES, "SELECT id, description FROM leads WHERE business_id = ?1 ORDER BY id",
     "SELECT 1 FROM leads WHERE business_id = ?1 AND id = ?2"},
    {QUOTATION_CHOICES, "SELECT id, quotation_number FROM quotations WHERE business_id = ?1 ORDER BY id",
     "SELECT 1 FROM quotations WHERE business_id = ?1 AND id = ?2"},
    {QUOTATION_ITEM_CHOICES,
     "SELECT i.id, q.quotation_number || ': ' || i.description FROM quotation_items i JOIN quotations q ON q.id = "
     "i.quotation_id WHERE q.business_id = ?1 ORDER BY i.id DESC",
     "SELECT 1 FROM quotation_items i JOIN quotations q ON q.id = i.quotation_id WHERE q.business_id = ?1 AND "
     "i.id = ?2"},
}};

// The reference stays valid for the whole run, since it points into the constant table.
const ChoiceKind& choice_kind(std::string_view key) {
  const auto found = std::ranges::find(kKinds, key, &ChoiceKind::key);
  if (found == kKinds.end()) throw std::logic_error("no choice list of the kind " + std::string(key));
  return *found;
}

}  // namespace

std::map<std::string, std::vector<WorkflowChoice>, std::less<>> workflow_choices(
    db::Session& db, const User& user, const std::vector<std::string_view>& kinds) {
  std::map<std::string, std::vector<WorkflowChoice>, std::less<>> lists;
  for (const auto key : kinds) {
    // Made before the query runs, so a kind without records still gets an entry, with an empty
    // list.
    auto& list = lists[std::string(key)];
    auto rows = db.query(choice_kind(key).list_sql, user.business_id);
    while (rows.next()) list.push_back({rows.int64(0), rows.text(1)});
  }
  return lists;
}

void require_workflow_record(db::Session& db, const User& user, std::string_view kind,
                             std::optional<std::int64_t> id) {
  if (!id) return;
  // A record of another business gets the same 404 as a missing one, so the answer doesn't reveal
  // that the id exists.
  if (!db.scalar_int64(choice_kind(kind).exists_sql, user.business_id, *id)) {
    throw HttpError(404, "Selected record not found");
  }
}

}  // namespace tavrio
