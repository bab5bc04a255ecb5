#pragma once
// The approval engine: one workflow for every document kind that may need sign-off. A module opens a request when
// a document is submitted (request_approval), calls require_approved at the top of its own approve step, and
// cancel when it withdraws the document itself; the queue's decisions (approve, reject) and the expiry pass
// (expire_pending) move the request through the stages of its matching rules, and each thing that happens is a new
// row of the request's trail.
//
// Every operation adds and flushes in the caller's transaction and never commits. A refusal is a ValueError (one
// sentence for the person) or, when the user may not take the decision, ApprovalForbidden.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/approvals/entity.hpp"
#include "app/core/approvals/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::approvals {

inline constexpr std::size_t TITLE_LIMIT = 255;  // characters
inline constexpr std::size_t RECENT_LIMIT = 100;

// The permission refusal: the user may not take this decision.
class ApprovalForbidden : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The refusal of require_approved, carrying the request it is about.
class ApprovalRequired : public ValueError {
 public:
  ApprovalRequired(const std::string& message, std::optional<ApprovalRequest> request)
      : ValueError(message), request_(std::move(request)) {}
  [[nodiscard]] const std::optional<ApprovalRequest>& request() const { return request_; }

 private:
  std::optional<ApprovalRequest> request_;
};

// What a module may add to a request.
struct RequestDetails {
  std::optional<std::string> title = {};         // default "{label} #{entity_id}"; cut to TITLE_LIMIT characters
  std::optional<std::string> link = {};          // where the requester sees the document
  std::optional<std::string> context_json = {};  // the text of a JSON object
};

// ---- For modules

// The entity's open or approved request for the amount, or nothing when no active rule of the user's business
// matches it. An approved request for an equal amount that was not used as an allowance is returned as it is, and
// so is a pending one for an equal amount; a pending one for another amount is cancelled first.
std::optional<ApprovalRequest> request_approval(db::Session& db, std::string_view entity_type, std::int64_t entity_id,
                                                Money amount, const User& user, const RequestDetails& details = {});
// The approved newest request, or nothing when the entity has none; otherwise ApprovalRequired naming the
// request's state, with `what` (default: the type's label in lower case) as the noun.
std::optional<ApprovalRequest> require_approved(db::Session& db, std::string_view entity_type, std::int64_t entity_id,
                                                const std::optional<std::string>& what = std::nullopt);
// Withdraws the entity's pending request (no hook, nobody told); nothing when its newest request is not pending.
std::optional<ApprovalRequest> cancel(db::Session& db, std::string_view entity_type, std::int64_t entity_id,
                                      const User* user, const std::optional<std::string>& reason);
// The entity's newest request: latest requested_at, then highest id.
[[nodiscard]] std::optional<ApprovalRequest> latest_request(db::Session& db, std::string_view entity_type,
                                                            std::int64_t entity_id);
// The same for a caller that knows the entity's business, read through the business's index of entities.
[[nodiscard]] std::optional<ApprovalRequest> latest_request(db::Session& db, std::int64_t business_id,
                                                          std::string_view entity_type, std::int64_t entity_id);
// True when the entity has no request or its newest one is approved.
[[nodiscard]] bool is_approved(db::Session& db, std::string_view entity_type, std::int64_t entity_id);
// Whether an active rule of the type (of the business; of every business for nothing) matches the amount.
[[nodiscard]] bool has_matching_rule(db::Session& db, std::string_view entity_type, Money amount,
                                     std::optional<std::int64_t> business_id);
// A request stored approved without a rule, the trail of a decision the user had the authority to take; no hook
// runs and nobody is told.
ApprovalRequest record_auto_approved(db::Session& db, std::string_view entity_type, std::int64_t entity_id,
                                     Money amount, const User& user, const RequestDetails& details = {});
// The newest approved request of the entity (latest resolved_at, then highest id) that was not used yet and
// covers at least the amount.
[[nodiscard]] std::optional<ApprovalRequest> find_allowance(db::Session& db, std::string_view entity_type,
                                                            std::int64_t entity_id, Money amount);
// Marks the allowance used: its context gains consumed_at (now) and consumed_by (the reference).
ApprovalRequest consume_allowance(db::Session& db, const ApprovalRequest& request, std::string_view reference);
// Whether the request's context records that it was used as an allowance.
[[nodiscard]] bool is_consumed(const ApprovalRequest& request);

// ---- For the screens and the loop

ApprovalRequest approve(db::Session& db, std::int64_t request_id, const User& user,
                        const std::optional<std::string>& comments = std::nullopt);
ApprovalRequest reject(db::Session& db, std::int64_t request_id, const User& user, const std::string& reason);
// Escalates or expires every pending request whose deadline is not later than `now` (default: the current time),
// by id; answers the requests touched.
std::vector<ApprovalRequest> expire_pending(db::Session& db, std::optional<UtcTime> now = std::nullopt);

// The user's queue: the pending requests of the user's business the user may act on, oldest first, never the
// user's own.
[[nodiscard]] std::vector<ApprovalRequest> pending_for(db::Session& db, const User& user);

struct ActingCapacity {
  bool may_act = false;
  std::optional<std::int64_t> on_behalf_of;  // the delegator, when the user acts under a delegation
};
// Whether the user may act on the request's current stage, in their own right or under a delegation active today.
[[nodiscard]] ActingCapacity acting_capacity(db::Session& db, const ApprovalRequest& request, const User& user);

// The request of the business, or nothing (one of another business counts as none).
[[nodiscard]] std::optional<ApprovalRequest> find_request(db::Session& db, std::int64_t business_id,
                                                          std::int64_t request_id);
// The rule that opened the request, and the rule of its current stage (nothing when none can be found).
[[nodiscard]] std::optional<ApprovalRule> first_stage_rule(db::Session& db, const ApprovalRequest& request);
[[nodiscard]] std::optional<ApprovalRule> current_stage_rule(db::Session& db, const ApprovalRequest& request);
// The request's trail by actioned_at, then id.
[[nodiscard]] std::vector<ApprovalAction> history(db::Session& db, std::int64_t request_id);
// The business's requests in a final status, latest resolved first, then highest id.
[[nodiscard]] std::vector<ApprovalRequest> recent_for_business(db::Session& db, std::int64_t business_id,
                                                               std::size_t limit = RECENT_LIMIT);

}  // namespace tavrio::approvals
