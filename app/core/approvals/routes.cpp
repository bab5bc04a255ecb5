/*
 * Serves the approvals pages and takes their forms: the queue, the history, one request,
 * delegations and rules. Each handler first demands a permission, and that call also gives the
 * user whose business limits what is read. A GET handler builds JSON rows, resolving user and role
 * ids through a Directory loaded once for the page, and renders a template. A POST handler reads
 * the form, calls the engine or the rules functions, and ends in committed_redirect, the one place
 * in these routes that commits; a refusal thrown earlier therefore skips the commit.
 */
#include "app/core/approvals/routes.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/roles.hpp"
#include "app/core/access/security.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/approvals/rules.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"

namespace tavrio::approvals {

namespace {

using nlohmann::json;

// Each must equal the module and action of an entry in MODULE_PERMISSIONS joined by a dot, so an
// action renamed there has to be renamed here.
constexpr const char* kView = "approvals.view";
constexpr const char* kAct = "approvals.act";
constexpr const char* kManageRules = "approvals.manage_rules";
// Redirect targets are full paths, while routes() registers paths relative to the /approvals
// prefix, so a new prefix has to be changed here too.
constexpr const char* kQueueUrl = "/approvals";
constexpr const char* kDelegationsUrl = "/approvals/delegations";
constexpr const char* kRulesUrl = "/approvals/rules";

json optional_json(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }
json optional_instant(const std::optional<std::string>& stored) {
  return stored ? json(shown_time(*stored)) : json(nullptr);
}

// ---- The business's people and roles, by id

struct Directory {
  std::map<std::int64_t, User> users;
  std::map<std::int64_t, Role> roles;
};

// Loads the business's users and roles up front, so a page with many rows resolves names from
// memory without a query for each. The maps are ordered by id; a list that needs another order
// must be read separately.
Directory directory(db::Session& db, std::int64_t business_id) {
  Directory found;
  for (auto& user : load_business_users(db, business_id)) found.users.emplace(user.id, std::move(user));
  for (auto& role : roles_by_name(db, business_id)) found.roles.emplace(role.id, std::move(role));
  return found;
}

// Null comes back both for an absent id and for an id the directory does not hold, so a template
// must cope with null even where the row stores an id.
json user_json(const Directory& names, std::optional<std::int64_t> user_id) {
  if (!user_id) return nullptr;
  const auto user = names.users.find(*user_id);
  if (user == names.users.end()) return nullptr;
  return {{"id", user->first}, {"name", user->second.display_name()}};
}

json role_json(const Directory& names, std::optional<std::int64_t> role_id) {
  if (!role_id) return nullptr;
  const auto role = names.roles.find(*role_id);
  if (role == names.roles.end()) return nullptr;
  return {{"id", role->first}, {"role_name", role->second.role_name}};
}

// ---- Requests as the pages show them

json request_json(const ApprovalRequest& request, const std::string& now) {
  // The overdue flag compares two texts, which gives time order only while the stored expires_at
  // and now share the form of format_utc. A deadline equal to now already counts as overdue, the
  // same limit expire_pending uses. The status plays no part, so a resolved request can carry the
  // flag too.
  return {{"id", request.id},
          {"entity_type", request.entity_type},
          {"entity_id", request.entity_id},
          {"title", optional_json(request.title)},
          {"status", request.status},
          {"status_text", status_words(request.status)},
          {"is_open", request.is_open()},
          {"current_stage", request.current_stage},
          {"amount", request.amount ? json(format_money(*request.amount)) : json(nullptr)},
          {"link", optional_json(request.link)},
          {"requested_at", shown_time(request.requested_at)},
          {"expires_at", optional_instant(request.expires_at)},
          {"overdue", request.expires_at && *request.expires_at <= now},
          {"escalated_at", optional_instant(request.escalated_at)},
          {"resolved_at", optional_instant(request.resolved_at)},
          {"rejection_reason", optional_json(request.rejection_reason)}};
}

json rule_json(const ApprovalRule& rule, const Directory& names) {
  return {{"id", rule.id},
          {"entity_type", rule.entity_type},
          {"entity_label", entity_label(rule.entity_type)},
          {"is_always", rule.is_always()},
          {"condition_field", rule.condition_field},
          {"operator", rule.operator_},
          {"threshold_value", rule.threshold_value ? json(format_money(*rule.threshold_value)) : json(nullptr)},
          {"approver_role", role_json(names, rule.approver_role_id)},
          {"sequence", rule.sequence},
          {"is_active", rule.is_active},
          {"label", optional_json(rule.label)},
          {"expires_after_hours", rule.stage_hours() ? json(*rule.stage_hours()) : json(nullptr)},
          {"escalate_to_role", role_json(names, rule.escalate_to_role_id)}};
}

// What the queue and the detail page say about one request.
json request_view(db::Session& db, const ApprovalRequest& request, const Directory& names, const std::string& now) {
  // This is the rule that opened the request, whatever stage it has reached since. When none is
  // found, rule and approver_role are null and the rest of the view still stands.
  const auto rule = first_stage_rule(db, request);
  return {{"request", request_json(request, now)},
          {"label", entity_label(request.entity_type)},
          {"rule", rule ? rule_json(*rule, names) : json(nullptr)},
          {"approver_role", rule ? role_json(names, rule->approver_role_id) : json(nullptr)},
          {"escalated_role", role_json(names, request.escalated_to_role_id)},
          {"requester", user_json(names, request.requested_by)}};
}

// ---- Refusals

// The engine's refusals as the request's failure: a permission refusal 403, a value refusal 400, each showing the
// engine's sentence. Nothing is committed.
template <class Work>
auto answering_refusals(Work work) {
  // ApprovalForbidden does not derive from ValueError, so it needs its own catch; ApprovalRequired
  // does, and is answered like any value refusal. Other exceptions pass through unchanged.
  try {
    return work();
  } catch (const ApprovalForbidden& refusal) {
    throw BusinessRuleError(refusal.what(), 403);
  } catch (const ValueError& refusal) {
    throw BusinessRuleError(refusal.what());
  }
}

web::Response committed_redirect(web::Request& request, const char* location) {
  // Call this last: the engine only flushes, so without this commit the change is lost, and a
  // commit before the work is finished could keep half of it.
  request.db().commit();
  return web::Response::redirect(location);
}

std::chrono::year_month_day required_form_date(const web::Request& request, const std::string& name) {
  const auto value = parse_date(trim(web::required_form_text(request, name)));
  if (!value) throw RequestValidationError({{"form", name, "value is not a date (YYYY-MM-DD)"}});
  return *value;
}

// An empty field, and 0, count as absent.
std::optional<std::int64_t> positive_or_absent(const web::Request& request, const std::string& name) {
  const auto value = web::optional_form_int(request, name);
  return value && *value != 0 ? value : std::nullopt;
}

// A threshold as typed: empty is absent; a number with a fraction of a shilling is refused.
std::optional<Money> form_threshold(const web::Request& request) {
  // The order of the two parses picks the message: 1500 is taken by parse_money; 1500.50 fails
  // there but is a valid Decimal, so the answer is the 400 about whole UGX; abc fails both and is
  // reported as an error of the field.
  const auto typed = web::form_text(request, "threshold_value");
  const auto text = trim(typed);
  if (text.empty()) return std::nullopt;
  if (const auto amount = parse_money(text)) return amount;
  if (Decimal::parse(text)) throw HttpError(400, "approval amounts must be whole UGX");
  throw RequestValidationError({{"form", "threshold_value", "value is not a whole number"}});
}

// ---- The queue, the history and one request

web::Response queue_page(web::Request& request) {
  const auto user = require_permission(request, kView);
  auto& db = request.db();
  const auto names = directory(db, user.business_id);
  // Taken once, so that every row of the page is judged overdue against the same instant.
  const auto now = format_utc(utc_now());
  auto rows = json::array();
  // pending_for has already left out the user's own requests and those the user may not act on;
  // acting_capacity is still asked for each row because it tells for which delegator the user
  // would act.
  for (const auto& pending : pending_for(db, user)) {
    const auto capacity = acting_capacity(db, pending, user);
    auto row = request_view(db, pending, names, now);
    row["can_act"] = capacity.may_act;
    row["on_behalf_of"] = user_json(names, capacity.on_behalf_of);
    rows.push_back(std::move(row));
  }
  return templates()->render(request, "approvals/queue.html",
                             {{"title", "Needs my approval"}, {"rows", std::move(rows)}, {"now", now}});
}

web::Response history_page(web::Request& request) {
  const auto user = require_permission(request, kView);
  auto& db = request.db();
  const auto names = directory(db, user.business_id);
  const auto now = format_utc(utc_now());
  auto rows = json::array();
  // Uses the default limit, so the page shows at most 100 requests. The resolver of a row is null
  // when no resolved_by is stored.
  for (const auto& resolved : recent_for_business(db, user.business_id)) {
    rows.push_back({{"request", request_json(resolved, now)},
                    {"label", entity_label(resolved.entity_type)},
                    {"requester", user_json(names, resolved.requested_by)},
                    {"resolver", user_json(names, resolved.resolved_by)}});
  }
  return templates()->render(request, "approvals/history.html",
                             {{"title", "Approval history"}, {"rows", std::move(rows)}});
}

json actions_json(const std::vector<ApprovalAction>& actions, const Directory& names) {
  auto rows = json::array();
  for (const auto& action : actions) {
    rows.push_back({{"action", action.action},
                    {"stage", action.stage},
                    {"approver", user_json(names, action.approver_id)},
                    {"on_behalf_of", user_json(names, action.on_behalf_of)},
                    {"comments", optional_json(action.comments)},
                    {"actioned_at", shown_time(action.actioned_at)}});
  }
  return rows;
}

web::Response detail_page(web::Request& request) {
  const auto user = require_permission(request, kView);
  auto& db = request.db();
  // The search is limited to the user's business, so a request of another business gives the same
  // 404 as an id that does not exist.
  const auto found = find_request(db, user.business_id, web::path_int(request, "request_id"));
  if (!found) throw HttpError(404, "approval request not found");
  const auto names = directory(db, user.business_id);
  const auto capacity = acting_capacity(db, *found, user);
  // acting_capacity answers for the current stage; the open state, the ban on deciding one's own
  // request and the act permission are tested on top of it. The permission comes last, so it is
  // looked up only when the other three hold.
  const bool can_act = capacity.may_act && found->is_open() && found->requested_by != user.id &&
                       has_permission(db, user, kAct);
  auto view = request_view(db, *found, names, format_utc(utc_now()));
  // The template gets the request part under the name item. Moving it out leaves the old key
  // behind with a null value, so the key has to be erased as well.
  view["item"] = std::move(view["request"]);
  view.erase("request");
  view["title"] = fmt::format("Approval request #{}", found->id);
  view["actions"] = actions_json(history(db, found->id), names);
  view["can_act"] = can_act;
  view["on_behalf_of"] = user_json(names, capacity.on_behalf_of);
  view["csrf_token"] = get_or_issue_csrf_token(request);
  return templates()->render(request, "approvals/detail.html", std::move(view));
}

// A decision on the stage the form was drawn for: a stage decided meanwhile (a second click) changes nothing.
void check_stage(db::Session& db, const User& user, std::int64_t request_id, const web::Request& request) {
  // Say a form for stage 1 is clicked twice: the first post moves the request to stage 2, the
  // second still sends 1, and since 2 differs from 1 it is refused instead of deciding stage 2
  // unseen. A form without the field skips the check, and an unknown request is left to the call
  // that follows.
  const auto stage = web::optional_form_int(request, "stage");
  if (!stage) return;
  const auto found = find_request(db, user.business_id, request_id);
  if (found && found->current_stage != *stage) throw BusinessRuleError("This approval stage was already decided.");
}

web::Response approve_post(web::Request& request) {
  const auto user = require_permission(request, kAct);
  const auto request_id = web::path_int(request, "request_id");
  // Must come before the decision, because approve may itself advance current_stage and the
  // comparison would then be with the new stage.
  check_stage(request.db(), user, request_id, request);
  const auto comments = text_or_null(web::form_text(request, "comments"));
  // The approved hook of the document's kind may run inside this call; if it refuses, the throw
  // skips the commit below, and the decision is not kept.
  answering_refusals([&] { return approve(request.db(), request_id, user, comments); });
  return committed_redirect(request, kQueueUrl);
}

web::Response reject_post(web::Request& request) {
  const auto user = require_permission(request, kAct);
  const auto request_id = web::path_int(request, "request_id");
  check_stage(request.db(), user, request_id, request);
  const auto reason = web::form_text(request, "reason");
  answering_refusals([&] { return reject(request.db(), request_id, user, reason); });
  return committed_redirect(request, kQueueUrl);
}

// ---- Delegations

json delegation_json(const ApprovalDelegation& delegation, const Directory& names, const User& user, bool manage_all,
                     std::chrono::year_month_day today) {
  // can_revoke follows the test in revoke_delegation_post and adds that the delegation is not
  // revoked yet; change the two together, so the page does not offer an action that is then
  // refused.
  return {{"id", delegation.id},
          {"delegator", user_json(names, delegation.delegator_id)},
          {"delegate", user_json(names, delegation.delegate_id)},
          {"starts_on", format_date(delegation.starts_on)},
          {"ends_on", format_date(delegation.ends_on)},
          {"reason", optional_json(delegation.reason)},
          {"revoked_at", optional_instant(delegation.revoked_at)},
          {"active_today", delegation.active_on(today)},
          {"can_revoke", !delegation.revoked_at && (manage_all || delegation.delegator_id == user.id)}};
}

web::Response delegations_page(web::Request& request) {
  const auto user = require_permission(request, kAct);
  auto& db = request.db();
  const bool manage_all = has_permission(db, user, kManageRules);
  const auto names = directory(db, user.business_id);
  // The local calendar day, not the UTC one, decides active_today, and one value serves all rows.
  const auto today = local_today();
  auto rows = json::array();
  for (const auto& delegation : delegations_for_business(db, user.business_id)) {
    if (!manage_all && delegation.delegator_id != user.id && delegation.delegate_id != user.id) continue;
    rows.push_back(delegation_json(delegation, names, user, manage_all, today));
  }
  auto colleagues = json::array();
  auto users = json::array();
  // users holds everyone in the directory, inactive people included, with the user marked by
  // is_me; colleagues leaves out the user and the inactive.
  for (const auto& [id, person] : names.users) {
    users.push_back({{"id", id}, {"name", person.display_name()}, {"is_me", id == user.id}});
    if (person.is_active && id != user.id) colleagues.push_back({{"id", id}, {"name", person.display_name()}});
  }
  return templates()->render(request, "approvals/delegations.html",
                             {{"title", "Approval delegations"},
                              {"rows", std::move(rows)},
                              {"users", std::move(users)},
                              {"colleagues", std::move(colleagues)},
                              {"manage_all", manage_all},
                              {"today", format_date(today)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// The delegator the form names: the user, or someone else of the business for a rules manager.
User form_delegator(db::Session& db, const User& user, const web::Request& request) {
  // The user's own id, or none, needs no further permission. For another id the permission is
  // tested before the lookup, so a user without it gets the same 403 whether or not that id
  // exists.
  const auto named = web::optional_form_int(request, "delegator_id");
  if (!named || *named == user.id) return user;
  if (!has_permission(db, user, kManageRules)) {
    throw HttpError(403, "only a rules manager may delegate on behalf of someone else");
  }
  auto delegator = load_user(db, *named);
  if (!delegator || delegator->business_id != user.business_id) throw HttpError(400, "unknown delegator");
  return std::move(*delegator);
}

web::Response add_delegation_post(web::Request& request) {
  const auto user = require_permission(request, kAct);
  auto& db = request.db();
  const auto delegate_id = web::required_form_int(request, "delegate_id");
  const auto starts_on = required_form_date(request, "starts_on");
  const auto ends_on = required_form_date(request, "ends_on");
  const auto reason = text_or_null(web::form_text(request, "reason"));
  const auto delegator = form_delegator(db, user, request);
  answering_refusals(
      [&] { return create_delegation(db, delegator, delegate_id, starts_on, ends_on, reason, user); });
  return committed_redirect(request, kDelegationsUrl);
}

web::Response revoke_delegation_post(web::Request& request) {
  const auto user = require_permission(request, kAct);
  auto& db = request.db();
  const auto delegation = find_delegation(db, user.business_id, web::path_int(request, "delegation_id"));
  if (!delegation) throw HttpError(404, "delegation not found");
  if (delegation->delegator_id != user.id && !has_permission(db, user, kManageRules)) {
    throw HttpError(403, "only the delegator or a rules manager may revoke a delegation");
  }
  (void)revoke_delegation(db, delegation->id, user);
  return committed_redirect(request, kDelegationsUrl);
}

// ---- Rules

json names_json(const auto& names) {
  auto list = json::array();
  for (const auto name : names) list.push_back(name);
  return list;
}

web::Response rules_page(web::Request& request) {
  const auto user = require_permission(request, kManageRules);
  auto& db = request.db();
  const auto names = directory(db, user.business_id);
  auto rules = json::array();
  for (const auto& rule : business_rules(db, user.business_id)) rules.push_back(rule_json(rule, names));
  auto roles = json::array();
  // The roles are read a second time because the directory holds them by id, while this list keeps
  // the order that roles_by_name gives.
  for (const auto& role : roles_by_name(db, user.business_id)) {
    roles.push_back({{"id", role.id}, {"role_name", role.role_name}});
  }
  auto types = json::array();
  for (const auto& [type, handler] : entity_types()) {
    types.push_back({{"entity_type", type}, {"label", handler.label}, {"amount_hint", handler.amount_hint}});
  }
  return templates()->render(request, "approvals/rules.html",
                             {{"title", "Approval rules"},
                              {"rules", std::move(rules)},
                              {"roles", std::move(roles)},
                              {"entity_types", std::move(types)},
                              {"operators", names_json(OPERATORS)},
                              {"always", ALWAYS},
                              {"amount_fields", names_json(AMOUNT_FIELDS)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

RuleAnswers rule_from_form(const web::Request& request) {
  // An empty condition or operator falls back to amount and >, so a form that gives neither and a
  // threshold of 500000 means amount > 500000. The braces below evaluate the fields in the order
  // written, so with several bad fields the first of them decides the error.
  const auto condition = text_or_null(web::form_text(request, "condition_field"));
  const auto op = text_or_null(web::form_text(request, "operator"));
  return {.entity_type = web::required_form_text(request, "entity_type"),
          .condition_field = condition.value_or("amount"),
          .operator_ = op.value_or(">"),
          .threshold_value = form_threshold(request),
          .approver_role_id = web::required_form_int(request, "approver_role_id"),
          .sequence = web::required_form_int(request, "sequence"),
          .label = text_or_null(web::form_text(request, "label")),
          .expires_after_hours = positive_or_absent(request, "expires_after_hours"),
          .escalate_to_role_id = positive_or_absent(request, "escalate_to_role_id")};
}

web::Response add_rule_post(web::Request& request) {
  const auto user = require_permission(request, kManageRules);
  const auto answers = rule_from_form(request);
  answering_refusals([&] { return create_rule(request.db(), answers, user); });
  return committed_redirect(request, kRulesUrl);
}

web::Response deactivate_rule_post(web::Request& request) {
  const auto user = require_permission(request, kManageRules);
  // A refusal is answered as 404 here and not as the 400 that answering_refusals would give, so
  // this handler has its own catch.
  try {
    (void)deactivate_rule(request.db(), web::path_int(request, "rule_id"), user);
  } catch (const ValueError& refusal) {
    throw HttpError(404, refusal.what());
  }
  return committed_redirect(request, kRulesUrl);
}

}  // namespace

// The names in braces are the ones the handlers pass to path_int, so a renamed parameter must
// change in both places. The int type keeps a word such as history from being taken for a request
// id.
web::Router routes() {
  web::Router router;
  router.get("/", queue_page);  // "/approvals" itself
  router.get("/history", history_page);
  router.get("/delegations", delegations_page);
  router.post("/delegations", add_delegation_post);
  router.post("/delegations/{delegation_id:int}/revoke", revoke_delegation_post);
  router.get("/rules", rules_page);
  router.post("/rules", add_rule_post);
  router.post("/rules/{rule_id:int}/deactivate", deactivate_rule_post);
  router.get("/{request_id:int}", detail_page);
  router.post("/{request_id:int}/approve", approve_post);
  router.post("/{request_id:int}/reject", reject_post);
  return router;
}

}  // namespace tavrio::approvals
