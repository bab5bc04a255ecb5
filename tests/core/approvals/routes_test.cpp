// The approval screens through HTTP: who sees and may decide what, the delegation and rule forms with their
// refusals, decisions that change nothing when refused (another business's request, a second approval, a stale
// stage, a refusing hook), and the history.
#include "app/core/approvals/routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "tests/core/approvals/approval_fixture.hpp"

namespace tavrio::approvals {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives the approval screens over HTTP as different signed-in people, then checks the answer's
// status, the page, and what the database holds afterwards. A test usually adds rules, opens a
// request with ask(), signs someone in with as() and sends forms through post(), which supplies
// the CSRF field. Requests are read back with stored() and rows counted with SQL, so a refusal has
// to leave the data as it was and not merely answer with an error. People, roles and the second
// business come from the fixture.
class ApprovalScreens : public ApprovalFixture {
 protected:
  // The fixture's own set-up has to come first. The clock is then pinned, because the delegation
  // forms below name fixed days and must not depend on the day the tests run.
  void SetUp() override {
    ApprovalFixture::SetUp();
    set_now(notifications::january_15_at(9h));
  }

  // The fields are taken by value, so adding the token leaves the caller's map as it was; the rule
  // form test posts the same map several times. The token is read from the client's cookie on
  // every call, and a client without the cookie sends an empty one.
  testing::HttpResult post(testing::TestClient& client, const std::string& path,
                           std::map<std::string, std::string> fields = {}) {
    fields["csrf_token"] = client.cookie(CSRF_COOKIE_NAME).value_or("");
    return client.post_form(path, fields);
  }

  std::unique_ptr<testing::TestClient> as(std::int64_t user_id) { return signed_in(user_id); }

