/*
 * Serves the supplier list and the supplier form, and adds them to the CRM router. Suppliers have
 * no page apart from the form: a saved supplier redirects to its edit form, which then shows the
 * confirmation and, where allowed, the way to pay. Creating and editing both read the post into a
 * SupplierCreate, check it, write, commit and redirect. A post that fails the check goes back
 * through supplier_form with the posted values and a 400.
 */
#include "app/modules/crm/supplier_routes.hpp"

#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/modules/service.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"
#include "app/modules/crm/phones.hpp"
#include "app/modules/crm/suppliers.hpp"
#include "app/modules/crm/view_models.hpp"

namespace tavrio::crm {

namespace {

using nlohmann::json;

constexpr const char* kSuppliersUrl = "/crm/suppliers";
constexpr const char* kCreate = "crm.create";
constexpr const char* kEdit = "crm.edit";
constexpr const char* kDeactivate = "crm.delete";

std::string edit_url(std::int64_t id) { return fmt::format("{}/{}/edit", kSuppliersUrl, id); }

json suppliers_context(web::Request& request) {
  const auto user = get_current_user(request);
  // The query is kept as typed, so the page can show it back unchanged, and only the searched flag
  // ignores spaces: a query of two spaces gives searched false. Unlike the customer list there is
  // no paging, and an empty query goes to search_suppliers too.
  const auto q = web::query_text(request, "q");
  auto suppliers = json::array();
  for (const auto& supplier : search_suppliers(request.db(), q, user.business_id)) {
    suppliers.push_back(supplier_json(supplier));
  }
  return {{"suppliers", std::move(suppliers)}, {"q", q}, {"searched", !trim(q).empty()}};
}

web::Response supplier_list(web::Request& request) {
  auto context = suppliers_context(request);
  context["title"] = "Suppliers";
  context["can_create"] = has_permission(request.db(), get_current_user(request), kCreate);
  return templates()->render(request, "crm/supplier_list.html", std::move(context));
}

web::Response supplier_rows(web::Request& request) {
  return templates()->render(request, "crm/_supplier_rows.html", suppliers_context(request));
}

// The fields of the supplier form.
constexpr std::array kFormFields = {"company_name", "phone",      "contact_person",     "email",
                                    "address",      "tin_number", "payment_terms_days", "bank_name",
                                    "bank_account"};

json posted_fields(const web::Request& request) {
  auto fields = json::object();
  // The text goes back untrimmed, so a refused form shows exactly what was sent. Both boxes follow
  // as booleans, the same type stored_fields gives.
  for (const auto* name : kFormFields) fields[name] = web::form_text(request, name);
  fields["is_withholding_agent"] = web::form_checkbox(request, "is_withholding_agent");
  fields["is_active"] = web::form_checkbox(request, "is_active");
  return fields;
}

// The keys must match those of posted_fields, as one template shows both. Missing texts and
// missing payment terms become "", while terms of 0 stay "0".
json stored_fields(const Supplier& supplier) {
  return {{"company_name", supplier.company_name},
          {"phone", supplier.phone.value_or("")},
          {"contact_person", supplier.contact_person.value_or("")},
          {"email", supplier.email.value_or("")},
          {"address", supplier.address.value_or("")},
          {"tin_number", supplier.tin_number.value_or("")},
          {"payment_terms_days", supplier.payment_terms_days ? std::to_string(*supplier.payment_terms_days) : ""},
          {"bank_name", supplier.bank_name.value_or("")},
          {"bank_account", supplier.bank_account.value_or("")},
          {"is_withholding_agent", supplier.is_withholding_agent},
          {"is_active", supplier.is_active}};
}

// Where the supplier is paid, for a user who may pay suppliers while purchasing is switched on.
json supplier_payment_url(db::Session& db, const User& user, std::int64_t supplier_id) {
  // Both conditions must hold, the module switched on and the permission held; otherwise the page
  // gets null in place of an address. Supplier 7 gives "/purchasing/payments?supplier_id=7".
  if (!modules::enabled_keys(db, user.business_id).contains("purchasing")) return nullptr;
  if (!has_permission(db, user, "purchasing.pay_suppliers")) return nullptr;
  return fmt::format("/purchasing/payments?supplier_id={}", supplier_id);
}

// A supplier makes this the edit form, std::nullopt the form for a new one. The error alone
// decides the status: with one the answer is 400 and any confirmation is left out, so that a
// refused post is not announced as saved.
web::Response supplier_form(web::Request& request, const User& user, const std::optional<Supplier>& supplier,
                            json fields, const std::string& error = "") {
  fields.update(json{{"title", supplier ? "Edit supplier" : "New supplier"},
                     {"supplier", supplier ? supplier_json(*supplier) : json(nullptr)},
                     {"editing", supplier.has_value()},
                     {"action", supplier ? edit_url(supplier->id) : std::string("/crm/suppliers/new")},
                     {"error", error.empty() ? json(nullptr) : json(error)},
                     {"can_deactivate", has_permission(request.db(), user, kDeactivate)},
                     {"pay_url", supplier ? supplier_payment_url(request.db(), user, supplier->id) : json(nullptr)},
                     {"page_confirmation", error.empty() ? record_confirmation(request, "supplier") : json(nullptr)},
                     {"csrf_token", get_or_issue_csrf_token(request)}});
  return templates()->render(request, "crm/supplier_form.html", std::move(fields), error.empty() ? 200 : 400);
}

// The form as a supplier's fields.
SupplierCreate supplier_create_of(const web::Request& request) {
  // The active flag is not part of SupplierCreate; supplier_edit_submit passes it to
  // update_supplier on its own.
  return {.company_name = trimmed(web::form_text(request, "company_name")),
          .phone = text_or_null(web::form_text(request, "phone")),
          .contact_person = text_or_null(web::form_text(request, "contact_person")),
          .email = text_or_null(web::form_text(request, "email")),
          .address = text_or_null(web::form_text(request, "address")),
          .tin_number = text_or_null(web::form_text(request, "tin_number")),
          .payment_terms_days = web::optional_form_int(request, "payment_terms_days"),
          .is_withholding_agent = web::form_checkbox(request, "is_withholding_agent"),
          .bank_name = text_or_null(web::form_text(request, "bank_name")),
          .bank_account = text_or_null(web::form_text(request, "bank_account"))};
}

// The sentence of what is wrong with the form, or "" when nothing is.
std::string supplier_error(const SupplierCreate& data) {
  // The name is checked first and only one sentence is given at a time. The phone is optional:
  // phone_refusal is asked only when there is one.
  if (data.company_name.empty()) return "Company name is required.";
  return data.phone ? phone_refusal(*data.phone) : "";
}

web::Response supplier_new_form(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  auto fields = json::object();
  for (const auto* name : kFormFields) fields[name] = "";
  fields["is_active"] = true;
  return supplier_form(request, user, std::nullopt, std::move(fields));
}

web::Response supplier_new_submit(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  (void)web::filled_form_text(request, "company_name");  // required: missing or empty is malformed (422)
  const auto data = supplier_create_of(request);
  // The name is already trimmed here, so one made of spaces only passes the field check above and
  // is refused at this point, with the form and a 400 instead of a 422.
  if (const auto error = supplier_error(data); !error.empty()) {
    return supplier_form(request, user, std::nullopt, posted_fields(request), error);
  }
  auto& db = request.db();
  const auto supplier = create_supplier(db, data, user);
  // Without the commit first, the edit form the browser is sent to could not find the new
  // supplier.
  db.commit();
  return web::Response::redirect(with_confirmation(edit_url(supplier.id), "added"));
}

web::Response supplier_edit_form(web::Request& request) {
  const auto user = require_permission(request, kEdit);
  const auto supplier = find_supplier(request.db(), user.business_id, web::path_int(request, "supplier_id"));
  if (!supplier) return web::Response::redirect(kSuppliersUrl);
  return supplier_form(request, user, supplier, stored_fields(*supplier));
}

web::Response supplier_edit_submit(web::Request& request) {
  const auto user = require_permission(request, kEdit);
  auto& db = request.db();
  const auto supplier = find_supplier(db, user.business_id, web::path_int(request, "supplier_id"));
  if (!supplier) return web::Response::redirect(kSuppliersUrl);
  const auto is_active = web::form_checkbox(request, "is_active");
  (void)web::filled_form_text(request, "company_name");  // required: missing or empty is malformed (422)
  // Compared with the stored supplier, so only a change of the flag asks for crm.delete, whichever
  // way it goes; saving the other fields needs crm.edit alone.
  if (is_active != supplier->is_active && !has_permission(db, user, kDeactivate)) {
    throw HttpError(403, "Changing the active flag needs crm.delete");
  }
  const auto data = supplier_create_of(request);
  if (const auto error = supplier_error(data); !error.empty()) {
    // The stored supplier goes along so that the form keeps its edit address, while the inputs
    // hold what was posted.
    return supplier_form(request, user, supplier, posted_fields(request), error);
  }
  (void)update_supplier(db, supplier->id, data, is_active, user);
  db.commit();
  return web::Response::redirect(with_confirmation(edit_url(supplier->id), "saved"));
}

}  // namespace

// The paths lack the "/crm" that kSuppliersUrl carries, so they fit only a router mounted there.
// The edit handlers read supplier_id through path_int, so the name in the braces must agree with
// theirs.
void add_supplier_routes(web::Router& router) {
  router.get("/suppliers", supplier_list);
  router.get("/suppliers/rows", supplier_rows);
  router.get("/suppliers/new", supplier_new_form);
  router.post("/suppliers/new", supplier_new_submit);
  router.get("/suppliers/{supplier_id:int}/edit", supplier_edit_form);
  router.post("/suppliers/{supplier_id:int}/edit", supplier_edit_submit);
}

}  // namespace tavrio::crm
