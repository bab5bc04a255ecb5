/*
 * Shows a business's contacts, pending follow-ups and recent notes on one page and handles the
 * four posts that add to them or complete a follow-up. The posts require crm.edit and look up the
 * customer or follow-up within the user's business before writing. The handlers, not the functions
 * they call, commit the transaction, so a refusal thrown on the way leaves nothing committed. A
 * successful post redirects to the workspace, which reads its lists afresh.
 */
#include "app/modules/crm/contact_routes.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/modules/crm/customers.hpp"
#include "app/modules/crm/view_models.hpp"
#include "app/modules/crm/workspace.hpp"

namespace tavrio::crm {

namespace {

using nlohmann::json;

// This is the full path, while add_contact_routes registers "/contacts" without the "/crm" prefix;
// the two must change together or the posts redirect to the wrong place.
constexpr const char* kWorkspaceUrl = "/crm/contacts";
constexpr const char* kEdit = "crm.edit";

json contacts_json(const std::vector<WorkspaceContact>& contacts) {
  auto rows = json::array();
  for (const auto& contact : contacts) {
    rows.push_back({{"id", contact.id},
                    {"name", contact.name},
                    {"role", json_text_or_null(contact.role)},
                    {"phone", json_text_or_null(contact.phone)},
                    {"email", json_text_or_null(contact.email)},
                    {"customer_name", json_text_or_null(contact.customer_name)},
                    {"customer_url", "/crm/customers/" + std::to_string(contact.customer_id)}});
  }
  return rows;
}

// Overdue is a text comparison, which works because year-first, zero-padded dates sort as text in
// calendar order. A follow-up due today is not overdue; one due yesterday is.
json pending_json(const std::vector<PendingFollowUp>& follow_ups, const std::string& today) {
  auto rows = json::array();
  for (const auto& follow_up : follow_ups) {
    rows.push_back({{"id", follow_up.id},
                    {"subject", follow_up.subject},
                    {"due_date", follow_up.due_date},
                    {"overdue", follow_up.due_date < today},
                    {"customer_name", json_text_or_null(follow_up.customer_name)},
                    {"customer_url", "/crm/customers/" + std::to_string(follow_up.customer_id)},
                    {"owner_first_name", json_text_or_null(follow_up.owner_first_name)},
                    {"complete_url", "/crm/follow-ups/" + std::to_string(follow_up.id) + "/complete"}});
  }
  return rows;
}

json recent_json(const std::vector<RecentNote>& notes) {
  auto rows = json::array();
  for (const auto& note : notes) {
    rows.push_back({{"id", note.id},
                    {"note", note.note},
                    {"created_at", shown_time(note.created_at)},
                    {"customer_name", json_text_or_null(note.customer_name)},
                    {"customer_url", "/crm/customers/" + std::to_string(note.customer_id)}});
  }
  return rows;
}

// The business's active customers by name, for the forms' customer choice.
json customer_choices(db::Session& db, std::int64_t business_id) {
  auto rows = json::array();
  // Ordering by id after the name keeps customers with the same name in a fixed order from one
  // load to the next.
  auto row = db.query("SELECT id, business_name FROM customers WHERE business_id = ? AND is_active = 1 "
                      "ORDER BY business_name, id",
                      business_id);
  while (row.next()) rows.push_back({{"id", row.int64(0)}, {"business_name", json_text_or_null(row.optional_text(1))}});
  return rows;
}

web::Response workspace(web::Request& request) {
  // Reading the workspace takes only a signed-in user; kEdit merely sets can_edit for the
  // template, and the posts check it again for themselves.
  const auto user = get_current_user(request);
  auto& db = request.db();
  const auto q = web::query_text(request, "q");
  // The business-local day is taken once, so the overdue flags and the date shown agree even if
  // midnight passes during the request.
  const auto today = format_date(local_today());
  // The search uses the trimmed text, while the page gets q back as it was typed.
  auto contacts = contacts_json(workspace_contacts(db, user.business_id, trimmed(q)));
  auto pending = pending_json(pending_follow_ups(db, user.business_id), today);
  auto recent = recent_json(recent_notes(db, user.business_id));
  return templates()->render(request, "crm/contacts.html",
                             {{"title", "Contacts and follow-ups"},
                              {"contacts", std::move(contacts)},
                              {"pending", std::move(pending)},
                              {"recent", std::move(recent)},
                              {"q", q},
                              {"today", today},
                              {"customers", customer_choices(db, user.business_id)},
                              {"can_edit", has_permission(db, user, kEdit)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// The posted customer, which must be one of the business's.
Customer business_customer(web::Request& request, const User& user, std::int64_t customer_id) {
  // The lookup filters by business as well as id, so another business's customer gets the same 404
  // as an unknown id.
  auto customer = find_customer(request.db(), user.business_id, customer_id);
  if (!customer) throw HttpError(404, "Customer not found");
  return *customer;
}

// Refuses a required text of the workspace forms that was only spaces (trimmed to nothing).
void refuse_blank(const std::string& text, const std::string& refusal) {
  // The callers trim first, so a name of three spaces arrives here empty. They also look up the
  // customer first, so an unknown customer is reported before a blank text.
  if (text.empty()) throw BusinessRuleError(refusal);
}

web::Response contact_submit(web::Request& request) {
  const auto user = require_permission(request, kEdit);
  const auto customer_id = web::required_form_int(request, "customer_id");
  const auto name = trimmed(web::filled_form_text(request, "name"));
  const auto customer = business_customer(request, user, customer_id);
  refuse_blank(name, "Contact name is required");
  auto& db = request.db();
  // add_contact is given no business id, so the customer lookup above is what ties the contact to
  // the user's business.
  const auto id = add_contact(db, {.customer_id = customer.id,
                                   .name = name,
                                   .role = text_or_null(web::form_text(request, "role")),
                                   .phone = text_or_null(web::form_text(request, "phone")),
                                   .email = text_or_null(web::form_text(request, "email"))});
  // The audit entry needs the new row's id, so it follows the insert. Both come before the one
  // commit, so neither is kept without the other.
  _audit(db, "customer_contacts", id, "create", std::nullopt, user.id);
  db.commit();
  return web::Response::redirect(kWorkspaceUrl);
}

web::Response follow_up_submit(web::Request& request) {
  const auto user = require_permission(request, kEdit);
  const auto customer_id = web::required_form_int(request, "customer_id");
  const auto subject = trimmed(web::filled_form_text(request, "subject"));
  const auto due = parse_date(trimmed(web::filled_form_text(request, "due_date")));
  // An unreadable date leaves due empty; refusing it here is what makes the later *due valid.
  if (!due) throw RequestValidationError({{"form", "due_date", "not a valid date"}});
  const auto customer = business_customer(request, user, customer_id);
  refuse_blank(subject, "A follow-up subject is required");
  auto& db = request.db();
  // The follow-up is owned by whoever submits the form; the owner is not read from the request.
  const auto id = add_follow_up(db, {.business_id = user.business_id,
                                     .customer_id = customer.id,
                                     .owner_id = user.id,
                                     .subject = subject,
                                     .due_date = *due});
  _audit(db, "customer_follow_ups", id, "create", std::nullopt, user.id);
  db.commit();
  return web::Response::redirect(kWorkspaceUrl);
}

web::Response follow_up_complete(web::Request& request) {
  const auto user = require_permission(request, kEdit);
  auto& db = request.db();
  const auto id = web::path_int(request, "follow_up_id");
  // Separates an id unknown to the business, which is a 404, from a follow-up that exists but that
  // the next call does not complete.
  if (!has_follow_up(db, user.business_id, id)) throw HttpError(404, "Follow-up not found");
  // When this returns false, no audit entry is written and nothing is committed, but the user is
  // still sent back to the workspace.
  if (complete_follow_up(db, user.business_id, id, utc_now())) {
    // The nested braces build {"completed": [false, true]}, the old value followed by the new one.
    _audit(db, "customer_follow_ups", id, "update", json{{"completed", {false, true}}}, user.id);
    db.commit();
  }
  return web::Response::redirect(kWorkspaceUrl);
}

web::Response interaction_submit(web::Request& request) {
  const auto user = require_permission(request, kEdit);
  const auto customer_id = web::required_form_int(request, "customer_id");
  const auto note = trimmed(web::filled_form_text(request, "note"));
  // add_customer_note checks the customer again but throws a ValueError; looking it up here first
  // answers with a 404 instead.
  const auto customer = business_customer(request, user, customer_id);
  refuse_blank(note, "An interaction note is required");
  auto& db = request.db();
  (void)add_customer_note(db, customer.id, note, user);
  db.commit();
  return web::Response::redirect(kWorkspaceUrl);
}

}  // namespace

void add_contact_routes(web::Router& router) {
  router.get("/contacts", workspace);
  router.post("/contacts", contact_submit);
  router.post("/follow-ups", follow_up_submit);
  // The name in braces must match the one follow_up_complete passes to path_int, and the path must
  // match the complete_url built in pending_json: follow-up 42 posts to
  // "/crm/follow-ups/42/complete".
  router.post("/follow-ups/{follow_up_id:int}/complete", follow_up_complete);
  router.post("/interactions", interaction_submit);
}

}  // namespace tavrio::crm
