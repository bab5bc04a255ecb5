/*
 * Handles the business profile and its logo, the list and forms of branches, and the choice of
 * branch a browser shows. A page handler checks the person first, loads the row of that person's
 * business, and renders a template. The form posts work through a pair of callbacks: one saves,
 * commits and redirects, the other draws the form again with the typed answers and an error. For
 * that reason each form has a single page function that takes the values to show, whether they
 * were stored or typed. Branch edits and toggles share one wrapper that finds the branch within
 * the person's own business.
 */
#include "app/core/screens/routes_organisation.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/files.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/core/organisation/branches.hpp"
#include "app/core/organisation/business_logo.hpp"
#include "app/core/organisation/business_profile.hpp"
#include "app/core/setup/setup_data.hpp"
#include "app/core/shell/dashboard.hpp"
#include "app/core/shell/navigation.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

using nlohmann::json;

constexpr std::string_view kDashboardPath = "/dashboard";
constexpr const char* kProfileSaved = "/core?saved=1";
// The refusal travels as a query flag that `profile_page` reads, so the upload handler needs no
// page of its own.
constexpr const char* kLogoRefused = "/core?logo_error=1";
constexpr const char* kBranchesPath = "/core/branches";
constexpr const char* kBranchesPermission = "core.manage_branches";
// The logo's form: the file and, beside it, the CSRF token.
constexpr std::size_t kLogoFormBytes = MAX_LOGO_BYTES + 64U * 1024U;

// ---- Shared by the pages

json optional_text(const std::optional<std::string>& text) { return text.value_or(""); }

// Only the exact text "1", as the redirects above send it, is on. A missing parameter compares
// unequal and is off.
bool query_flag(const web::Request& request, const std::string& name) {
  return web::first_value(request.query(), name) == "1";
}

json districts() { return json(setup::UGANDA_DISTRICTS); }

// ---- Branch switch

// A page of this site to go back to, else the dashboard.
std::string page_to_return_to(std::string_view next) {
  // The address arrives in a form field, so it is followed only when it passes the own-site test;
  // otherwise the redirect could lead the browser to another site.
  return web::is_own_site_path(next) ? std::string(next) : std::string(kDashboardPath);
}

// Changes which branch this browser shows: only to a branch the person may see, and otherwise silently nothing.
// The choice belongs to the browser session; the person's own record stays as it is.
web::Response switch_branch(web::Request& request) {
  const auto user = get_current_user(request);
  const auto branch_id = web::required_form_int(request, "branch_id");
  const auto branches = accessible_branches(request.db(), user);
  // The id from the form is checked against the branches this person may see before it is stored
  // in the session. Both outcomes end in the same redirect, so a refused id shows no difference.
  if (std::ranges::any_of(branches, [branch_id](const Branch& branch) { return branch.id == branch_id; })) {
    set_active_branch(request, branch_id);
  }
  return web::Response::redirect(page_to_return_to(web::form_text(request, "next")));
}

// ---- Business profile and logo

User settings_manager(web::Request& request) { return require_permission(request, std::string(SETTINGS_PERMISSION)); }

// Turns a missing row into a 404, so callers get a profile they can use without a test.
BusinessProfile stored_profile(db::Session& db, std::int64_t business_id) {
  auto profile = load_business_profile(db, business_id);
  if (!profile) throw HttpError(404, "the signed-in user's business has no row");
  return std::move(*profile);
}

// Missing optional texts become empty strings, ready for input fields. The financial year's start
// month is not here: `profile_page` turns it into the month options instead.
json business_view(const BusinessProfile& profile) {
  return {{"business_name", profile.business_name},
          {"trading_name", optional_text(profile.trading_name)},
          {"tin_number", optional_text(profile.tin_number)},
          {"vat_registered", profile.vat_registered},
          {"vat_number", optional_text(profile.vat_number)},
          {"prices_include_vat", profile.prices_include_vat},
          {"address", optional_text(profile.address)},
          {"city", optional_text(profile.city)},
          {"district", optional_text(profile.district)},
          {"phone", optional_text(profile.phone)},
          {"email", optional_text(profile.email)}};
}

