/*
 * Serves the screens where a business's users and roles are listed, added and edited, users are
 * switched on or off and passwords are reset. Each handler first requires its permission, then
 * looks records up within the signed-in user's business. Form posts are read into an answers
 * struct and handed to the access functions; the handler itself commits, and a refusal draws the
 * same form again with what was typed. Handlers that make a password hash it outside the write
 * transaction and check their facts again afterwards.
 */
#include "app/core/screens/routes_access.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/core/access/passwords.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/rate_limiter.hpp"
#include "app/core/access/roles.hpp"
#include "app/core/access/security.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/access/users.hpp"
#include "app/core/screens/permission_checklist.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

using nlohmann::json;

constexpr const char* kUsersPath = "/core/users";
constexpr const char* kRolesPath = "/core/roles";
// Travels in the address from user_toggle_active to users_list, which shows its notice only for
// this exact word.
constexpr const char* kLastOwnerError = "last_owner";
constexpr const char* kOnlyOwnersReset = "Only an Owner can reset another user's password.";
constexpr const char* kTooManyResets = "Too many password resets. Try again shortly.";
constexpr const char* kNoRole = "No role";
constexpr const char* kAllBranches = "All branches";

std::string trimmed_field(const web::Request& request, const std::string& name) {
  return std::string(trim(web::form_text(request, name)));
}

// Unlike trimmed_field, this goes through required_form_text. The trimming comes after that call,
// so an answer of spaces alone arrives at the later checks as empty text.
std::string trimmed_required_field(const web::Request& request, const std::string& name) {
  return std::string(trim(web::required_form_text(request, name)));
}

// No id becomes empty text, the same form an unselected choice has in the answers, so options()
// then marks nothing as selected.
std::string id_text(const std::optional<std::int64_t>& id) { return id ? std::to_string(*id) : std::string(); }

// The hash of a temporary password, made outside the request's write transaction: bcrypt takes a good part of a
// second, and the tills' writes must not wait for the lock meanwhile.
std::string hash_outside_the_lock(db::Session& db, const std::string& password) {
  // The pause lasts until this function returns, so the hashing runs wholly inside it. Other
  // requests may write meanwhile: whatever the caller read before this call must be read or
  // checked again after it.
  const db::TransactionPause unlocked(db);
  return with_hashing_slot([&] { return hash_password(password); });
}

std::map<std::int64_t, std::string> names_by_id(const std::vector<Choice>& choices) {
  std::map<std::int64_t, std::string> names;
  for (const auto& choice : choices) names.emplace(choice.id, choice.name);
  return names;
}

// No id and an id that is not among the names both give the `none` text, so a row has something to
// show even when its role or branch is not in the list of choices.
std::string name_or(const std::map<std::int64_t, std::string>& names, const std::optional<std::int64_t>& id,
                    const char* none) {
  if (!id) return none;
  const auto found = names.find(*id);
  return found == names.end() ? std::string(none) : found->second;
}

json options(const std::vector<Choice>& choices, const std::string& selected) {
  auto list = json::array();
  for (const auto& choice : choices) {
    // Ids are compared as text because the selected one may come straight from a posted form: "7"
    // selects the choice with id 7, while "" or "abc" selects none and needs no parsing.
    const auto id = std::to_string(choice.id);
    list.push_back({{"id", id}, {"name", choice.name}, {"selected", id == selected}});
  }
  return list;
}

// ---- Users

UserAnswers read_user_answers(const web::Request& request) {
  // The role and branch stay text here, so a refused form can be shown again with exactly these
  // answers.
  return {.first_name = trimmed_required_field(request, "first_name"),
          .last_name = trimmed_required_field(request, "last_name"),
          .phone = trimmed_field(request, "phone"),
          .email = trimmed_field(request, "email"),
          .username = trimmed_field(request, "username"),
          .role_id = trimmed_field(request, "role_id"),
          .branch_id = trimmed_field(request, "branch_id")};
}