  // Request 7 gives "/approvals/7", and with "approve" it gives "/approvals/7/approve". The first
  // is a prefix of the second, so a check that a form is absent has to name the action.
  std::string path_of(std::int64_t request_id, const std::string& action = "") {
    return "/approvals/" + std::to_string(request_id) + (action.empty() ? "" : "/" + action);
  }
};

TEST_F(ApprovalScreens, AViewerSeesAnEmptyQueueAndAnyRequestWithoutTheDecisionForms) {
  add_rule(manager_role_, 1);
  const auto asked = ask(1, 250'000, std::nullopt, {.title = "Stationery for the front desk"});
  // This role may view but is not the one the rule names, so the queue is empty while the request
  // itself can still be opened.
  const auto viewer = as(add_user("viewer", "Vic", "Viewer", add_role("Viewer", {"approvals.view"})));
  const auto queue = viewer->get("/approvals");
  EXPECT_EQ(queue.status, 200);
  EXPECT_THAT(testing::html_text(queue.body), HasSubstr("Nothing is waiting on you."));

  const auto detail = viewer->get(path_of(asked->id));
  EXPECT_EQ(detail.status, 200);
  EXPECT_THAT(testing::html_text(detail.body), HasSubstr("Stationery for the front desk"));
  // Addresses are looked for in the raw markup, visible sentences in the extracted text.
  EXPECT_THAT(detail.body, Not(HasSubstr(path_of(asked->id, "approve"))));

  // The same request seen by its approver shows the link and the form, which proves that the
  // absence checked above comes from the viewer's role and not from a changed path.
  const auto manager = as(manager_id_);
  EXPECT_THAT(manager->get("/approvals").body, HasSubstr(path_of(asked->id)));
  EXPECT_THAT(manager->get(path_of(asked->id)).body, HasSubstr(path_of(asked->id, "approve")));
}

TEST_F(ApprovalScreens, TheRequesterHoldingTheApproverRoleCannotActOnTheirOwnRequest) {
  add_rule(manager_role_, 1);
  // The third argument makes the manager the requester, although the rule also names the manager's
  // role as approver.
  const auto asked = ask(1, 10, manager_id_);
  const auto manager = as(manager_id_);
  EXPECT_THAT(manager->get(path_of(asked->id)).body, Not(HasSubstr(path_of(asked->id, "approve"))));
  // Hiding the form is not enough, so the post is sent directly: the server has to refuse it too.
  EXPECT_EQ(post(*manager, path_of(asked->id, "approve")).status, 403);
  EXPECT_TRUE(stored(asked->id).is_open());
}

TEST_F(ApprovalScreens, RefusedDecisionsAnswer400AndChangeNothing) {
  add_rule(manager_role_, 1);
  // The second rule gives the request two stages, so one approval moves it on without closing it.
  add_rule(manager_role_, 2);
  const auto asked = ask(1, 10);
  // The foreign role carries the viewing and acting permissions, so the refusals below come from
  // the business boundary and not from a missing permission.
  const auto foreign_role = add_role("Approver", {"approvals.view", "approvals.act"}, false, other_business_id_);
  const auto foreign_manager = as(add_user("mgr", "Ali", "Far", foreign_role, std::nullopt, other_business_id_));
  EXPECT_EQ(post(*foreign_manager, path_of(asked->id, "approve")).status, 400) << "another business's request";
  EXPECT_EQ(foreign_manager->get(path_of(asked->id)).status, 404);

  const auto manager = as(manager_id_);
  // The stage field says which stage the form was drawn for. It matches here, and the request
  // moves from stage 1 to 2.
  EXPECT_EQ(post(*manager, path_of(asked->id, "approve"), {{"stage", "1"}}).status, 303);
  EXPECT_EQ(stored(asked->id).current_stage, 2);
  EXPECT_EQ(post(*manager, path_of(asked->id, "approve"), {{"stage", "1"}}).status, 400)
      << "a second click on the first stage's form decides nothing at the second";
  EXPECT_EQ(stored(asked->id).current_stage, 2);
  EXPECT_EQ(post(*manager, path_of(asked->id, "approve"), {{"stage", "2"}}).status, 303);
  // Without a stage field there is no mismatch to refuse; the request being closed is what stops
  // this one.
  EXPECT_EQ(post(*manager, path_of(asked->id, "approve")).status, 400) << "already approved";
  EXPECT_EQ(post(*manager, path_of(asked->id, "reject"), {{"reason", "late"}}).status, 400);
  // Asking writes one row of its own, as the count of 1 in the hook test shows, and the two
  // accepted approvals add two. Any refused attempt that left a trace would make it more than 3.
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_actions WHERE request_id = ?", asked->id), 3);
  EXPECT_EQ(stored(asked->id).status, "approved");
}

TEST_F(ApprovalScreens, ARefusingHookUndoesTheDecisionWithItsOwnStatus) {
  add_rule(manager_role_, 1);
  const auto manager = as(manager_id_);
  const struct {
    std::string refusal;
    int status;
    std::string sentence;
  } cases[] = {{"permission", 403, "only a cashier may approve vouchers"},
               {"value", 400, "the voucher was already paid"}};
  for (const auto& [refusal, status, sentence] : cases) {
    // The first case leaves its request open, so the second asks about number 2 instead of asking
    // for number 1 again.
    const auto asked = ask(refusal == "value" ? 2 : 1, 10);
    hook_refusal_ = refusal;
    const auto answer = post(*manager, path_of(asked->id, "approve"));
    EXPECT_EQ(answer.status, status) << refusal;
    EXPECT_THAT(testing::html_text(answer.body), HasSubstr(sentence)) << refusal;
    EXPECT_TRUE(stored(asked->id).is_open()) << refusal;
    // The one row is from the asking; an approval that survived the hook's refusal would make it
    // 2.
    EXPECT_EQ(count("SELECT COUNT(*) FROM approval_actions WHERE request_id = ?", asked->id), 1) << refusal;
  }
}

TEST_F(ApprovalScreens, ARejectionWithoutAReasonIsRefused) {
  add_rule(manager_role_, 1);
  const auto asked = ask(1, 10);
  const auto manager = as(manager_id_);
  // Spaces alone count as no reason. The same request accepts a real reason afterwards, so the
  // refusal did not close it.
  const auto blank = post(*manager, path_of(asked->id, "reject"), {{"reason", "   "}});
  EXPECT_EQ(blank.status, 400);
  EXPECT_THAT(testing::html_text(blank.body), HasSubstr("a rejection reason is required"));
  EXPECT_EQ(post(*manager, path_of(asked->id, "reject"), {{"reason", "No receipt"}}).status, 303);
  EXPECT_EQ(stored(asked->id).status, "rejected");
}

TEST_F(ApprovalScreens, OnlyTheDelegatorOrARulesManagerRevokesADelegation) {
  const auto manager = as(manager_id_);
  EXPECT_EQ(post(*manager, "/approvals/delegations",
                 {{"delegate_id", std::to_string(clerk_id_)}, {"starts_on", "2026-01-15"}, {"ends_on", "2026-01-20"}})
                .status,
            303);
  // The answer to the form is only a redirect here, so the new delegation's id is read from the
  // table.
  const auto delegation = count("SELECT MAX(id) FROM approval_delegations");
  const auto revoke = "/approvals/delegations/" + std::to_string(delegation) + "/revoke";
  const auto clerk = as(clerk_id_);
  EXPECT_THAT(clerk->get("/approvals/delegations").body, HasSubstr("2026-01-15 to 2026-01-20"));
  // The delegate may read the delegation but is not offered the way to end it; the direct post
  // below is refused as well.
  EXPECT_THAT(clerk->get("/approvals/delegations").body, Not(HasSubstr(revoke)));
  EXPECT_EQ(post(*clerk, revoke).status, 403) << "the delegate";
  EXPECT_THAT(manager->get("/approvals/delegations").body, HasSubstr(revoke));
  EXPECT_EQ(post(owner_client(), revoke).status, 303) << "a rules manager";
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_delegations WHERE revoked_at IS NOT NULL"), 1);
  EXPECT_EQ(post(other_owner_client(), revoke).status, 404) << "another business";
}

TEST_F(ApprovalScreens, DelegatingForSomeoneElseNeedsARulesManagerAndAPersonOfTheBusiness) {
  const std::map<std::string, std::string> days = {
      {"delegate_id", std::to_string(clerk_id_)}, {"starts_on", "2026-01-15"}, {"ends_on", "2026-01-16"}};
  // Each call fills in a fresh copy of the days, so one delegator never carries over into the next
  // form.
  auto for_someone = [&](std::int64_t delegator) {
    auto fields = days;
    fields["delegator_id"] = std::to_string(delegator);
    return fields;
  };
  const auto manager = as(manager_id_);
  EXPECT_EQ(post(*manager, "/approvals/delegations", for_someone(director_id_)).status, 403);
  // A person of another business and an id nobody holds get the same 400.
  EXPECT_EQ(post(owner_client(), "/approvals/delegations", for_someone(other_owner_id_)).status, 400);
  EXPECT_EQ(post(owner_client(), "/approvals/delegations", for_someone(999'999)).status, 400);
  EXPECT_THAT(log_text(), HasSubstr("only a rules manager may delegate on behalf of someone else"));
  EXPECT_THAT(log_text(), HasSubstr("unknown delegator"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_delegations"), 0);

  EXPECT_EQ(post(owner_client(), "/approvals/delegations", for_someone(director_id_)).status, 303);
  // The row names the director, not the owner who sent the form. The query needs no filter because
  // this is the first delegation stored.
  EXPECT_EQ(count("SELECT delegator_id FROM approval_delegations"), director_id_);
  // With no delegator_id the manager delegates for themselves, which is allowed, so the refusal
  // comes from the end date falling a day before the start.
  EXPECT_EQ(post(*manager, "/approvals/delegations", {{"delegate_id", std::to_string(clerk_id_)},
                                                      {"starts_on", "2026-01-15"}, {"ends_on", "2026-01-14"}})
                .status,
            400);
}

TEST_F(ApprovalScreens, TheRuleFormTreatsZeroAsAbsentAndRefusesAnEscalationWithoutHours) {
  auto& owner = owner_client();
  std::map<std::string, std::string> rule = {{"entity_type", kVoucher},
                                             {"threshold_value", "500,000"},
                                             {"approver_role_id", std::to_string(manager_role_)},
                                             {"sequence", "1"},
                                             {"expires_after_hours", "0"},
                                             {"escalate_to_role_id", "0"}};
  EXPECT_EQ(post(owner, "/approvals/rules", rule).status, 303);
  // The form sent neither field nor operator, so "amount" and ">" were filled in. "500,000" is
  // stored as 500000, and both zeros as NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_rules WHERE condition_field = 'amount' AND operator = '>' AND "
                  "threshold_value = 500000 AND expires_after_hours IS NULL AND escalate_to_role_id IS NULL"),
            1)
      << "the form's defaults";

  // The hours are still "0", meaning absent, so naming an escalation role now is refused.
  rule["escalate_to_role_id"] = std::to_string(director_role_);
  EXPECT_EQ(post(owner, "/approvals/rules", rule).status, 400);
  rule["threshold_value"] = "12.50";
  // The escalation is cleared so that the fractional amount is the only thing left to refuse.
  rule["escalate_to_role_id"] = "";
  EXPECT_EQ(post(owner, "/approvals/rules", rule).status, 400);
  EXPECT_THAT(log_text(), HasSubstr("approval amounts must be whole UGX"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_rules"), 1);

  const auto rule_id = count("SELECT MAX(id) FROM approval_rules");
  const auto deactivate = "/approvals/rules/" + std::to_string(rule_id) + "/deactivate";
  EXPECT_EQ(post(other_owner_client(), deactivate).status, 404);
  EXPECT_EQ(post(owner, deactivate).status, 303);
  // Deactivating keeps the row and only clears its flag.
  EXPECT_EQ(count("SELECT is_active FROM approval_rules WHERE id = ?", rule_id), 0);
  EXPECT_THAT(testing::html_text(owner.get("/approvals/rules").body), HasSubstr("Petty cash voucher"));
}

TEST_F(ApprovalScreens, TheScreensAskForTheirPermissions) {
  const auto nobody = as(add_user("nobody", "No", "Body", add_role("Nobody", {})));
  EXPECT_EQ(nobody->get("/approvals").status, 403);
  EXPECT_EQ(nobody->get("/approvals/history").status, 403);
  const auto manager = as(manager_id_);
  EXPECT_EQ(manager->get("/approvals/rules").status, 403);
  // The form is incomplete, yet the answer is 403 and not 400: permission is judged before the
  // fields.
  EXPECT_EQ(post(*manager, "/approvals/rules", {{"entity_type", kVoucher}}).status, 403);
  EXPECT_EQ(manager->get("/approvals/delegations").status, 200);
}

TEST_F(ApprovalScreens, TheHistoryListsAutoApprovedRecordsToo) {
  const auto clerk = user(clerk_id_);
  // The record has to be committed before the screens are asked, since they read it through their
  // own requests.
  committed([&](db::Session& s) {
    return record_auto_approved(s, kVoucher, 5, 70'000, clerk, {.title = "Cleaning supplies"});
  });
  const auto history = owner_client().get("/approvals/history");
  EXPECT_EQ(history.status, 200);
  EXPECT_THAT(testing::html_text(history.body), HasSubstr("Cleaning supplies"));
  EXPECT_THAT(testing::html_text(other_owner_client().get("/approvals/history").body),
              Not(HasSubstr("Cleaning supplies")));
}

}  // namespace
}  // namespace tavrio::approvals