// Draws both the normal page and a refused save. `shown` holds the stored profile in the first
// case and the person's answers in the second.
web::Response profile_page(web::Request& request, const BusinessProfile& shown,
                           const std::optional<std::string>& error = std::nullopt) {
  json context = {{"title", "Business profile"},
                  {"business", business_view(shown)},
                  {"months", month_options(shown.financial_year_start_month)},
                  {"districts", districts()},
                  {"saved", query_flag(request, "saved")},
                  {"logo_error", query_flag(request, "logo_error")},
                  {"csrf_token", get_or_issue_csrf_token(request)}};
  // The key exists only when there is an error, so the template must test for it before using it.
  if (error) context["error"] = *error;
  return templates()->render(request, "settings/business.html", std::move(context));
}

web::Response business_profile(web::Request& request) {
  const auto user = settings_manager(request);
  return profile_page(request, stored_profile(request.db(), user.business_id));
}

// Reads the form as plain text, tick boxes and month included, so the answers can be shown again
// as typed. Only the business name uses the required reader. Designated initialisers must follow
// the order of the struct's fields, so a new field has to go in its declared place.
ProfileAnswers read_profile_answers(const web::Request& request) {
  using web::form_text;
  return {.business_name = web::required_form_text(request, "business_name"),
          .trading_name = form_text(request, "trading_name"),
          .tin_number = form_text(request, "tin_number"),
          .vat_registered = form_text(request, "vat_registered"),
          .vat_number = form_text(request, "vat_number"),
          .prices_include_vat = form_text(request, "prices_include_vat"),
          .address = form_text(request, "address"),
          .city = form_text(request, "city"),
          .district = form_text(request, "district"),
          .phone = form_text(request, "phone"),
          .email = form_text(request, "email"),
          .financial_year_start_month = form_text(request, "financial_year_start_month")};
}

web::Response business_profile_update(web::Request& request) {
  const auto user = settings_manager(request);
  // Read once before either callback, so the save and the redrawn form work from the same answers.
  const auto answers = read_profile_answers(request);
  return answer_form_post(
      request,
      [&] {
        (void)update_business_profile(request.db(), user.business_id, answers, user.id);
        // Commits before the redirect is returned, so the page the browser asks for next reads the
        // saved profile.
        request.db().commit();
        return web::Response::redirect(kProfileSaved);
      },
      [&](const std::string& error) {
        // The person's answers as typed, over the month and price basis they keep when theirs is not one.
        const auto stored = stored_profile(request.db(), user.business_id);
        // The typed answers go only to the template; this path commits nothing.
        return profile_page(request, profile_from_answers(answers, stored), error);
      });
}

// A GIF, JPEG or PNG picture of at most MAX_LOGO_BYTES whose bytes are what its name says; anything else is
// refused with the profile's logo notice and changes nothing.
web::Response business_logo_upload(web::Request& request) {
  const auto user = settings_manager(request);
  const auto& upload = web::required_form_file(request, "logo");
  // Both the name and the content are checked before anything is written, so a refused upload
  // leaves no file behind and does not touch the database row.
  const auto kind = accepted_logo_kind(upload.filename, upload.content);
  if (!kind) return web::Response::redirect(kLogoRefused);
  auto& db = request.db();
  // Declared outside the block because the path is still needed after the pause has ended.
  std::filesystem::path logo_file;
  {
    const db::TransactionPause unlocked(db);  // the file is written and flushed without holding the write lock
    logo_file = write_logo_file(*kind, upload.content);
  }
  // Runs after the closing brace has ended the pause, and only once the file has been written. In
  // the other order the row could name a file that does not exist yet, and a failed write would
  // leave the business pointing at it.
  set_business_logo(db, user.business_id, logo_file, user.id);
  db.commit();
  return web::Response::redirect(kProfileSaved);
}

// The logo for every signed-in person: only the logo file of the uploads folder, whatever path is stored.
web::Response business_logo_file(web::Request& request) {
  const auto user = get_current_user(request);
  const auto file = stored_logo_file(business_logo_path(request.db(), user.business_id));
  // There are two ways to end up with nothing: no acceptable stored file, or a file that cannot be
  // read. Both give the same 404 below.
  auto bytes = file ? read_text_file(*file) : std::nullopt;
  if (!bytes) throw HttpError(404, "the business has no logo file");
  web::Response response;
  response.body = std::move(*bytes);
  // The file can be dereferenced here because bytes exist only when it was set.
  response.content_type = std::string(logo_content_type(*file));
  // Tells the browser to keep to the declared image type and not to guess another from the bytes
  // of an uploaded file.
  response.set_header("X-Content-Type-Options", "nosniff");
  return response;
}

