/*
 * Moves approval requests through their stages, from opening to a final status. A request is
 * opened by the first active rule that matches its amount, and that rule's condition then picks
 * out the rules of the later stages. An approval moves it to the next stage or, after the last
 * one, makes it final; a rejection, a withdrawal or a lapsed deadline ends it at once, though a
 * lapse may first escalate. Steps that change a request leave a row in the action log, then reload
 * it, so handlers and notifications see the stored state. Modules gate their own work on an
 * entity's newest request or on an approved allowance they use up.
 */
#include "app/core/approvals/engine.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/text.hpp"
#include "app/core/approvals/rules.hpp"
#include "app/core/notifications/outbox.hpp"
#include "app/db/session.hpp"

namespace tavrio::approvals {

namespace {

using namespace std::chrono_literals;

// These words are stored as the request's status, serve as action names in the log and end up in
// notification types and keys. Several queries spell them out as literals, so a change here has to
// be made there too.
constexpr std::string_view kApproved = "approved";
constexpr std::string_view kRejected = "rejected";
constexpr std::string_view kExpired = "expired";
constexpr std::string_view kCancelled = "cancelled";
// An entity's newest request first: latest requested_at, then highest id.
constexpr const char* kLatestFirst = " ORDER BY requested_at DESC, id DESC LIMIT 1";

std::string now_text(UtcTime now) { return format_utc(now); }

// A rule without stage hours gives no deadline; expires_at is then NULL and expire_pending passes
// the request by. With 48 hours, a stage opened on 1 March at 10:00 lapses on 3 March at 10:00.
std::optional<std::string> deadline_after(UtcTime now, const ApprovalRule& rule) {
  const auto hours = rule.stage_hours();
  if (!hours) return std::nullopt;
  return format_utc(now + std::chrono::hours(*hours));
}

// Reads all rows before returning, so callers can update the same table while they walk the list.
std::vector<ApprovalRequest> read_requests(db::Query q) {
  std::vector<ApprovalRequest> requests;
  while (q.next()) requests.push_back(request_from_row(q));
  return requests;
}

// The row must exist, as the answer of next() is not looked at. Callers pass an id they have just
// inserted or already read.
ApprovalRequest reload(db::Session& db, std::int64_t request_id) {
  auto q = db.query(std::string(REQUEST_SELECT) + "WHERE id = ?", request_id);
  q.next();
  return request_from_row(q);
}

// The stage comes from the request as passed in, not from the database. When a decision moves the
// request on, pass the copy read before the move, or the action is logged under the wrong stage.
// An empty approver stands for the system, and on_behalf_of names the delegator when someone acts
// for another user.
void record_action(db::Session& db, const ApprovalRequest& request, std::string_view action,
                   std::optional<std::int64_t> approver, const std::optional<std::string>& comments, UtcTime now,
                   std::optional<std::int64_t> on_behalf_of = std::nullopt) {
  db.execute(
      "INSERT INTO approval_actions (request_id, stage, approver_id, on_behalf_of, action, comments, actioned_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      request.id, request.current_stage, approver, on_behalf_of, action, comments, now_text(now));
}

// Makes the request final: resolved now by the user (or nobody), its deadline cleared.
void resolve(db::Session& db, std::int64_t request_id, std::string_view status, std::optional<std::int64_t> resolver,
             UtcTime now) {
  // With expires_at cleared and the status no longer pending, expire_pending does not pick the
  // request up again. The action log is not touched here; callers write that row themselves.
  db.execute(
      "UPDATE approval_requests SET status = ?, resolved_at = ?, resolved_by = ?, expires_at = NULL, updated_at = ? "
      "WHERE id = ?",
      status, now_text(now), resolver, now_text(now), request_id);
}

// ---- Notifications

std::string shown_title(const ApprovalRequest& request) {
  if (request.title && !request.title->empty()) return *request.title;
  return fmt::format("{} #{}", entity_label(request.entity_type), request.entity_id);
}

std::string queue_link(const ApprovalRequest& request) { return fmt::format("/approvals/{}", request.id); }

// Fills in what the events have in common. Recipients and link stay unset, so the caller has to
// add them before sending.
notifications::NotificationEvent event_about(const ApprovalRequest& request, std::string type, std::string title,
                                             std::string message, std::string severity, std::string dedupe_key) {
  notifications::NotificationEvent event;
  event.business_id = request.business_id;
  event.type = std::move(type);
  event.title = std::move(title);
  event.message = std::move(message);
  event.severity = std::move(severity);
  event.entity_type = request.entity_type;
  event.entity_id = request.entity_id;
  event.dedupe_key = std::move(dedupe_key);
  return event;
}

// To the holders of the role, the requester excluded.
void tell_role(db::Session& db, const ApprovalRequest& request, std::int64_t role_id, bool escalated) {
  const auto label = entity_label(request.entity_type);
  // The key carries the stage and the kind of event. Request 7 in stage 2 gives
  // approval:7:stage:2:opened and, later, approval:7:stage:2:escalated, so an escalation or a new
  // stage is not taken for a repeat of an earlier message.
  auto event = escalated ? event_about(request, "approval_escalated",
                                       fmt::format("Escalated: {} awaiting your approval", label),
                                       shown_title(request), "warning",
                                       fmt::format("approval:{}:stage:{}:escalated", request.id, request.current_stage))
                         : event_about(request, "approval_required", fmt::format("{} awaiting your approval", label),
                                       shown_title(request), "info",
                                       fmt::format("approval:{}:stage:{}:opened", request.id, request.current_stage));
  // The requester may hold the role too, but approve refuses a user's own request, so there is no
  // point in asking them.
  event.recipients = {.role_ids = {role_id}, .exclude_user_ids = {request.requested_by}};
  event.link = queue_link(request);
  (void)notifications::notify_event(db, event);
}

// To the requester, once the request is final.
void tell_requester(db::Session& db, const ApprovalRequest& request, std::string_view outcome, std::string severity,
                    const std::optional<std::string>& detail) {
  auto message = shown_title(request);
  if (detail && !detail->empty()) message += " — " + *detail;
  // The outcome goes into the type, the title and the key alike: rejecting request 7 gives the
  // type approval_rejected and the key approval:7:rejected.
  auto event = event_about(request, fmt::format("approval_{}", outcome),
                           fmt::format("{} {}", entity_label(request.entity_type), outcome), std::move(message),
                           std::move(severity), fmt::format("approval:{}:{}", request.id, outcome));
  event.recipients = {.user_ids = {request.requested_by}};
  // Leads back to the page given with the request, or to its page in the approval queue when no
  // link was given.
  event.link = request.link && !request.link->empty() ? *request.link : queue_link(request);
  (void)notifications::notify_event(db, event);
}

// ---- Stages

// The active rules with the condition of the request's first-stage rule, by sequence, then id.
std::vector<ApprovalRule> workflow(db::Session& db, const ApprovalRule& first) {
  auto rules = active_rules(db, first.business_id, first.entity_type);
  // Rules belong to one workflow when field, operator and threshold are all equal. The amount is
  // not tested again for later stages, so changing the threshold of one rule takes it out of the
  // chain of its former neighbours.
  std::erase_if(rules, [&](const ApprovalRule& rule) {
    return rule.condition_field != first.condition_field || rule.operator_ != first.operator_ ||
           rule.threshold_value != first.threshold_value;
  });
  return rules;
}

// For callers that cannot go on without a rule. Auto-approved requests carry no rule id and end up
// in this error.
ApprovalRule require_first_rule(db::Session& db, const ApprovalRequest& request) {
  auto rule = first_stage_rule(db, request);
  if (!rule) throw ValueError("approval request has no approval rule");
  return *rule;
}

// Finds the rule that governs the current stage. Where several rules share the sequence, the one
// with the lowest id wins, and its approver role, hours and escalation role apply.
ApprovalRule stage_rule(db::Session& db, const ApprovalRequest& request) {
  const auto first = require_first_rule(db, request);
  for (const auto& rule : workflow(db, first)) {
    if (rule.sequence == request.current_stage) return rule;
  }
  // The workflow holds active rules alone. This fallback lets the request's own opening rule still
  // serve its stage after it was switched off; a later stage has no such fallback and throws.
  if (first.sequence == request.current_stage) return first;
  throw ValueError("approval request has no rule for its current stage");
}

// Takes the first rule with a strictly higher sequence, so gaps are skipped and rules with equal
// sequence form a single stage. With sequences 1, 1 and 3, one approval in stage 1 leads straight
// to 3, and none is left after that.
std::optional<ApprovalRule> next_stage_rule(db::Session& db, const ApprovalRequest& request) {
  for (const auto& rule : workflow(db, require_first_rule(db, request))) {
    if (rule.sequence > request.current_stage) return rule;
  }
  return std::nullopt;
}

// Escalation adds a role and does not replace the first one: after it, holders of either role may
// act. A user without a role never qualifies.
bool is_acting_role(const ApprovalRequest& request, const ApprovalRule& rule, std::optional<std::int64_t> role_id) {
  if (!role_id) return false;
  return *role_id == rule.approver_role_id || (request.escalated_to_role_id && *role_id == *request.escalated_to_role_id);
}

// Tries the user's own role first, so a user who qualifies directly is not logged as acting for
// someone else. After that the first delegation whose delegator holds an acting role decides, and
// the order of the list matters if several would fit.
ActingCapacity capacity_under(db::Session& db, const ApprovalRequest& request, const ApprovalRule& rule,
                              const User& user, const std::vector<ApprovalDelegation>& delegations) {
  if (is_acting_role(request, rule, user.role_id)) return {.may_act = true, .on_behalf_of = std::nullopt};
  for (const auto& delegation : delegations) {
    // Requesters may not decide on their own request, so the authority they have handed to someone
    // else does not count for it either.
    if (delegation.delegator_id == request.requested_by) continue;
    const auto delegator = load_user(db, delegation.delegator_id);
    // A delegation lends what the delegator can do now, so it is worth nothing once the delegator
    // is gone or inactive.
    if (!delegator || !delegator->is_active) continue;
    if (is_acting_role(request, rule, delegator->role_id)) return {.may_act = true, .on_behalf_of = delegator->id};
  }
  return {};
}

// Looks at who acted, not at whom they acted for, and at the current stage alone. The same user
// may therefore decide again in a later stage.
bool has_decided_stage(db::Session& db, const ApprovalRequest& request, std::int64_t user_id) {
  return db.scalar_int64("SELECT COUNT(*) FROM approval_actions WHERE request_id = ? AND stage = ? AND approver_id = ? "
                         "AND action IN ('approved', 'rejected')",
                         request.id, request.current_stage, user_id)
             .value_or(0) > 0;
}

// The shared entry check of approve and reject. The lookup is bound to the user's business, so a
// request of another business is reported as not found. The verb serves the error text alone.
ApprovalRequest pending_request(db::Session& db, std::int64_t request_id, const User& user, std::string_view verb) {
  const auto request = find_request(db, user.business_id, request_id);
  if (!request) throw ValueError("approval request not found");
  if (!request->is_open()) throw ValueError(fmt::format("only pending approval requests can be {}", verb));
  return *request;
}

// ---- Opening

std::string request_title(std::string_view entity_type, std::int64_t entity_id, const RequestDetails& details) {
  // A title of nothing but whitespace counts as missing and gives way to the label and id. The
  // limit is applied after that choice, so it holds for both forms.
  const auto title = details.title && !trim(*details.title).empty()
                         ? *details.title
                         : fmt::format("{} #{}", entity_label(entity_type), entity_id);
  return std::string(utf8_prefix(title, TITLE_LIMIT));
}

void check_context(const RequestDetails& details) {
  if (!details.context_json) return;
  // With exceptions off, broken JSON gives a discarded value, which is not an object. Malformed
  // text and valid JSON of another kind, such as an array, thus fail in the same check.
  const auto parsed = nlohmann::json::parse(*details.context_json, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) throw ValueError("approval context must be a JSON object");
}

// The fields in which a pending request and an auto-approved one differ at insertion. status is a
// view, so the text behind it must outlive the insert; both callers pass constants.
struct NewRequest {
  std::optional<std::int64_t> rule_id;
  std::string_view status;
  std::int64_t current_stage;
  std::optional<std::string> expires_at;
  bool resolved;
};

ApprovalRequest insert_request(db::Session& db, std::string_view entity_type, std::int64_t entity_id, Money amount,
                               const User& user, const RequestDetails& details, const NewRequest& shape, UtcTime now) {
  // Runs before the insert, so a bad context leaves no row behind.
  check_context(details);
  const auto at = now_text(now);
  // A CASE without ELSE yields NULL, so an unresolved request gets neither resolved_at nor
  // resolved_by. A resolved one is closed by its requester at the very instant it was requested.
  db.execute(
      "INSERT INTO approval_requests (business_id, entity_type, entity_id, rule_id, status, requested_by, "
      "requested_at, current_stage, title, amount, link, expires_at, resolved_at, resolved_by, context_json) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CASE WHEN ? THEN ? END, CASE WHEN ? THEN ? END, ?)",
      user.business_id, entity_type, entity_id, shape.rule_id, shape.status, user.id, at, shape.current_stage,
      request_title(entity_type, entity_id, details), amount, details.link, shape.expires_at, shape.resolved, at,
      shape.resolved, user.id, details.context_json);
  return reload(db, db.last_insert_rowid());
}

// Ends a pending request without a decision. A null user means that nobody in particular withdrew
// it, and both the log and resolved_by then stay empty. The requester is not notified on this
// path.
void withdraw(db::Session& db, const ApprovalRequest& request, const User* user, const std::optional<std::string>& reason,
              UtcTime now) {
  const auto actor = user ? std::optional<std::int64_t>(user->id) : std::nullopt;
  record_action(db, request, kCancelled, actor, reason, now);
  resolve(db, request.id, kCancelled, actor, now);
}

// Answers nothing for a missing, malformed or non-object context, so readers of stored rows need
// not deal with parse errors.
std::optional<nlohmann::json> context_object(const ApprovalRequest& request) {
  if (!request.context_json) return std::nullopt;
  auto parsed = nlohmann::json::parse(*request.context_json, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

// ---- For modules

std::optional<ApprovalRequest> request_approval(db::Session& db, std::string_view entity_type, std::int64_t entity_id,
                                                Money amount, const User& user, const RequestDetails& details) {
  // One instant is used for the withdrawal, the new request, its deadline and its log row, so
  // their times agree.
  const auto now = utc_now();
  if (const auto latest = latest_request(db, entity_type, entity_id)) {
    const bool same_amount = latest->amount == amount;
    // Asking again for the same amount returns the approval already given, unless it has been used
    // up. If it was, or if the amount differs, the search for a rule starts afresh.
    if (same_amount && latest->status == kApproved && !is_consumed(*latest)) return latest;
    if (latest->is_open()) {
      if (same_amount) return latest;
      // A pending request was put to the approvers for its old amount. If 100 becomes 150, that
      // one is cancelled with both amounts in the reason, and 150 has to find its own rule.
      withdraw(db, *latest, &user,
               fmt::format("amount changed from {} to {}", format_money(latest->amount.value_or(0)),
                           format_money(amount)),
               now);
    }
  }
  auto rules = active_rules(db, user.business_id, entity_type);
  // The rules come in sequence order, so the first match opens the workflow. Its sequence becomes
  // the current stage, which need not be 1, and its id is kept on the request to find the later
  // stages.
  const auto opener = std::ranges::find_if(rules, [&](const ApprovalRule& rule) { return rule_matches(rule, amount); });
  // No matching rule means that no approval is needed. No row is written in that case;
  // record_auto_approved is there for callers that want a trace.
  if (opener == rules.end()) return std::nullopt;
  auto request = insert_request(db, entity_type, entity_id, amount, user, details,
                                {.rule_id = opener->id,
                                 .status = PENDING,
                                 .current_stage = opener->sequence,
                                 .expires_at = deadline_after(now, *opener),
                                 .resolved = false},
                                now);
  record_action(db, request, "requested", user.id, std::nullopt, now);
  tell_role(db, request, opener->approver_role_id, /*escalated=*/false);
  return request;
}

std::optional<ApprovalRequest> require_approved(db::Session& db, std::string_view entity_type, std::int64_t entity_id,
                                                const std::optional<std::string>& what) {
  const auto latest = latest_request(db, entity_type, entity_id);
  // An entity for which no request was ever made passes, just like an approved one. The other
  // outcomes throw with the request attached, each with its own text, and cancelled falls through
  // to the last throw.
  if (!latest || latest->status == kApproved) return latest;
  const auto noun = what ? *what : ascii_lower(entity_label(entity_type));
  if (latest->is_open()) {
    throw ApprovalRequired(
        fmt::format("this {} is awaiting approval in the approval queue (request #{})", noun, latest->id), latest);
  }
  if (latest->status == kRejected) {
    const auto reason = latest->rejection_reason && !trim(*latest->rejection_reason).empty()
                            ? *latest->rejection_reason
                            : std::string("no reason recorded");
    throw ApprovalRequired(fmt::format("this {} was rejected: {}", noun, reason), latest);
  }
  if (latest->status == kExpired) {
    throw ApprovalRequired(
        fmt::format("the approval request for this {} expired without a decision; request it again", noun), latest);
  }
  throw ApprovalRequired(fmt::format("the approval request for this {} was {}", noun, latest->status), latest);
}

std::optional<ApprovalRequest> cancel(db::Session& db, std::string_view entity_type, std::int64_t entity_id,
                                      const User* user, const std::optional<std::string>& reason) {
  const auto latest = latest_request(db, entity_type, entity_id);
  // Requests that are already final are left alone, so a second call has no effect and answers
  // nothing.
  if (!latest || !latest->is_open()) return std::nullopt;
  withdraw(db, *latest, user, reason, utc_now());
  return reload(db, latest->id);
}

std::optional<ApprovalRequest> latest_request(db::Session& db, std::string_view entity_type, std::int64_t entity_id) {
  // Static, so the text is put together once and reused by later calls.
  static const std::string statement = std::string(REQUEST_SELECT) +
                                       "WHERE entity_type = ?1 AND entity_id = ?2" + kLatestFirst;
  auto q = db.query(statement, entity_type, entity_id);
  if (!q.next()) return std::nullopt;
  return request_from_row(q);
}

std::optional<ApprovalRequest> latest_request(db::Session& db, std::int64_t business_id, std::string_view entity_type,
                                              std::int64_t entity_id) {
  static const std::string statement = std::string(REQUEST_SELECT) +
                                       "WHERE business_id = ?1 AND entity_type = ?2 AND entity_id = ?3" + kLatestFirst;
  auto q = db.query(statement, business_id, entity_type, entity_id);
  if (!q.next()) return std::nullopt;
  return request_from_row(q);
}

bool is_approved(db::Session& db, std::string_view entity_type, std::int64_t entity_id) {
  const auto latest = latest_request(db, entity_type, entity_id);
  // Gives the same verdict as require_approved without throwing: no request at all counts as
  // approved.
  return !latest || latest->status == kApproved;
}

bool has_matching_rule(db::Session& db, std::string_view entity_type, Money amount,
                       std::optional<std::int64_t> business_id) {
  // Without a business id the active rules of all businesses are searched. The answer says that
  // some rule would ask for approval, not which one.
  auto q = business_id ? db.query(std::string(RULE_SELECT) + "WHERE entity_type = ? AND is_active = 1 AND business_id = ?",
                                  entity_type, *business_id)
                       : db.query(std::string(RULE_SELECT) + "WHERE entity_type = ? AND is_active = 1", entity_type);
  while (q.next()) {
    if (rule_matches(rule_from_row(q), amount)) return true;
  }
  return false;
}

ApprovalRequest record_auto_approved(db::Session& db, std::string_view entity_type, std::int64_t entity_id,
                                     Money amount, const User& user, const RequestDetails& details) {
  const auto now = utc_now();
  // Created in its final state, with no rule and no deadline. The handlers are not called and
  // nobody is notified.
  auto request = insert_request(
      db, entity_type, entity_id, amount, user, details,
      {.rule_id = std::nullopt, .status = kApproved, .current_stage = 1, .expires_at = std::nullopt, .resolved = true},
      now);
  record_action(db, request, kApproved, user.id, std::string("Auto-approved: no approval rule matched"), now);
  return request;
}

// Goes through the approved requests from the latest resolved on and takes the first unused one
// that covers the amount, not the closest fit. An allowance of 500 covers 450 but not 600, and a
// request without an amount covers nothing.
std::optional<ApprovalRequest> find_allowance(db::Session& db, std::string_view entity_type, std::int64_t entity_id,
                                              Money amount) {
  for (auto& request : read_requests(db.query(
           std::string(REQUEST_SELECT) +
               "WHERE entity_type = ? AND entity_id = ? AND status = 'approved' ORDER BY resolved_at DESC, id DESC",
           entity_type, entity_id))) {
    if (is_consumed(request)) continue;
    if (request.amount && *request.amount >= amount) return std::move(request);
  }
  return std::nullopt;
}

ApprovalRequest consume_allowance(db::Session& db, const ApprovalRequest& request, std::string_view reference) {
  // Starts from the stored context so that its other keys survive the update. A context that is
  // missing or not an object is replaced by a new one.
  auto context = context_object(request).value_or(nlohmann::json::object());
  // This key is the mark is_consumed looks for. Once it is written, find_allowance and
  // request_approval no longer offer this approval.
  context["consumed_at"] = format_iso(utc_now());
  context["consumed_by"] = std::string(reference);
  db.execute("UPDATE approval_requests SET context_json = ?, updated_at = ? WHERE id = ?", context.dump(),
             now_text(utc_now()), request.id);
  return reload(db, request.id);
}

bool is_consumed(const ApprovalRequest& request) {
  const auto context = context_object(request);
  if (!context) return false;
  const auto found = context->find("consumed_at");
  if (found == context->end() || found->is_null()) return false;
  // Null and the empty string count as unused. A value of another type, even false or 0, counts as
  // used.
  return !found->is_string() || !found->get_ref<const std::string&>().empty();
}

// ---- Decisions

ApprovalRequest approve(db::Session& db, std::int64_t request_id, const User& user,
                        const std::optional<std::string>& comments) {
  // All the refusals come before the first write, so a refused approval changes nothing. The check
  // for an earlier decision comes last because it needs the current stage and a user who may act
  // at all.
  const auto request = pending_request(db, request_id, user, "approved");
  if (request.requested_by == user.id) throw ApprovalForbidden("an approver cannot approve their own request");
  const auto rule = stage_rule(db, request);
  const auto capacity = capacity_under(db, request, rule, user, active_delegations_to(db, user));
  if (!capacity.may_act) throw ApprovalForbidden("user is not an approver for the current stage");
  if (has_decided_stage(db, request, user.id)) throw ValueError("user has already actioned this approval stage");

  const auto now = utc_now();
  const auto note = comments ? text_or_null(*comments) : std::nullopt;
  // Written before the stage moves, with the copy read at the start, so the approval is logged
  // under the stage it was given for.
  record_action(db, request, kApproved, user.id, note, now, capacity.on_behalf_of);
  if (const auto next = next_stage_rule(db, request)) {
    // The escalation belongs to the stage just left. Clearing it takes the acting right from that
    // escalation role and lets the new stage escalate once itself. The deadline starts anew from
    // the next rule's hours, or is removed if it has none.
    db.execute(
        "UPDATE approval_requests SET current_stage = ?, escalated_at = NULL, escalated_to_role_id = NULL, "
        "expires_at = ?, updated_at = ? WHERE id = ?",
        next->sequence, deadline_after(now, *next), now_text(now), request.id);
    auto moved = reload(db, request.id);
    tell_role(db, moved, next->approver_role_id, /*escalated=*/false);
    return moved;
  }
  // No stage is left, so the request becomes final. The order counts: the handler gets the request
  // as stored in its final state, and the requester is told after it has returned, so a handler
  // that throws keeps the message from going out.
  resolve(db, request.id, kApproved, user.id, now);
  auto approved = reload(db, request.id);
  if (const auto handler = entity_handler(approved.entity_type); handler && handler->on_approved) {
    handler->on_approved(db, approved, user);
  }
  tell_requester(db, approved, kApproved, "success", note);
  return approved;
}

ApprovalRequest reject(db::Session& db, std::int64_t request_id, const User& user, const std::string& reason) {
  // Trimmed first, so a reason of blanks is refused before the database is read, and the trimmed
  // text is what gets logged, stored and sent.
  const auto cause = std::string(trim(reason));
  if (cause.empty()) throw ValueError("a rejection reason is required");
  const auto request = pending_request(db, request_id, user, "rejected");
  const auto rule = stage_rule(db, request);
  const auto capacity = capacity_under(db, request, rule, user, active_delegations_to(db, user));
  if (!capacity.may_act) throw ApprovalForbidden("user is not an approver for the current stage");

  const auto now = utc_now();
  record_action(db, request, kRejected, user.id, cause, now, capacity.on_behalf_of);
  // Has to come before the reload, so that the copy given to the handler and returned to the
  // caller carries the reason.
  db.execute("UPDATE approval_requests SET rejection_reason = ? WHERE id = ?", cause, request.id);
  // A single rejection ends the whole request, whatever stages would still follow.
  resolve(db, request.id, kRejected, user.id, now);
  auto rejected = reload(db, request.id);
  if (const auto handler = entity_handler(rejected.entity_type); handler && handler->on_rejected) {
    handler->on_rejected(db, rejected, user, cause);
  }
  tell_requester(db, rejected, kRejected, "danger", cause);
  return rejected;
}

// Handles the requests whose deadline has passed, across all businesses, and answers those it
// changed, escalated ones included. A caller can pass the instant to judge by; without one the
// current time is used.
std::vector<ApprovalRequest> expire_pending(db::Session& db, std::optional<UtcTime> now_given) {
  const auto now = now_given.value_or(utc_now());
  std::vector<ApprovalRequest> touched;
  const auto overdue = read_requests(db.query(
      std::string(REQUEST_SELECT) + "WHERE status = 'pending' AND expires_at IS NOT NULL AND expires_at <= ? ORDER BY id",
      now_text(now)));
  for (const auto& request : overdue) {
    std::optional<ApprovalRule> rule;
    // stage_rule throws when the current stage has lost its rule. Such a request is expired
    // instead of letting the error stop the run for the rest.
    try {
      rule = stage_rule(db, request);
    } catch (const ValueError&) {
      rule.reset();
    }
    // A stage escalates once. The first lapse sets escalated_at and a new deadline of the same
    // length: with 24 hours, a stage opened Monday noon escalates on Tuesday noon and expires on
    // Wednesday noon if still undecided. Without an escalation role the first lapse is the end.
    if (rule && rule->escalate_to_role_id && !request.escalated_at) {
      db.execute(
          "UPDATE approval_requests SET escalated_at = ?, escalated_to_role_id = ?, expires_at = ?, updated_at = ? "
          "WHERE id = ?",
          now_text(now), *rule->escalate_to_role_id, deadline_after(now, *rule), now_text(now), request.id);
      auto escalated = reload(db, request.id);
      // Escalation leaves the stage as it is, so logging from the reloaded copy gives the same
      // stage. No approver is named, since no user acted.
      record_action(db, escalated, "escalated", std::nullopt, std::string("Stage expired; escalated"), now);
      tell_role(db, escalated, *rule->escalate_to_role_id, /*escalated=*/true);
      touched.push_back(std::move(escalated));
      continue;
    }
    // Nobody is entered as approver or resolver here. The sequence is otherwise that of a
    // decision: log, resolve, reload, handler, message to the requester.
    record_action(db, request, kExpired, std::nullopt, std::string("No decision within the allowed time"), now);
    resolve(db, request.id, kExpired, std::nullopt, now);
    auto expired = reload(db, request.id);
    if (const auto handler = entity_handler(expired.entity_type); handler && handler->on_expired) {
      handler->on_expired(db, expired);
    }
    tell_requester(db, expired, kExpired, "warning", std::nullopt);
    touched.push_back(std::move(expired));
  }
  return touched;
}

// ---- Queues and lookups

std::vector<ApprovalRequest> pending_for(db::Session& db, const User& user) {
  // Read once and used for all the requests below, since the delegations depend on the user and
  // not on the request.
  const auto delegations = active_delegations_to(db, user);
  auto requests = read_requests(
      db.query(std::string(REQUEST_SELECT) +
                   "WHERE business_id = ? AND status = 'pending' AND requested_by <> ? ORDER BY requested_at, id",
               user.business_id, user.id));
  // SQL narrows the list to pending requests of other users; who may act depends on stage rules,
  // escalation and delegations and is decided here. A request without a rule for its stage is
  // dropped and does not fail the whole queue.
  std::erase_if(requests, [&](const ApprovalRequest& request) {
    const auto rule = current_stage_rule(db, request);
    return !rule || !capacity_under(db, request, *rule, user, delegations).may_act;
  });
  return requests;
}

// Uses the same test as approve and reject, so a screen can ask beforehand. It looks at the acting
// role alone: approve still refuses the requester and a user who has already decided the stage.
ActingCapacity acting_capacity(db::Session& db, const ApprovalRequest& request, const User& user) {
  const auto rule = current_stage_rule(db, request);
  if (!rule) return {};
  return capacity_under(db, request, *rule, user, active_delegations_to(db, user));
}

// The business is part of the lookup, so an id of another business gives the same empty answer as
// an unknown one.
std::optional<ApprovalRequest> find_request(db::Session& db, std::int64_t business_id, std::int64_t request_id) {
  auto q = db.query(std::string(REQUEST_SELECT) + "WHERE id = ? AND business_id = ?", request_id, business_id);
  if (!q.next()) return std::nullopt;
  return request_from_row(q);
}

std::optional<ApprovalRule> first_stage_rule(db::Session& db, const ApprovalRequest& request) {
  if (!request.rule_id) return std::nullopt;
  return find_rule(db, *request.rule_id);
}

// The form of stage_rule for reading: where a decision must fail with an error, lists and lookups
// get an empty answer.
std::optional<ApprovalRule> current_stage_rule(db::Session& db, const ApprovalRequest& request) {
  try {
    return stage_rule(db, request);
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

std::vector<ApprovalAction> history(db::Session& db, std::int64_t request_id) {
  std::vector<ApprovalAction> actions;
  // The id settles the order of actions that carry the same time.
  auto q = db.query(std::string(ACTION_SELECT) + "WHERE request_id = ? ORDER BY actioned_at, id", request_id);
  while (q.next()) actions.push_back(action_from_row(q));
  return actions;
}

std::vector<ApprovalRequest> recent_for_business(db::Session& db, std::int64_t business_id, std::size_t limit) {
  // Covers the four final statuses, latest resolved first, so pending requests do not appear.
  return read_requests(db.query(std::string(REQUEST_SELECT) +
                                    "WHERE business_id = ? AND status IN ('approved', 'rejected', 'expired', "
                                    "'cancelled') ORDER BY resolved_at DESC, id DESC LIMIT ?",
                                business_id, static_cast<std::int64_t>(limit)));
}

}  // namespace tavrio::approvals