// Gives a stored user the same shape as a posted form, which lets user_form_page draw a first
// visit and a refused post alike.
UserAnswers answers_of(const User& user) {
  return {.first_name = user.first_name,
          .last_name = user.last_name,
          .phone = user.phone.value_or(""),
          .email = user.email.value_or(""),
          .username = user.username,
          .role_id = id_text(user.role_id),
          .branch_id = id_text(user.branch_id)};
}

json person_json(const User& user) {
  return {{"id", user.id},
          {"name", person_name(user.first_name, user.last_name, user.username)},
          {"username", user.username}};
}

// The roles the form offers: the Owner role only to an Owner, or where the person edited holds it already (so that
// saving their other details keeps it).
std::vector<Choice> offered_roles(db::Session& db, const User& actor, const std::optional<User>& target) {
  auto roles = role_choices(db, actor.business_id);
  if (has_system_role(db, actor)) return roles;
  // For a new person this is nothing, and no role's id equals nothing, so each system role is
  // removed. If the person edited holds system role 1, that role stays in the list and other
  // system roles go.
  const auto held = target ? target->role_id : std::nullopt;
  std::erase_if(roles, [&](const Choice& role) { return role.is_system_role && role.id != held; });
  return roles;
}

// `target` decides between editing and adding, and so the title and the address the form posts to.
// The fields come from `shown`, so after a refusal the heading still has the stored name while the
// boxes keep what was typed.
web::Response user_form_page(web::Request& request, const User& actor, const std::optional<User>& target,
                             const UserAnswers& shown, const std::optional<std::string>& error = std::nullopt) {
  auto& db = request.db();
  json context = {
      {"title", target ? "Edit " + person_name(target->first_name, target->last_name, target->username)
                       : std::string("Add a person")},
      {"target", target ? person_json(*target) : json(nullptr)},
      {"action", target ? std::string(kUsersPath) + "/" + std::to_string(target->id) + "/edit"
                        : std::string(kUsersPath) + "/new"},
      {"first_name", shown.first_name},
      {"last_name", shown.last_name},
      {"phone", shown.phone},
      {"email", shown.email},
      {"username", shown.username},
      {"roles", options(offered_roles(db, actor, target), shown.role_id)},
      {"branches", options(branch_choices(db, actor.business_id), shown.branch_id)},
      {"csrf_token", get_or_issue_csrf_token(request)}};
  // Set only after a refusal, so on a first visit the key is absent from the context, not empty.
  if (error) context["error"] = *error;
  return templates()->render(request, "settings/user_form.html", std::move(context));
}

// The temporary password, shown this once: no browser or proxy may keep the page.
web::Response invitation_page(web::Request& request, const User& target, const std::string& temp_password,
                              bool is_reset) {
  auto response = templates()->render(request, "settings/user_invited.html",
                                      {{"title", is_reset ? "New temporary password" : "Person added"},
                                       {"target", person_json(target)},
                                       {"temp_password", temp_password},
                                       {"is_reset", is_reset},
                                       {"csrf_token", get_or_issue_csrf_token(request)}});
  // Set after rendering, on the finished response, and needed for new people and resets alike
  // since both pages carry the password in plain text.
  response.set_header("Cache-Control", "no-store");
  return response;
}

json user_rows(db::Session& db, const std::vector<User>& users, const std::vector<Choice>& roles,
               const std::vector<Choice>& branches, const User& actor) {
  // The names are put into maps once, so a row finds its role and branch without going through the
  // lists again.
  const auto role_names = names_by_id(roles);
  const auto branch_names = names_by_id(branches);
  auto rows = json::array();
  for (const auto& user : users) {
    const auto base = std::string(kUsersPath) + "/" + std::to_string(user.id);
    rows.push_back({{"id", user.id},
                    {"name", person_name(user.first_name, user.last_name, user.username)},
                    {"username", user.username},
                    {"phone", user.phone ? json(*user.phone) : json(nullptr)},
                    {"role_name", name_or(role_names, user.role_id, kNoRole)},
                    {"branch_name", name_or(branch_names, user.branch_id, kAllBranches)},
                    {"is_active", user.is_active},
                    {"is_self", user.id == actor.id},
                    {"can_manage", may_manage(db, actor, user)},
                    {"last_login_at", user.last_login_at ? shown_time(*user.last_login_at) : "Never"},
                    {"edit_url", base + "/edit"},
                    {"toggle_url", base + "/toggle-active"},
                    {"reset_url", base + "/reset-password"}});
  }
  return rows;
}