// ---- Branches

User branch_manager(web::Request& request) { return require_permission(request, kBranchesPermission); }

web::Response back_to_branches() { return web::Response::redirect(kBranchesPath); }

// "Kampala, Wakiso": the branch's city and district, those it has.
std::string place_of(const BranchRecord& branch) {
  // With no city, a district of "Wakiso" stands alone without a leading comma; with neither, the
  // text is empty.
  std::string place = branch.city.value_or("");
  if (branch.district) place += (place.empty() ? "" : ", ") + *branch.district;
  return place;
}

// The short form for the list: address and email are left to the edit form, and city and district
// are joined into one text.
json branch_row(const BranchRecord& branch) {
  return {{"id", branch.id},
          {"branch_code", branch.branch_code},
          {"branch_name", branch.branch_name},
          {"place", place_of(branch)},
          {"phone", optional_text(branch.phone)},
          {"is_head_office", branch.is_head_office},
          {"is_active", branch.is_active}};
}

web::Response branches_list(web::Request& request) {
  const auto user = branch_manager(request);
  auto rows = json::array();
  for (const auto& branch : branch_records(request.db(), user.business_id)) rows.push_back(branch_row(branch));
  return templates()->render(request, "settings/branches.html",
                            {{"title", "Branches"},
                             {"branches", std::move(rows)},
                             {"csrf_token", get_or_issue_csrf_token(request)}});
}

// Puts a stored branch into the same shape as a posted form, so `branch_form_page` can draw either
// one. Optional fields that are missing become empty text.
BranchAnswers answers_of(const BranchRecord& branch) {
  return {.branch_code = branch.branch_code,
          .branch_name = branch.branch_name,
          .address = branch.address.value_or(""),
          .city = branch.city.value_or(""),
          .district = branch.district.value_or(""),
          .phone = branch.phone.value_or(""),
          .email = branch.email.value_or("")};
}

// Code and name go through the required reader, while the rest may be left out. The values stay as
// text; judging them is left to `add_branch` and `update_branch`.
BranchAnswers read_branch_answers(const web::Request& request) {
  using web::form_text;
  return {.branch_code = web::required_form_text(request, "branch_code"),
          .branch_name = web::required_form_text(request, "branch_name"),
          .address = form_text(request, "address"),
          .city = form_text(request, "city"),
          .district = form_text(request, "district"),
          .phone = form_text(request, "phone"),
          .email = form_text(request, "email")};
}

// The branch form, new (no branch) or for a stored branch, its fields holding the values shown.
web::Response branch_form_page(web::Request& request, const std::optional<BranchRecord>& branch,
                               const BranchAnswers& shown, const std::optional<std::string>& error = std::nullopt) {
  // The form posts back to the address it was opened at: branch 7 gives "/core/branches/7/edit",
  // and no branch gives "/core/branches/new". These must match the paths registered in
  // `organisation_router`.
  const auto action = branch ? std::string(kBranchesPath) + "/" + std::to_string(branch->id) + "/edit"
                             : std::string(kBranchesPath) + "/new";
  // The nested `branch` holds the stored identity, or null for a new branch, while the fields
  // beside it hold the values to show. After a refused edit the two can differ: the stored name
  // stays in `branch`, the typed one in the field.
  json context = {{"title", branch ? "Edit branch" : "New branch"},
                  {"branch", branch ? json{{"id", branch->id}, {"branch_name", branch->branch_name},
                                           {"is_head_office", branch->is_head_office}}
                                    : json(nullptr)},
                  {"form_action", action},
                  {"branch_code", shown.branch_code},
                  {"branch_name", shown.branch_name},
                  {"address", shown.address},
                  {"city", shown.city},
                  {"district", shown.district},
                  {"phone", shown.phone},
                  {"email", shown.email},
                  {"districts", districts()},
                  {"csrf_token", get_or_issue_csrf_token(request)}};
  if (error) context["error"] = *error;
  return templates()->render(request, "settings/branch_form.html", std::move(context));
}

