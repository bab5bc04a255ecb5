// The notification screens over HTTP: opening follows only links of this site, another person's row is one that
// does not exist, refusals answer their status with nothing committed, the preferences' checkbox, the pages and
// fragments, and the bell in the page frame.
#include "app/core/notifications/routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/notifications/inbox.hpp"
#include "main/modules.hpp"
#include "tests/core/notifications/notification_fixture.hpp"

namespace tavrio::notifications {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Drives the notification screens as the signed-in owner. The tests add rows with the fixture's
// helpers, act on them over HTTP, then look the row up again, so a check covers what was stored
// and not just what the answer claimed.
class NotificationScreens : public NotificationFixture {
 protected:
  // Posts with the owner's form token filled in. The map is taken by value so the token can be
  // written into it without touching the caller's fields. The redirect is not followed, which is
  // what lets a test check the 303 and its Location.
  testing::HttpResult post(const std::string& path, std::map<std::string, std::string> fields = {}) {
    auto& client = owner_client();
    // Read at the moment of the post, so it is the token the session holds now. It replaces any
    // token the caller passed, and is empty when the client holds no such cookie.
    fields["csrf_token"] = client.cookie(CSRF_COOKIE_NAME).value_or("");
    return client.post_form(path, fields);
  }
  static std::string path_of(std::int64_t id, const std::string& action) {
    return "/notifications/" + std::to_string(id) + "/" + action;
  }
  // Taken from the module catalogue rather than typed here, so a route added to the module later
  // is covered by the test that walks them. `at` throws when no module goes by that name.
  static std::vector<web::Route> notification_routes() {
    return tavrio::module_catalogue().routers().at("notifications").routes();
  }
};

TEST_F(NotificationScreens, OpeningGoesToTheLinkOnlyWhenItIsAPageOfThisSite) {
  struct Case {
    std::optional<std::string> link;
    std::string location;
  };
  // The first seven fall back to the inbox. Browsers read "//x" as another host, treat a backslash
  // like a slash and drop a tab, so "/\x" and "/<tab>/x" would leave the site as well;
  // "x/approvals" has no leading slash. The last case shows that space around a link is cut before
  // it is judged.
  const Case cases[] = {
      {std::nullopt, "/notifications"},  {"", "/notifications"},           {"//x", "/notifications"},
      {"https://x", "/notifications"},   {"/\\x", "/notifications"},       {"/\t/x", "/notifications"},
      {"x/approvals", "/notifications"}, {"/approvals/3", "/approvals/3"}, {"  /payroll/runs\n", "/payroll/runs"},
  };
  for (const auto& c : cases) {
    // A new row for each case starts unread, so the read check below is about this very post.
    const auto id = add_row(owner_id_, "Approval waiting", c.link);
    const auto answer = post(path_of(id, "open"));
    EXPECT_EQ(answer.status, 303) << c.link.value_or("(none)");
    EXPECT_EQ(answer.header("Location"), c.location) << c.link.value_or("(none)");
    // Holds for a refused link too: the person is sent to the inbox, but the row still counts as
    // opened.
    EXPECT_TRUE(row(id).is_read()) << c.link.value_or("(none)");
  }
}

TEST_F(NotificationScreens, AnotherPersonsRowIsOneThatDoesNotExist) {
  // This person shares the owner's business, while the second row below belongs to the owner of
  // another one. Together they test the limit by person and the limit by business.
  const auto colleague = add_user("grace", "Grace", "Akello", add_role("Cashier", {}));
  const auto colleagues = add_row(colleague, "Grace's");
  const auto other_business = add_row(other_owner_id_, "Musa's");
  for (const auto id : {colleagues, other_business}) {
    // Puts the row's id into the module's routes that take a parameter and collects those that
    // answer anything but 404. An empty list passes, and a failure shows which routes let the row
    // through.
    EXPECT_THAT(
        routes_not_answering_404(owner_client(), testing::routes_with_parameters(notification_routes()), {.id = id}),
        IsEmpty());
    // A route could answer 404 after writing, so the read mark and the snooze are checked apart
    // from the status.
    EXPECT_FALSE(row(id).is_read());
    EXPECT_EQ(row(id).snoozed_until, std::nullopt);
  }
  EXPECT_THAT(log_text(), HasSubstr("Notification was not found"));
}

TEST_F(NotificationScreens, RefusalsAnswerTheirStatusAndCommitNothing) {
  const auto id = add_row(owner_id_, "Low stock");
  // The choice is a form field, so a bad one answers 400. The notification type further down is
  // part of the path, so an unknown one answers 404.
  EXPECT_EQ(post(path_of(id, "snooze"), {{"until", "x"}}).status, 400);
  EXPECT_THAT(log_text(), HasSubstr("Unsupported snooze choice: x"));
  EXPECT_EQ(row(id).snoozed_until, std::nullopt);

  EXPECT_EQ(post("/notifications/preferences/x", {{"in_app", "1"}}).status, 404);
  EXPECT_THAT(log_text(), HasSubstr("Unsupported notification type: x"));
  // Counts the whole table, so a row stored under any type or person would show.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notification_prefs"), 0);

  // A new client without a session gets a plain 401 for the fragment rather than a redirect.
  EXPECT_EQ(testing::TestClient(server_->port()).get("/notifications/bell").status, 401);
}

TEST_F(NotificationScreens, SnoozingWithoutAChoiceHidesTheRowUntilTomorrow) {
  // The clock must stand still here, because the expected wake-up time is worked out from it.
  set_now(january_15_at(10h));
  const auto id = add_row(owner_id_, "Low stock");
  const auto answer = post(path_of(id, "snooze"));
  EXPECT_EQ(answer.status, 303);
  EXPECT_EQ(answer.header("Location"), "/notifications");
  // 34h is the 10h set above plus 24h, so without a choice the row comes back at the same hour on
  // the next day.
  EXPECT_EQ(row(id).snoozed_until, format_utc(january_15_at(34h)));
}

TEST_F(NotificationScreens, ThePreferenceCheckboxSwitchesATypeOnOnlyWithATrueValue) {
  struct Case {
    std::optional<std::string> in_app;
    bool on;
  };
  // The match is exact and case-sensitive: "TRUE" counts as off. All the cases write to the same
  // preference, so the run also switches it from on to off.
  const Case cases[] = {{"1", true},    {"true", true}, {"on", true},    {"yes", true},        {"0", false},
                        {"off", false}, {"", false},    {"TRUE", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    std::map<std::string, std::string> fields;
    // A browser leaves an unticked checkbox out of the form, so the missing field has to mean off
    // rather than "leave as it is".
    if (c.in_app) fields["in_app"] = *c.in_app;
    const auto answer = post("/notifications/preferences/low_stock", fields);
    EXPECT_EQ(answer.status, 303);
    EXPECT_EQ(answer.header("Location"), "/notifications/preferences");
    EXPECT_EQ(count("SELECT in_app FROM notification_prefs WHERE user_id = ? AND type = 'low_stock'", owner_id_),
              c.on ? 1 : 0)
        << c.in_app.value_or("(left out)");
  }
  // Nine posts have been made by now; each after the first must update the stored row instead of
  // adding one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notification_prefs"), 1) << "one row per business, user and type";
  const auto page = testing::html_text(owner_client().get("/notifications/preferences").body);
  EXPECT_THAT(page, HasSubstr("Low stock"));
  // The last case left the type off, so the page offers to turn it on again.
  EXPECT_THAT(page, HasSubstr("Turn on"));
}

TEST_F(NotificationScreens, ReadAndReadAllMarkRowsAndAnswerTheInbox) {
  const auto first = add_row(owner_id_, "Low stock");
  const auto second = add_row(owner_id_, "Payroll due");
  // A colleague in the same business, so the last check shows that read-all stops at the person
  // and not at the business.
  const auto colleague = add_user("grace", "Grace", "Akello", add_role("Cashier", {}));
  const auto colleagues = add_row(colleague, "Grace's");
  EXPECT_EQ(post(path_of(first, "read")).header("Location"), "/notifications");
  EXPECT_TRUE(row(first).is_read());
  // Checked before read-all runs, as afterwards both rows are read and a route marking too much
  // would go unseen.
  EXPECT_FALSE(row(second).is_read());
  EXPECT_EQ(post("/notifications/read-all").header("Location"), "/notifications");
  EXPECT_TRUE(row(second).is_read());
  EXPECT_FALSE(row(colleagues).is_read());
}

TEST_F(NotificationScreens, TheBellTheDropdownAndTheInboxShowThePersonsRows) {
  (void)add_row(owner_id_, "3 products low");
  (void)add_row(owner_id_, "Statutory returns due", "/approvals/3");
  // The third row is snoozed for a week, which is why the counts below are two and not three.
  const auto snoozed_row = add_row(owner_id_, "Backup needs attention");
  (void)post(path_of(snoozed_row, "snooze"), {{"until", "week"}});
  (void)add_row(other_owner_id_, "Musa's row");

  const auto bell = owner_client().get("/notifications/bell");
  EXPECT_EQ(bell.status, 200);
  // The angle brackets make the number the whole text of its element, so 12 or 20 would not match.
  EXPECT_THAT(bell.body, HasSubstr(">2<"));
  // The answer is put into a page that is already open, so it must not bring a document of its
  // own.
  EXPECT_THAT(bell.body, Not(HasSubstr("<html")));

  const auto dropdown = testing::html_text(owner_client().get("/notifications/dropdown").body);
  EXPECT_THAT(dropdown, HasSubstr("3 products low"));
  EXPECT_THAT(dropdown, Not(HasSubstr("Backup needs attention")));

  const auto page = owner_client().get("/notifications");
  EXPECT_EQ(page.status, 200);
  const auto text = testing::html_text(page.body);
  // Unlike the dropdown, the inbox does list the snoozed row, but leaves it out of the unread
  // count.
  for (const auto* shown : {"2 unread", "Statutory returns due", "Snoozed", "Backup needs attention", "4 hours"}) {
    EXPECT_THAT(text, HasSubstr(shown));
  }
  EXPECT_THAT(text, Not(HasSubstr("Musa's row")));
  // Searches the markup and not the text, since a link would stand in an attribute that the text
  // leaves out.
  EXPECT_THAT(page.body, Not(HasSubstr("/approvals/3"))) << "a stored link is never put on the page";

  const auto search = owner_client().get("/notifications/search?q=inv");
  EXPECT_EQ(search.status, 200);
  // The same search answers under both paths, so the bodies are compared whole.
  EXPECT_EQ(search.body, owner_client().get("/core/search?q=inv").body);
}

// What the inbox screens read is kept between requests: every change to the person's rows, made here or straight
// in the database, and a snoozed row's coming back, shows on the next look.
TEST_F(NotificationScreens, TheInboxAndTheDropdownShowEveryChangeOnTheNextLook) {
  set_now(january_15_at(10h));
  const auto stock = add_row(owner_id_, "Low stock");
  // Set by the first step. The steps capture it by reference, so the later ones use the id that
  // exists when they run, not the 0 it holds while the list is built.
  std::int64_t payroll = 0;
  struct Step {
    std::string change;
    std::function<void()> make;
    std::vector<std::string> page_shows;
    std::vector<std::string> page_hides;
    bool dropdown_shows_payroll;
  };
  // The steps build on each other and must keep this order. Two rows are unread after the first;
  // reading one leaves 1, snoozing the other leaves none, and it returns at 11:01. That return
  // writes nothing to the database, so keeping the inbox until the next write would not be enough.
  // `insert` also runs the UPDATE and DELETE, going round the screens.
  const std::vector<Step> steps = {
      {"a row added", [&] { payroll = add_row(owner_id_, "Payroll due"); }, {"2 unread", "Payroll due"}, {}, true},
      {"a row read", [&] { (void)post(path_of(stock, "read")); }, {"1 unread"}, {"2 unread"}, true},
      {"a title changed in the database",
       [&] { (void)insert("UPDATE notifications SET title = 'Payroll overdue' WHERE id = ?", payroll); },
       {"Payroll overdue"}, {"Payroll due"}, true},
      {"a row snoozed for an hour", [&] { (void)post(path_of(payroll, "snooze"), {{"until", "1h"}}); },
       {"Snoozed", "You are all caught up."}, {"1 unread"}, false},
      {"the hour passed", [&] { set_now(january_15_at(11h) + 1min); }, {"1 unread", "Payroll overdue"}, {"Snoozed"},
       true},
      {"every row read", [&] { (void)post("/notifications/read-all"); }, {"You are all caught up."}, {"1 unread"}, true},
      {"a row removed", [&] { (void)insert("DELETE FROM notifications WHERE id = ?", payroll); }, {"Low stock"},
       {"Payroll overdue"}, false},
  };
  (void)owner_client().get("/notifications");
  (void)owner_client().get("/notifications/dropdown");
  // Both screens were fetched just before this loop, so even the first step has an earlier answer
  // that could wrongly be shown again.
  for (const auto& step : steps) {
    step.make();
    const auto page = testing::html_text(owner_client().get("/notifications").body);
    for (const auto& shown : step.page_shows) EXPECT_THAT(page, HasSubstr(shown)) << step.change;
    for (const auto& hidden : step.page_hides) EXPECT_THAT(page, Not(HasSubstr(hidden))) << step.change;
    const auto dropdown = testing::html_text(owner_client().get("/notifications/dropdown").body);
    // "Payroll" is in both the old and the new title, so this asks whether the row is there at
    // all. After read-all it still is: read rows stay in the dropdown.
    EXPECT_EQ(dropdown.find("Payroll") != std::string::npos, step.dropdown_shows_payroll) << step.change;
  }
}

// The kept inbox is drawn with each session's own form token: a second session of the same person never posts
// with the first one's.
TEST_F(NotificationScreens, EachSessionOfAPersonSeesItsOwnFormTokenInTheRows) {
  const auto id = add_row(owner_id_, "Low stock");
  // The same person signed in a second time, with a cookie and token apart from the first
  // session's.
  auto second = signed_in(owner_id_);
  for (auto* client : {&owner_client(), second.get()}) {
    const auto token = client->cookie(CSRF_COOKIE_NAME).value_or("");
    for (const auto* path : {"/notifications", "/notifications/dropdown"}) {
      const auto body = client->get(path).body;
      const std::string field = R"(name="csrf_token" value=")";
      int rows_forms = 0;
      for (auto at = body.find(field); at != std::string::npos; at = body.find(field, at + 1)) {
        // Takes one character more than the token, so the closing quote is compared too and a
        // longer value that merely starts with the token fails.
        const auto value = body.substr(at + field.size(), token.size() + 1);
        EXPECT_EQ(value, token + "\"") << path;
        ++rows_forms;
      }
      // Without this, a page holding no form at all would pass, because the loop would have
      // nothing to compare.
      EXPECT_GE(rows_forms, 2) << path << ": the read-all form and the row's";
    }
  }
  // Runs after both sessions have drawn both screens, so a token kept from the wrong session would
  // have had its chance to spread. It posts through each client directly, as `post` speaks for the
  // owner's first session alone.
  for (auto* client : {&owner_client(), second.get()}) {
    const auto token = client->cookie(CSRF_COOKIE_NAME).value_or("");
    EXPECT_EQ(client->post_form(path_of(id, "snooze"), {{"csrf_token", token}}).status, 303);
  }
}

TEST_F(NotificationScreens, ALongUnreadInboxShowsTheBadgesCapOnTheBellAndReadsInOrder) {
  (void)insert(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
      "INSERT INTO notifications (business_id, user_id, type, title, message, severity, read_at, created_at) "
      "SELECT ?, ?, 'low_stock', 'Low stock ' || i, '', 'warning', CASE WHEN i % 3 = 0 THEN '2026-01-15 12:00:00' END, "
      "datetime('2025-01-01', '+' || i || ' minutes') FROM n",
      business_id_, owner_id_);
  // Every third of the 1,500 rows is read, which leaves 1,000 unread, one more than the 999 the
  // badge can show.
  EXPECT_THAT(owner_client().get("/notifications/bell").body, HasSubstr(">999+<")) << "1,000 unread";

  const auto dropdown = testing::html_text(owner_client().get("/notifications/dropdown").body);
  // Row i is dated i minutes after a fixed start, so 1500 is the newest. But 1500 divides by 3 and
  // is read, which makes 1499 the newest unread row and 1498 the next.
  const auto newest_unread = dropdown.find("Low stock 1499");
  ASSERT_NE(newest_unread, std::string::npos) << "unread rows first, the newest at the top";
  EXPECT_LT(newest_unread, dropdown.find("Low stock 1498"));
  // The newest row of all is missing, so unread comes before age in the order, and the dropdown is
  // cut off before it reaches the read rows.
  EXPECT_EQ(dropdown.find("Low stock 1500"), std::string::npos) << "a read row waits below every unread one";
}

TEST_F(NotificationScreens, ThePageFrameFetchesTheBellAndOpeningItTheDropdown) {
  const auto dashboard = owner_client().get("/dashboard").body;
  // The bell is fetched once the page has loaded, so the frame itself is sent without the count.
  EXPECT_THAT(dashboard, HasSubstr("hx-get=\"/notifications/bell\" hx-trigger=\"load\""));
  // The toggle event fires on opening and on closing; the condition in brackets limits the fetch
  // to opening.
  EXPECT_THAT(dashboard, HasSubstr("hx-get=\"/notifications/dropdown\" hx-trigger=\"toggle[this.open]\""));
}

}  // namespace
}  // namespace tavrio::notifications