web::Response users_list(web::Request& request) {
  const auto actor = require_permission(request, MANAGE_USERS_PERMISSION);
  auto& db = request.db();
  const auto error = web::first_value(request.query(), "error");
  return templates()->render(
      request, "settings/users.html",
      {{"title", "Users"},
       {"users", user_rows(db, load_business_users(db, actor.business_id), role_choices(db, actor.business_id),
                           branch_choices(db, actor.business_id), actor)},
       {"can_reset_passwords", has_system_role(db, actor)},
       {"last_owner_refused", error == kLastOwnerError},
       {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response user_new_form(web::Request& request) {
  const auto actor = require_permission(request, MANAGE_USERS_PERMISSION);
  // Empty answers leave the fields blank and no role or branch selected.
  return user_form_page(request, actor, std::nullopt, {});
}

web::Response user_new_submit(web::Request& request) {
  const auto actor = require_permission(request, MANAGE_USERS_PERMISSION);
  // Read before answer_form_post because both functions below need the answers: one to save them,
  // the other to show them again beside the error.
  const auto answers = read_user_answers(request);
  return answer_form_post(
      request,
      [&] {
        auto& db = request.db();
        check_new_user(db, actor, answers);  // a refusal costs no hashing
        const auto temp_password = generate_temporary_password();
        const auto hash = hash_outside_the_lock(db, temp_password);
        const auto user_id = add_user(db, actor, answers, hash);  // checked again, under the lock
        // Read back inside the same transaction that added the row, which is why the result is
        // used without a test for nothing.
        const auto added = *load_user(db, user_id);
        // Must come before the page is made: the password is shown once, and it should belong to a
        // person who has been stored.
        db.commit();
        return invitation_page(request, added, temp_password, /*is_reset=*/false);
      },
      [&](const std::string& error) { return user_form_page(request, actor, std::nullopt, answers, error); });
}

// The user the path names, in the signed-in user's business; anything else goes back to the list. An Owner is
// refused to someone who is not one.
template <class F>
web::Response with_business_user(web::Request& request, const User& actor, F&& answer) {
  // The lookup is limited to the actor's business, so another business's user id gets the same
  // answer as an id that does not exist.
  const auto target = business_user(request.db(), actor.business_id, web::path_int(request, "user_id"));
  if (!target) return web::Response::redirect(kUsersPath);
  // Checked before `answer` runs, so handlers that go through here need no Owner check of their
  // own, and it covers opening the edit form as well as posting it.
  if (!may_manage(request.db(), actor, *target)) throw HttpError(403, ONLY_AN_OWNER_CHANGES_AN_OWNER);
  return answer(*target);
}

web::Response user_edit_form(web::Request& request) {
  const auto actor = require_permission(request, MANAGE_USERS_PERMISSION);
  return with_business_user(request, actor, [&](const User& target) {
    return user_form_page(request, actor, target, answers_of(target));
  });
}

web::Response user_edit_submit(web::Request& request) {
  const auto actor = require_permission(request, MANAGE_USERS_PERMISSION);
  return with_business_user(request, actor, [&](const User& target) {
    // The answers are read only once the person is found and may be managed, so an unknown id goes
    // back to the list whatever the form holds.
    const auto answers = read_user_answers(request);
    return answer_form_post(
        request,
        [&] {
          edit_user(request.db(), actor, target, answers);
          // Reached only when edit_user returns normally; a refusal leaves through the error
          // function with nothing committed here.
          request.db().commit();
          return web::Response::redirect(kUsersPath);
        },
        [&](const std::string& error) { return user_form_page(request, actor, target, answers, error); });
  });
}

web::Response user_toggle_active(web::Request& request) {
  const auto actor = require_permission(request, MANAGE_USERS_PERMISSION);
  return with_business_user(request, actor, [&](const User& target) {
    auto& db = request.db();
    // False means the change was refused to keep the last Owner. The handler then leaves without a
    // commit, and the word in the address tells the list which notice to show.
    if (!toggle_active(db, actor, target)) {
      return web::Response::redirect(std::string(kUsersPath) + "?error=" + kLastOwnerError);
    }
    db.commit();
    return web::Response::redirect(kUsersPath);
  });
}

web::Response user_reset_password(web::Request& request) {
  const auto actor = require_permission(request, MANAGE_USERS_PERMISSION);
  auto& db = request.db();
  // Being allowed to manage users is not enough for a reset: the actor must also hold the system
  // role. This stands before the rate limit, so refused callers do not use up attempts.
  if (!has_system_role(db, actor)) throw HttpError(403, kOnlyOwnersReset);
  // Counted before the person is looked up: a reset of nobody counts too.
  if (!password_reset_rate_limiter().check(client_rate_limit_key(request))) throw HttpError(429, kTooManyResets);
  const auto user_id = web::path_int(request, "user_id");
  // This first lookup only spares the hashing when there is nobody to reset. Its result is not
  // kept, because the row may change during the pause.
  if (!business_user(db, actor.business_id, user_id)) return web::Response::redirect(kUsersPath);
  const auto temp_password = generate_temporary_password();
  const auto hash = hash_outside_the_lock(db, temp_password);
  const auto target = business_user(db, actor.business_id, user_id);  // as it is now, under the lock
  if (!target) return web::Response::redirect(kUsersPath);
  // The actor is read again too: while the lock was free, the account could have been switched off
  // or lost its Owner role, and the check at the top would then be out of date.
  const auto actor_now = business_user(db, actor.business_id, actor.id);
  if (!actor_now || !actor_now->is_active || !has_system_role(db, *actor_now)) throw HttpError(403, kOnlyOwnersReset);
  // Takes the rows read after the pause, not the `actor` from the start of the request, so the
  // reset rests on the facts just checked.
  reset_password(db, *actor_now, *target, hash);
  db.commit();
  return invitation_page(request, *target, temp_password, /*is_reset=*/true);
}

// ---- Roles

RoleAnswers read_role_answers(const web::Request& request) {
  const auto ticked = web::form_values(request, "permissions");
  // The set drops repeated codes and puts them in order, so the same ticks give the same checklist
  // key whatever order the browser sent them in.
  return {.role_name = trimmed_field(request, "role_name"),
          .description = trimmed_field(request, "description"),
          .codes = std::set<std::string>(ticked.begin(), ticked.end())};
}

web::Response role_form_page(web::Request& request, const std::optional<Role>& role, const RoleAnswers& shown,
                             const std::optional<std::string>& error = std::nullopt) {
  // Stays null for a new role, which lets the template tell adding from editing.
  json role_json = nullptr;
  if (role) {
    role_json = {{"id", role->id}, {"role_name", role->role_name}, {"is_system_role", role->is_system_role}};
  }
  json context = {{"title", role ? "Edit role " + role->role_name : std::string("New role")},
                  {"role", std::move(role_json)},
                  {"action", role ? std::string(kRolesPath) + "/" + std::to_string(role->id) + "/edit"
                                  : std::string(kRolesPath) + "/new"},
                  {"role_name", shown.role_name},
                  {"description", shown.description},
                  {"permission_checklist", permission_checklist(templates()->engine(), shown.codes,
                                                                role && role->is_system_role)},
                  {"csrf_token", get_or_issue_csrf_token(request)}};
  if (error) context["error"] = *error;
  return templates()->render(request, "settings/role_form.html", std::move(context));
}

web::Response roles_list(web::Request& request) {
  const auto actor = require_permission(request, MANAGE_ROLES_PERMISSION);
  auto& db = request.db();
  const auto counts = active_user_counts(db, actor.business_id);
  // The counts are keyed by an optional id, and the entry for nothing holds the users without a
  // role. A role that has no entry counts as 0, so one without active users still gets its row.
  const auto count_of = [&](std::optional<std::int64_t> role_id) {
    const auto found = counts.find(role_id);
    return found == counts.end() ? std::int64_t{0} : found->second;
  };
  auto rows = json::array();
  for (const auto& role : roles_by_name(db, actor.business_id)) {
    rows.push_back({{"id", role.id},
                    {"role_name", role.role_name},
                    {"description", role.description.value_or("")},
                    {"is_system_role", role.is_system_role},
                    {"user_count", count_of(role.id)},
                    {"edit_url", std::string(kRolesPath) + "/" + std::to_string(role.id) + "/edit"}});
  }
  return templates()->render(request, "settings/roles.html",
                            {{"title", "Roles"},
                             {"roles", std::move(rows)},
                             {"users_without_role", count_of(std::nullopt)},
                             {"has_users_without_role", count_of(std::nullopt) > 0},
                             {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response role_new_form(web::Request& request) {
  (void)require_permission(request, MANAGE_ROLES_PERMISSION);
  return role_form_page(request, std::nullopt, {});
}

web::Response role_new_submit(web::Request& request) {
  const auto actor = require_permission(request, MANAGE_ROLES_PERMISSION);
  const auto answers = read_role_answers(request);
  return answer_form_post(
      request,
      [&] {
        (void)add_role(request.db(), actor.business_id, actor.id, answers);
        // As on the user forms, saving and committing are separate steps: without this line the
        // new role would not be kept by this handler.
        request.db().commit();
        return web::Response::redirect(kRolesPath);
      },
      [&](const std::string& error) { return role_form_page(request, std::nullopt, answers, error); });
}

template <class F>
web::Response with_business_role(web::Request& request, const User& actor, F&& answer) {
  // A role of another business is treated like a missing one and leads back to the list, so
  // `answer` only receives roles of the actor's business.
  const auto role = business_role(request.db(), actor.business_id, web::path_int(request, "role_id"));
  if (!role) return web::Response::redirect(kRolesPath);
  return answer(*role);
}

web::Response role_edit_form(web::Request& request) {
  const auto actor = require_permission(request, MANAGE_ROLES_PERMISSION);
  return with_business_role(request, actor, [&](const Role& role) {
    return role_form_page(request, role,
                          {.role_name = role.role_name,
                           .description = role.description.value_or(""),
                           .codes = shown_codes(request.db(), role)});
  });
}

web::Response role_edit_submit(web::Request& request) {
  const auto actor = require_permission(request, MANAGE_ROLES_PERMISSION);
  return with_business_role(request, actor, [&](const Role& role) {
    auto answers = read_role_answers(request);
    // Browsers do not send disabled boxes, so the posted codes would be empty for this role. They
    // are replaced before answer_form_post, which gives both the save and a redrawn form the full
    // set.
    if (role.is_system_role) answers.codes = shown_codes(request.db(), role);  // the Owner's ticks are not asked
    return answer_form_post(
        request,
        [&] {
          edit_role(request.db(), actor.business_id, actor.id, role, answers);
          request.db().commit();
          return web::Response::redirect(kRolesPath);
        },
        [&](const std::string& error) { return role_form_page(request, role, answers, error); });
  });
}

}  // namespace

// The handlers put a CSRF token into their pages but do not check it; core_router does that with
// its guard, so this router must be included there. Addresses with more parts are written out in
// full and have to match those the pages build from kUsersPath and kRolesPath. An id must be a
// whole number, so "new" is not taken for one.
web::Router access_router() {
  web::Router router;
  router.get(kUsersPath, users_list);
  router.get("/core/users/new", user_new_form);
  router.post("/core/users/new", user_new_submit);
  router.get("/core/users/{user_id:int}/edit", user_edit_form);
  router.post("/core/users/{user_id:int}/edit", user_edit_submit);
  router.post("/core/users/{user_id:int}/toggle-active", user_toggle_active);
  router.post("/core/users/{user_id:int}/reset-password", user_reset_password);
  router.get(kRolesPath, roles_list);
  router.get("/core/roles/new", role_new_form);
  router.post("/core/roles/new", role_new_submit);
  router.get("/core/roles/{role_id:int}/edit", role_edit_form);
  router.post("/core/roles/{role_id:int}/edit", role_edit_submit);
  return router;
}

}  // namespace tavrio