web::Response branch_new_form(web::Request& request) {
  (void)branch_manager(request);
  // Value-initialised answers leave every field blank. The permission is still checked above,
  // though the user it returns is not needed.
  return branch_form_page(request, std::nullopt, {});
}

web::Response branch_new_submit(web::Request& request) {
  const auto user = branch_manager(request);
  // Captured by both callbacks: the first adds the branch from these answers, the second puts them
  // back in the form with the error.
  const auto answers = read_branch_answers(request);
  return answer_form_post(
      request,
      [&] {
        (void)add_branch(request.db(), user.business_id, answers, user.id);
        // The new branch is committed before the redirect, so the list that follows already
        // includes it.
        request.db().commit();
        return back_to_branches();
      },
      [&](const std::string& error) { return branch_form_page(request, std::nullopt, answers, error); });
}

// Runs the handler with the business's branch the path names; a branch of no business of the person's, or of
// none at all, is sent back to the list with nothing changed.
template <class BranchHandler>
web::Response with_branch(web::Request& request, BranchHandler&& handle) {
  // The permission is checked here for all three handlers that use this wrapper, so they must not
  // bypass it by looking a branch up themselves.
  const auto user = branch_manager(request);
  // The search takes the business as well as the id, so an id from another business is handled
  // just like one that does not exist.
  const auto branch = find_business_branch(request.db(), user.business_id, web::path_int(request, "branch_id"));
  if (!branch) return back_to_branches();
  // The handler gets references to locals of this function, so it must finish with them before it
  // returns and not store them.
  return handle(user, *branch);
}

web::Response branch_edit_form(web::Request& request) {
  return with_branch(request, [&](const User&, const BranchRecord& branch) {
    // Opens with the stored values and no error; a refused save comes back through the same page
    // function with typed ones.
    return branch_form_page(request, branch, answers_of(branch));
  });
}

web::Response branch_edit_submit(web::Request& request) {
  return with_branch(request, [&](const User& user, const BranchRecord& branch) {
    // Read inside the wrapper, so a request for a branch that is not found goes back to the list
    // before its form is looked at.
    const auto answers = read_branch_answers(request);
    return answer_form_post(
        request,
        [&] {
          (void)update_branch(request.db(), user.business_id, branch, answers, user.id);
          // Reached only when the update did not throw, so a refused edit is not committed.
          request.db().commit();
          return back_to_branches();
        },
        [&](const std::string& error) { return branch_form_page(request, branch, answers, error); });
  });
}

web::Response branch_toggle_active(web::Request& request) {
  return with_branch(request, [&](const User& user, const BranchRecord& branch) {
    // There is no form to draw again, so this skips `answer_form_post`: the change is committed at
    // once and the list shows the branch's new state. The record passed in is the one the wrapper
    // has just read.
    toggle_branch_active(request.db(), branch, user.id);
    request.db().commit();
    return back_to_branches();
  });
}

}  // namespace

web::Router organisation_router() {
  web::Router router;
  router.get(kDashboardPath, dashboard_page);
  router.get("/core", business_profile);
  router.post("/core", business_profile_update);
  // This route gets its own body limit, since the whole form is larger than the picture in it. The
  // extra 64 * 1024 = 65,536 bytes leave room for the other fields and the form's own framing, so
  // a logo of exactly MAX_LOGO_BYTES still fits.
  router.post("/core/logo", business_logo_upload).body_limit(kLogoFormBytes);
  router.get("/core/logo-file", business_logo_file);
  router.post("/branch/switch", switch_branch);
  router.get(kBranchesPath, branches_list);
  router.get("/core/branches/new", branch_new_form);
  router.post("/core/branches/new", branch_new_submit);
  // The name in the pattern must stay `branch_id`, because `with_branch` reads the path value
  // under that name as a number.
  router.get("/core/branches/{branch_id:int}/edit", branch_edit_form);
  router.post("/core/branches/{branch_id:int}/edit", branch_edit_submit);
  router.post("/core/branches/{branch_id:int}/toggle-active", branch_toggle_active);
  return router;
}

}  // namespace tavrio
