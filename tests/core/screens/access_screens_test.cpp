// The users and roles screens through the running server: new people with their temporary passwords, the names
// they sign in with, the Owner role's protections, password resets and their limit, role codes and the audit rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/access/passwords.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/rate_limiter.hpp"
#include "app/core/screens/routes_access.hpp"
#include "app/core/screens/routes_devices.hpp"
#include "app/core/screens/routes_modules.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using nlohmann::json;
using testing::HttpResult;
using testing::TestClient;
using Fields = std::vector<std::pair<std::string, std::string>>;

// These must match the application's wording character for character, because shows looks for them
// as substrings.
constexpr const char* kNoLoginName = "Provide a phone, email, or username so this person can log in.";
constexpr const char* kOwnerRoleIsTheOwners = "Only an Owner can give the Owner role or take it away.";

// Searches what html_text makes of the page, not the raw markup: many of the sentences hold
// apostrophes, which a page may write as entities. Checks on attributes and tags read the body
// directly instead.
bool shows(const HttpResult& answer, const std::string& sentence) {
  return testing::html_text(answer.body).find(sentence) != std::string::npos;
}

// The temporary password of an invitation page.
std::string temp_password_of(const HttpResult& answer) {
  // Static, so the expression is compiled once. The closing "<" must follow the last letter or
  // digit, so a password with any other character in it does not match; the caller then gets an
  // empty string, which fails its length or hash check.
  static const std::regex password(R"re(id="temp-password">([A-Za-z0-9]+)<)re");
  std::smatch found;
  return std::regex_search(answer.body, found, password) ? found[1].str() : "";
}

// The fixture's Owner and a manager act in these tests. The manager may manage users and roles
// without being an Owner, which separates the rules tied to the Owner role from those tied to a
// permission code. The helpers send forms through the server and then read the database directly,
// so a test compares the answer with what was really stored.
class AccessScreens : public testing::ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    // The limiter is reached through a global function and not through the fixture, so resets
    // counted by an earlier test could otherwise turn a later one's answer into 429.
    password_reset_rate_limiter().clear();
    manager_role_id_ = add_role("Manager", {"core.manage_users", "core.manage_roles"});
    cashier_role_id_ = add_role("Cashier", {"sales.create"});
    // Adding roles and users through the fixture writes no audit rows; tests below rely on that
    // when they expect a count of 0.
    manager_id_ = add_user("peter", "Peter", "Okello", manager_role_id_);
  }

  // A form post as the client, fields in the order given (a name may repeat), with its CSRF token.
  static HttpResult post(TestClient& client, const std::string& path, Fields fields = {}) {
    // The token is copied from the client's cookie into the form, as a page's hidden field would
    // carry it. The list is taken by value, so the caller's fields stay as they were. A client
    // without the cookie sends an empty token.
    fields.emplace_back(CSRF_FORM_FIELD, client.cookie(CSRF_COOKIE_NAME).value_or(""));
    std::string body;
    for (const auto& [name, value] : fields) {
      // Name and value are encoded one by one, so "&" and "=" inside them cannot split a pair. The
      // "+" of a phone must be encoded as well: sent bare, form decoding would turn it into a
      // space.
      body += (body.empty() ? "" : "&") + web::percent_encode(name) + "=" + web::percent_encode(value);
    }
    return client.request("POST", path, body, "application/x-www-form-urlencoded", {});
  }
  // The names are added behind the extra fields. Do not pass first_name or last_name in more as
  // well, or the form carries the field twice.
  static Fields person(const std::string& first, const std::string& last, Fields more = {}) {
    more.emplace_back("first_name", first);
    more.emplace_back("last_name", last);
    return more;
  }

  // Opens a new session for each call, so it reads what the requests have committed and not an
  // older view. A NULL column and a missing row both come back as nullopt.
  template <class... Args>
  std::optional<std::string> text(const std::string& sql, const Args&... args) {
    db::Session s(engine());
    return s.scalar_text(sql, args...);
  }
  // A missing row or NULL becomes -1, a value that no id, count or flag here takes, so it fails a
  // comparison instead of passing for 0.
  template <class... Args>
  std::int64_t number(const std::string& sql, const Args&... args) {
    db::Session s(engine());
    return s.scalar_int64(sql, args...).value_or(-1);
  }
  // Neither count is limited to a business, so a row written for the other business shows up as
  // well.
  std::int64_t user_count() { return number("SELECT count(*) FROM users"); }
  std::int64_t audit_count(const std::string& table) {
    return number("SELECT count(*) FROM audit_log WHERE table_name = ?", table);
  }
  // The changes of the newest audit row of a table.
  json last_changes(const std::string& table) {
    // Ids rise as rows are added, so the highest is the newest. Both a missing row and a row whose
    // changes are NULL, as the creation of a user leaves them, come back as JSON null.
    const auto changes = text("SELECT changes FROM audit_log WHERE table_name = ? ORDER BY id DESC LIMIT 1", table);
    return changes ? json::parse(*changes) : json(nullptr);
  }
  std::string user_path(std::int64_t id, const std::string& action) {
    return "/core/users/" + std::to_string(id) + "/" + action;
  }
  // Signs in on first use and keeps the client for the rest of the test, so tests without the
  // manager skip the sign-in. The fixture owns the client; the reference lasts as long as the
  // test.
  TestClient& manager_client() {
    if (!manager_client_) manager_client_ = signed_in(manager_id_);
    return *manager_client_;
  }

  std::int64_t manager_role_id_ = 0;
  std::int64_t cashier_role_id_ = 0;
  std::int64_t manager_id_ = 0;

 private:
  std::unique_ptr<TestClient> manager_client_;
};

// ---- New people and the names they sign in with

TEST_F(AccessScreens, ANewPersonSignsInWithTheUsernameThePhoneOrTheEmailsLocalPart) {
  struct Case {
    std::string name;
    Fields fields;
    std::string username;  // as stored
    std::optional<std::string> phone;
  };
  const std::vector<Case> cases = {
      {"national phone alone", {{"phone", " 0772 123456 "}}, "+256772123456", "+256772123456"},
      {"e-mail alone", {{"email", " grace@example.com "}}, "grace", std::nullopt},
      {"typed username before the phone", {{"username", " gnamata "}, {"phone", "0701 555444"}}, "gnamata",
       "+256701555444"},
      {"a phone that is not Ugandan is kept as typed", {{"username", "kofi"}, {"phone", "+44 7700 900123"}}, "kofi",
       "+44 7700 900123"},
  };
  for (const auto& c : cases) {
    const auto before = user_count();
    const auto answer = post(owner_client(), "/core/users/new", person("Grace", "Nambi", c.fields));
    ASSERT_EQ(answer.status, 200) << c.name;
    EXPECT_EQ(user_count(), before + 1) << c.name;
    // The person just added has the highest id, provided the count above rose by one.
    const auto id = number("SELECT max(id) FROM users");
    EXPECT_EQ(text("SELECT username FROM users WHERE id = ?", id), c.username) << c.name;
    // Compared as optionals, so the e-mail case demands a NULL phone; an empty string would fail.
    EXPECT_EQ(text("SELECT phone FROM users WHERE id = ?", id), c.phone) << c.name;
    EXPECT_EQ(number("SELECT must_change_password FROM users WHERE id = ?", id), 1) << c.name;
    EXPECT_EQ(number("SELECT created_by FROM users WHERE id = ?", id), owner_id_) << c.name;
    EXPECT_TRUE(shows(answer, c.username)) << c.name << ": the invitation names the username";
  }
}

TEST_F(AccessScreens, ARefusedNewPersonGetsTheFormAgainWithTheSentenceAndTheTypedValues) {
  struct Case {
    std::string name;
    Fields fields;
    std::string sentence;
  };
  // Apart from the phone added in the loop, each case breaks one rule, so the sentence tells which
  // check refused it. The role id of the other business belongs to a real role, so its refusal
  // comes from the business it is in and not from a missing row.
  const std::vector<Case> cases = {
      {"no name to sign in with", person("Grace", "Nambi"), kNoLoginName},
      {"a taken username", person("Grace", "Nambi", {{"username", "amina"}}), "Username 'amina' is already in use."},
      {"a blank last name", person("Grace", "  ", {{"username", "grace"}}), "First and last name are required."},
      {"a role of another business", person("Grace", "Nambi", {{"username", "grace"},
                                                               {"role_id", std::to_string(other_owner_role_id_)}}),
       "Choose a role from the list."},
      {"a branch that is no number", person("Grace", "Nambi", {{"username", "grace"}, {"branch_id", "HQ"}}),
       "Choose a branch from the list."},
  };
  const auto before = user_count();
  for (const auto& c : cases) {
    auto fields = c.fields;
    fields.emplace_back("phone", "+44 7700 900123");  // kept as typed, and no name to sign in with
    const auto answer = post(owner_client(), "/core/users/new", fields);
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_TRUE(shows(answer, c.sentence)) << c.name;
    EXPECT_THAT(answer.body, ::testing::HasSubstr(R"(value="+44 7700 900123")")) << c.name;
    EXPECT_THAT(answer.body, ::testing::HasSubstr(R"(value="Grace")")) << c.name;
  }
  EXPECT_EQ(user_count(), before);
  // A field absent from the form altogether is answered with 422, while one that is present but
  // blank, as in the cases above, gets 400 and the form again.
  EXPECT_EQ(post(owner_client(), "/core/users/new", {{"first_name", "Grace"}}).status, 422) << "last_name missing";
}

TEST_F(AccessScreens, TheTemporaryPasswordIsShownOnceNeverCachedAndKeptOnlyAsItsHash) {
  const auto answer = post(owner_client(), "/core/users/new", person("Grace", "Nambi", {{"username", "grace"}}));
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Cache-Control"), "no-store");
  const auto password = temp_password_of(answer);
  // Stops the test when no password was found, as the searches further down mean nothing without
  // one.
  ASSERT_EQ(password.size(), TEMPORARY_PASSWORD_LENGTH);
  const auto id = number("SELECT id FROM users WHERE username = 'grace'");
  EXPECT_TRUE(verify_password(password, text("SELECT password_hash FROM users WHERE id = ?", id).value()));

  db::Session s(engine());
  // Reads the users' audit rows without a filter: the first must be this creation and the second
  // next() must find nothing, so exactly one row was written.
  auto audit = s.query("SELECT record_id, action, changes, user_id FROM audit_log WHERE table_name = 'users'");
  ASSERT_TRUE(audit.next());
  EXPECT_EQ(audit.int64(0), id);
  EXPECT_EQ(audit.text(1), "create");
  // The changes stay NULL, so neither the password nor its hash can reach the audit through them.
  EXPECT_TRUE(audit.is_null(2));
  EXPECT_EQ(audit.int64(3), owner_id_);
  EXPECT_FALSE(audit.next());

  // The password must not turn up again on the list fetched afterwards, nor in the log.
  EXPECT_EQ(owner_client().get("/core/users").body.find(password), std::string::npos);
  EXPECT_EQ(log_text().find(password), std::string::npos);
}

// A person can sign in with a username or a phone, so each has to be checked against the other
// column too. The two rows prepared here cover both directions: a stored phone that a new username
// would match, and a stored username that a new phone would match.
TEST_F(AccessScreens, APhoneOrUsernameThatWouldSignSomeoneElseInIsRefused) {
  (void)insert("UPDATE users SET phone = '+256772123456' WHERE id = ?", owner_id_);
  (void)add_user("0701234567", "Musa", "Kato", cashier_role_id_);  // an old username written as a phone
  struct Case {
    std::string name;
    Fields fields;
    std::string sentence;
  };
  // "0772 123456", "0772123456" and "256772123456" all stand for +256772123456, the phone the
  // Owner now has. In the other direction "+256 701 234567" is what the stored username 0701234567
  // stands for. The sentence quotes a phone in its international form but a username as typed. The
  // last case shows that usernames are unique across businesses, not within one.
  const std::vector<Case> cases = {
      {"the owner's phone, written locally", {{"username", "grace"}, {"phone", "0772 123456"}},
       "Phone number '+256772123456' is already in use."},
      {"the owner's phone as a username", {{"username", "0772123456"}}, "Username '0772123456' is already in use."},
      {"the owner's phone as a username with the country code", {{"username", "256772123456"}},
       "Username '256772123456' is already in use."},
      {"a phone another person's username stands for", {{"username", "grace"}, {"phone", "+256 701 234567"}},
       "Phone number '+256701234567' is already in use."},
      {"a username held in another business", {{"username", "musa"}}, "Username 'musa' is already in use."},
  };
  const auto before = user_count();
  for (const auto& c : cases) {
    const auto answer = post(owner_client(), "/core/users/new", person("Grace", "Nambi", c.fields));
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_TRUE(shows(answer, c.sentence)) << c.name;
  }
  EXPECT_EQ(user_count(), before);

  // The edit form is held to the same rule. The manager had no phone before, so NULL afterwards
  // shows that the refused number was not stored.
  const auto edit = post(owner_client(), user_path(manager_id_, "edit"),
                         person("Peter", "Okello", {{"phone", "0772123456"},
                                                    {"role_id", std::to_string(manager_role_id_)}}));
  EXPECT_EQ(edit.status, 400);
  EXPECT_TRUE(shows(edit, "Phone number '+256772123456' is already in use."));
  EXPECT_EQ(text("SELECT phone FROM users WHERE id = ?", manager_id_), std::nullopt);
}

// ---- The Owner role

TEST_F(AccessScreens, OnlyAnOwnerGivesTheOwnerRoleOrTakesItAway) {
  const auto owner_role = std::to_string(owner_role_id_);
  EXPECT_THAT(manager_client().get("/core/users/new").body, ::testing::Not(::testing::HasSubstr(">Owner</option>")))
      << "the form does not offer the Owner role to someone who does not hold it";
  // The counterpart to the check above: it proves that the option is written the way the search
  // expects, so its absence for the manager means something.
  EXPECT_THAT(owner_client().get("/core/users/new").body, ::testing::HasSubstr(">Owner</option>"));

  const auto before = user_count();
  const auto added = post(manager_client(), "/core/users/new",
                          person("Grace", "Nambi", {{"username", "grace"}, {"role_id", owner_role}}));
  EXPECT_EQ(added.status, 400);
  EXPECT_TRUE(shows(added, kOwnerRoleIsTheOwners));
  EXPECT_EQ(user_count(), before);

  const auto cashier = add_user("sarah", "Sarah", "Nambi", cashier_role_id_);
  // With two active Owners, the demotion tried below cannot be refused for leaving the business
  // without one.
  const auto second_owner = add_user("joseph", "Joseph", "Mukasa", owner_role_id_);
  const auto audits = audit_count("users");
  // Giving and taking fail in different ways. The target here is a cashier, whom the manager may
  // edit, so the form comes back with 400 and a sentence. The target of the next request is an
  // Owner, whom the manager may not edit at all, hence 403.
  const auto give = post(manager_client(), user_path(cashier, "edit"), person("Sarah", "Nambi", {{"role_id", owner_role}}));
  EXPECT_EQ(give.status, 400);
  EXPECT_TRUE(shows(give, kOwnerRoleIsTheOwners));
  const auto take = post(manager_client(), user_path(second_owner, "edit"),
                         person("Joseph", "Mukasa", {{"role_id", std::to_string(cashier_role_id_)}}));
  EXPECT_EQ(take.status, 403) << "an Owner is not changed by someone who is not one";
  EXPECT_EQ(number("SELECT role_id FROM users WHERE id = ?", cashier), cashier_role_id_);
  EXPECT_EQ(number("SELECT role_id FROM users WHERE id = ?", second_owner), owner_role_id_);
  EXPECT_EQ(audit_count("users"), audits);

  // The same fields sent by an Owner go through, so the refusal above depended on who was asking.
  EXPECT_EQ(post(owner_client(), user_path(cashier, "edit"), person("Sarah", "Nambi", {{"role_id", owner_role}})).status,
            303);
  EXPECT_EQ(number("SELECT role_id FROM users WHERE id = ?", cashier), owner_role_id_);
}

TEST_F(AccessScreens, TheOnlyActiveOwnerKeepsTheRoleAndStaysActive) {
  const auto cashier_role = std::to_string(cashier_role_id_);
  // The edit has a form to show again, so its refusal is a 400 with the sentence. The toggle below
  // has none and answers with a redirect that carries a code in the query.
  const auto demote = post(owner_client(), user_path(owner_id_, "edit"), person("Amina", "Nakato", {{"role_id", cashier_role}}));
  EXPECT_EQ(demote.status, 400);
  EXPECT_TRUE(shows(demote, "This is the only active Owner."));
  EXPECT_EQ(number("SELECT role_id FROM users WHERE id = ?", owner_id_), owner_role_id_);

  const auto toggle = post(owner_client(), user_path(owner_id_, "toggle-active"));
  EXPECT_EQ(toggle.status, 303);
  EXPECT_EQ(toggle.header("Location"), "/core/users?error=last_owner");
  EXPECT_EQ(number("SELECT is_active FROM users WHERE id = ?", owner_id_), 1);
  // The list shows the sentence when the query holds the code; a plain visit must not show it.
  EXPECT_TRUE(shows(owner_client().get("/core/users?error=last_owner"), "only active Owner"));
  EXPECT_FALSE(shows(owner_client().get("/core/users"), "only active Owner"));

  // With a second active Owner, either may go.
  const auto second_owner = add_user("joseph", "Joseph", "Mukasa", owner_role_id_);
  const auto off = post(owner_client(), user_path(second_owner, "toggle-active"));
  EXPECT_EQ(off.header("Location"), "/core/users");
  EXPECT_EQ(number("SELECT is_active FROM users WHERE id = ?", second_owner), 0);
  // Each changed field is stored as a pair of old and new value. The flag appears as JSON true and
  // false, although the column is read as 1 and 0.
  EXPECT_EQ(last_changes("users"), json({{"is_active", {true, false}}}));
  EXPECT_EQ(post(owner_client(), user_path(owner_id_, "toggle-active")).header("Location"),
            "/core/users?error=last_owner")
      << "an inactive Owner does not count";
  // This second toggle switches the person on again, so two Owners are active when the role is
  // taken away next.
  EXPECT_EQ(post(owner_client(), user_path(second_owner, "toggle-active")).header("Location"), "/core/users");
  EXPECT_EQ(post(owner_client(), user_path(second_owner, "edit"), person("Joseph", "Mukasa", {{"role_id", cashier_role}}))
                .status,
            303);
  EXPECT_EQ(number("SELECT role_id FROM users WHERE id = ?", second_owner), cashier_role_id_);
}

TEST_F(AccessScreens, OnlyAnOwnerChangesAnOwner) {
  const auto second_owner = add_user("joseph", "Joseph", "Mukasa", owner_role_id_);
  const auto owner_role = std::to_string(owner_role_id_);
  const auto list = manager_client().get("/core/users");
  EXPECT_THAT(list.body, ::testing::Not(::testing::HasSubstr(user_path(second_owner, "edit"))))
      << "an Owner's row offers someone who is not an Owner nothing to change";
  EXPECT_THAT(list.body, ::testing::Not(::testing::HasSubstr(user_path(second_owner, "toggle-active"))));
  // The manager's own row still has its edit link, so the links missing above are not explained by
  // a list without any.
  EXPECT_THAT(list.body, ::testing::HasSubstr(user_path(manager_id_, "edit")));
  EXPECT_EQ(manager_client().get(user_path(second_owner, "edit")).status, 403);

  struct Case {
    std::string name;
    std::string action;
    Fields fields;
  };
  // The first edit keeps the Owner role and changes a name alone, so its refusal cannot come from
  // the rule about giving or taking the role.
  const std::vector<Case> cases = {
      {"deactivate", "toggle-active", {}},
      {"edit the details", "edit", person("Joe", "Mukasa", {{"role_id", owner_role}})},
      {"take the role", "edit", person("Joseph", "Mukasa", {{"role_id", std::to_string(cashier_role_id_)}})},
      {"reset the password", "reset-password", {}},
  };
  // Taken before the loop and compared after each request, because a status of 403 alone would not
  // show whether something had been written before the refusal.
  const auto hash = text("SELECT password_hash FROM users WHERE id = ?", second_owner);
  const auto audits = audit_count("users");
  for (const auto& c : cases) {
    EXPECT_EQ(post(manager_client(), user_path(second_owner, c.action), c.fields).status, 403) << c.name;
    EXPECT_EQ(number("SELECT is_active FROM users WHERE id = ?", second_owner), 1) << c.name;
    EXPECT_EQ(text("SELECT first_name FROM users WHERE id = ?", second_owner), "Joseph") << c.name;
    EXPECT_EQ(number("SELECT role_id FROM users WHERE id = ?", second_owner), owner_role_id_) << c.name;
    EXPECT_EQ(text("SELECT password_hash FROM users WHERE id = ?", second_owner), hash) << c.name;
  }
  EXPECT_EQ(audit_count("users"), audits);
  // Tells the Owner rule from a missing permission code, which also answers 403. It is looked for
  // once after the loop, so it proves that at least one refusal came from this rule, not that each
  // did.
  EXPECT_NE(log_text().find("Only an Owner can change another Owner."), std::string::npos);

  // An Owner may change another Owner.
  EXPECT_EQ(post(owner_client(), user_path(second_owner, "edit"), person("Joe", "Mukasa", {{"role_id", owner_role}}))
                .status,
            303);
  EXPECT_EQ(text("SELECT first_name FROM users WHERE id = ?", second_owner), "Joe");
  EXPECT_EQ(post(owner_client(), user_path(second_owner, "toggle-active")).header("Location"), "/core/users");
  EXPECT_EQ(number("SELECT is_active FROM users WHERE id = ?", second_owner), 0);
}

TEST_F(AccessScreens, TwoOwnersRemovingEachOtherAtOnceLeaveOneActiveOwner) {
  const auto second_owner = add_user("joseph", "Joseph", "Mukasa", owner_role_id_);
  // The fields come from a function because each thread edits a different person and has to send
  // that person's names.
  struct Case {
    std::string name;
    std::string action;
    std::function<Fields(const std::string& first, const std::string& last)> fields;
  };
  const auto cashier_role = std::to_string(cashier_role_id_);
  const std::vector<Case> cases = {
      {"each deactivates the other", "toggle-active", [](const std::string&, const std::string&) { return Fields{}; }},
      {"each takes the other's role", "edit",
       [&](const std::string& first_name, const std::string& last_name) {
         return person(first_name, last_name, {{"role_id", cashier_role}});
       }},
  };
  for (const auto& c : cases) {
    // Whether the two requests overlap depends on scheduling, so a single round could pass by
    // luck. Each round first makes both people active Owners again.
    for (int round = 0; round < 4; ++round) {
      (void)insert("UPDATE users SET is_active = 1, role_id = ? WHERE id IN (?, ?)", owner_role_id_, owner_id_,
                   second_owner);
      auto first = signed_in(owner_id_);  // fresh sign-ins: the last round may have signed one out
      auto second = signed_in(second_owner);
      // Both threads count down and then wait, so neither request starts before the other thread
      // is ready.
      std::latch start(2);
      // The answer is dropped, since either request may lose and which one does varies; the rows
      // decide below. The latch and the case are captured by reference, so both threads must be
      // joined before the round ends.
      const auto remove = [&](TestClient& owner, std::int64_t other, const std::string& first_name,
                              const std::string& last_name) {
        start.arrive_and_wait();
        (void)post(owner, user_path(other, c.action), c.fields(first_name, last_name));
      };
      // Each thread uses a client of its own. std::ref is needed because std::thread copies its
      // arguments, and a copy would not bind to the TestClient reference.
      std::thread one(remove, std::ref(*first), second_owner, "Joseph", "Mukasa");
      std::thread two(remove, std::ref(*second), owner_id_, "Amina", "Nakato");
      one.join();
      two.join();
      // Must be exactly 1. A count of 0 would mean that both requests saw two active Owners before
      // either wrote; 2 would mean that neither removal took effect.
      EXPECT_EQ(number("SELECT count(*) FROM users WHERE id IN (?, ?) AND is_active = 1 AND role_id = ?", owner_id_,
                       second_owner, owner_role_id_),
                1)
          << c.name << ", round " << round;
    }
  }
}

// ---- Password resets

TEST_F(AccessScreens, OnlyAnOwnerIsOfferedAndAllowedPasswordResets) {
  const auto cashier = add_user("sarah", "Sarah", "Nambi", cashier_role_id_);
  const auto hash = text("SELECT password_hash FROM users WHERE id = ?", cashier);
  // The manager holds core.manage_users, so this refusal shows that the code alone does not allow
  // a reset.
  EXPECT_EQ(post(manager_client(), user_path(cashier, "reset-password")).status, 403);
  EXPECT_EQ(text("SELECT password_hash FROM users WHERE id = ?", cashier), hash);
  EXPECT_FALSE(shows(manager_client().get("/core/users"), "Reset password"));
  // Proves that the wording is on the page at all, which gives its absence from the manager's list
  // a meaning.
  EXPECT_TRUE(shows(owner_client().get("/core/users"), "Reset password"));
  EXPECT_NE(log_text().find("Only an Owner can reset another user's password."), std::string::npos);
}

// The account starts out locked, with five failed attempts and a stored key slot. The lock runs
// until 2999 and so cannot lapse during the test: finding NULL afterwards is the work of the
// reset.
TEST_F(AccessScreens, AResetForcesAChangeLiftsTheLockAndForgetsTheOldPasswordsBackupKey) {
  const auto cashier = add_user("sarah", "Sarah", "Nambi", cashier_role_id_);
  (void)insert("UPDATE users SET failed_login_attempts = 5, locked_until = '2999-01-01 00:00:00' WHERE id = ?",
               cashier);
  (void)insert("INSERT INTO user_vault_slots (user_id, kdf, salt, time_cost, memory_cost, parallelism, wrapped_key, "
               "nonce, key_fingerprint) VALUES (?, 'argon2id', 's', 1, 1, 1, 'k', 'n', 'f')",
               cashier);
  const auto answer = post(owner_client(), user_path(cashier, "reset-password"));
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Cache-Control"), "no-store");
  const auto password = temp_password_of(answer);
  EXPECT_TRUE(verify_password(password, text("SELECT password_hash FROM users WHERE id = ?", cashier).value()));
  EXPECT_EQ(number("SELECT must_change_password FROM users WHERE id = ?", cashier), 1);
  EXPECT_EQ(number("SELECT failed_login_attempts FROM users WHERE id = ?", cashier), 0);
  EXPECT_EQ(text("SELECT locked_until FROM users WHERE id = ?", cashier), std::nullopt);
  EXPECT_EQ(number("SELECT count(*) FROM user_vault_slots WHERE user_id = ?", cashier), 0);
  // The audit row names the field but masks both sides, so it records that the password changed
  // without holding either value.
  EXPECT_EQ(last_changes("users"), json({{"password", {"***", "***"}}}));
  EXPECT_EQ(log_text().find(password), std::string::npos);
}

TEST_F(AccessScreens, TheSixthResetFromOneAddressWithinFiveMinutesIsRefused) {
  // Resets of nobody count as well.
  for (int i = 0; i < PASSWORD_RESET_RATE_LIMIT.max_attempts; ++i) {
    // Ids from 999000 upwards belong to nobody here, and such a reset ends in the ordinary
    // redirect to the list. The loop uses up the allowance: with max_attempts at 5, i runs from 0
    // to 4 and the request after it is the sixth.
    const auto answer = post(owner_client(), user_path(999'000 + i, "reset-password"));
    EXPECT_EQ(answer.status, 303) << i;
    EXPECT_EQ(answer.header("Location"), "/core/users") << i;
  }
  const auto hash = text("SELECT password_hash FROM users WHERE id = ?", manager_id_);
  // The target exists and the sender is an Owner, so the limit is what stops this one; the
  // unchanged hash shows that it stops before the password is replaced.
  EXPECT_EQ(post(owner_client(), user_path(manager_id_, "reset-password")).status, 429);
  EXPECT_EQ(text("SELECT password_hash FROM users WHERE id = ?", manager_id_), hash);
}

// ---- Editing people, and records of another business

TEST_F(AccessScreens, AnEditAuditsTheFieldsThatChangedAndNothingWhenNoneDid) {
  const auto manager_role = std::to_string(manager_role_id_);
  // Phone and branch are left out, which matches the NULLs stored for the manager, so no field
  // counts as changed and no audit row is written.
  const auto unchanged = post(owner_client(), user_path(manager_id_, "edit"), person("Peter", "Okello", {{"role_id", manager_role}}));
  EXPECT_EQ(unchanged.status, 303);
  EXPECT_EQ(unchanged.header("Location"), "/core/users");
  EXPECT_EQ(audit_count("users"), 0);

  EXPECT_EQ(post(owner_client(), user_path(manager_id_, "edit"),
                 person("Peter", "Okello", {{"role_id", manager_role},
                                            {"phone", "0772 123456"},
                                            {"branch_id", std::to_string(second_branch_id_)},
                                            {"username", "ignored"}}))
                .status,
            303);
  EXPECT_EQ(audit_count("users"), 1);
  // Names and role were sent again as they stood and are not listed. The old sides are null
  // because the manager had neither phone nor branch, and the phone is recorded in its stored
  // form. The username sent along is neither audited nor saved.
  EXPECT_EQ(last_changes("users"),
            json({{"phone", {nullptr, "+256772123456"}}, {"branch_id", {nullptr, second_branch_id_}}}));
  EXPECT_EQ(text("SELECT username FROM users WHERE id = ?", manager_id_), "peter");
}

// Records of the other business get the same answer as ids that do not exist, a redirect to the
// list. A different status would tell the sender that the id is in use elsewhere.
TEST_F(AccessScreens, APersonOrRoleOfAnotherBusinessIsTreatedAsNone) {
  const auto hash = text("SELECT password_hash FROM users WHERE id = ?", other_owner_id_);
  for (const auto& action : {"edit", "toggle-active", "reset-password"}) {
    const auto answer = post(owner_client(), user_path(other_owner_id_, action), person("Mallory", "X"));
    EXPECT_EQ(answer.status, 303) << action;
    EXPECT_EQ(answer.header("Location"), "/core/users") << action;
  }
  EXPECT_EQ(owner_client().get(user_path(other_owner_id_, "edit")).header("Location"), "/core/users");
  EXPECT_EQ(text("SELECT first_name FROM users WHERE id = ?", other_owner_id_), "Musa");
  EXPECT_EQ(number("SELECT is_active FROM users WHERE id = ?", other_owner_id_), 1);
  EXPECT_EQ(text("SELECT password_hash FROM users WHERE id = ?", other_owner_id_), hash);

  const auto role_path = "/core/roles/" + std::to_string(other_owner_role_id_) + "/edit";
  EXPECT_EQ(owner_client().get(role_path).header("Location"), "/core/roles");
  EXPECT_EQ(post(owner_client(), role_path, {{"role_name", "Taken"}}).header("Location"), "/core/roles");
  EXPECT_EQ(text("SELECT role_name FROM roles WHERE id = ?", other_owner_role_id_), "Owner");
  // The counts cover both businesses, so 0 also rules out an audit row written on the other side.
  EXPECT_EQ(audit_count("users") + audit_count("roles"), 0);
}

// ---- Roles

TEST_F(AccessScreens, ANewRoleHoldsTheTickedCodesOfTheCatalogueAndAuditsThem) {
  // The permissions field is sent once for each tick. A code the catalogue does not know is
  // dropped while the rest is saved, so it does not cause a refusal.
  const auto answer = post(owner_client(), "/core/roles/new",
                           {{"role_name", " Stores "},
                            {"description", "Keeps the stock"},
                            {"permissions", "inventory.view"},
                            {"permissions", "inventory.adjust"},
                            {"permissions", "nobody.declares_this"}});
  EXPECT_EQ(answer.status, 303);
  EXPECT_EQ(answer.header("Location"), "/core/roles");
  // Looked up by the trimmed name: had the blanks been stored, id would be -1 and the checks below
  // would fail.
  const auto id = number("SELECT id FROM roles WHERE role_name = 'Stores'");
  EXPECT_EQ(number("SELECT is_system_role FROM roles WHERE id = ?", id), 0);
  {
    db::Session s(engine());
    EXPECT_EQ(role_codes(s, id), (std::set<std::string>{"inventory.adjust", "inventory.view"}));
  }
  // The old side is null as the role is new. The codes are listed in alphabetical order, not in
  // the order of the ticks, where inventory.view came first.
  EXPECT_EQ(last_changes("roles"), json({{"permissions", {nullptr, {"inventory.adjust", "inventory.view"}}}}));

  const auto unnamed = post(owner_client(), "/core/roles/new", {{"role_name", " "}, {"permissions", "sales.void"}});
  EXPECT_EQ(unnamed.status, 400);
  EXPECT_TRUE(shows(unnamed, "Role name is required."));
  EXPECT_THAT(unnamed.body, ::testing::HasSubstr(R"(value="sales.void" checked>)")) << "the ticks are kept";
}

TEST_F(AccessScreens, ARoleIsRenamedToItsOwnNameButNotToAnothersAndANameAloneIsNotAudited) {
  const auto path = "/core/roles/" + std::to_string(cashier_role_id_) + "/edit";
  const auto taken = post(owner_client(), path, {{"role_name", "Manager"}, {"permissions", "sales.create"}});
  EXPECT_EQ(taken.status, 400);
  EXPECT_TRUE(shows(taken, "A role named 'Manager' already exists."));
  EXPECT_EQ(text("SELECT role_name FROM roles WHERE id = ?", cashier_role_id_), "Cashier");

  // Sending the role's present name must not count as a clash with itself, or no other field could
  // be edited without renaming the role.
  EXPECT_EQ(post(owner_client(), path, {{"role_name", "Cashier"}, {"description", "At the till"},
                                        {"permissions", "sales.create"}})
                .status,
            303);
  EXPECT_EQ(text("SELECT description FROM roles WHERE id = ?", cashier_role_id_), "At the till");
  EXPECT_EQ(post(owner_client(), path, {{"role_name", "Till"}, {"permissions", "sales.create"}}).status, 303);
  EXPECT_EQ(text("SELECT role_name FROM roles WHERE id = ?", cashier_role_id_), "Till");
  // Three edits were sent, one of them refused, and still there is no row: a new name or
  // description leaves the codes as they were, and the codes are what the role audit records.
  EXPECT_EQ(audit_count("roles"), 0);

  EXPECT_EQ(post(owner_client(), path, {{"role_name", "Till"}, {"permissions", "sales.create"}, {"permissions", "sales.void"}})
                .status,
            303);
  EXPECT_EQ(audit_count("roles"), 1);
  // The pair holds the complete list of codes before and after, not just the one added. The list
  // of one code stays an array in nlohmann::json, since braces become an object only when each
  // entry is a pair that starts with a string.
  EXPECT_EQ(last_changes("roles"), json({{"permissions", {{"sales.create"}, {"sales.create", "sales.void"}}}}));
}

TEST_F(AccessScreens, TheOwnerRoleWithEveryTickClearedKeepsEveryCode) {
  {
    db::Session s(engine());
    seed_permissions(s);  // as at start-up: the Owner role holds every row
  }
  const auto every_row = number("SELECT count(*) FROM permissions");
  const auto path = "/core/roles/" + std::to_string(owner_role_id_) + "/edit";
  // The Owner's boxes are drawn ticked but disabled, and browsers leave disabled boxes out of a
  // submitted form. An ordinary save of this role therefore arrives without any permissions field,
  // as the post below does, and must not be read as taking the codes away.
  EXPECT_THAT(owner_client().get(path).body, ::testing::HasSubstr(R"(value="sales.void" checked disabled)"));
  EXPECT_EQ(post(owner_client(), path, {{"role_name", "Proprietor"}}).status, 303);
  EXPECT_EQ(number("SELECT count(*) FROM role_permissions WHERE role_id = ?", owner_role_id_), every_row);
  // The name can still be changed; the protection covers the codes and the mark of a system role.
  EXPECT_EQ(text("SELECT role_name FROM roles WHERE id = ?", owner_role_id_), "Proprietor");
  EXPECT_EQ(number("SELECT is_system_role FROM roles WHERE id = ?", owner_role_id_), 1);
  EXPECT_EQ(audit_count("roles"), 0) << "its codes did not change";
}

// The checklist is kept between requests: each role's ticks stay its own, and a replaced catalogue is drawn anew.
TEST_F(AccessScreens, TheChecklistShowsEachRolesTicksAndACatalogueReplacedMeanwhile) {
  const auto edit = [&](std::int64_t role) {
    return owner_client().get("/core/roles/" + std::to_string(role) + "/edit").body;
  };
  // The blank form is fetched before and after the two edit pages. If drawing a role's page left
  // its ticks in the stored checklist, the second blank form would show them.
  EXPECT_THAT(owner_client().get("/core/roles/new").body, ::testing::Not(::testing::HasSubstr("checked")));
  EXPECT_THAT(edit(cashier_role_id_), ::testing::HasSubstr(R"(value="sales.create" checked>)"));
  EXPECT_THAT(edit(manager_role_id_), ::testing::AllOf(::testing::HasSubstr(R"(value="core.manage_roles" checked>)"),
                                                       ::testing::HasSubstr(R"(value="sales.create">)")));
  EXPECT_THAT(owner_client().get("/core/roles/new").body, ::testing::Not(::testing::HasSubstr("checked")))
      << "a new role's stays blank";

  const auto before = PERMISSIONS();
  // The code is added to a copy, so *before still holds the original catalogue for putting back.
  PermissionRegistry upgraded = *before;
  upgraded.add({{"sales", "zz_later", "Added by an upgrade"}});
  install_permission_registry(upgraded);
  const auto drawn = owner_client().get("/core/roles/new").body;
  // Put back before the checks, because the catalogue is shared beyond this test. The last check
  // then shows that returning to the old one also redraws the checklist.
  install_permission_registry(*before);
  EXPECT_THAT(drawn, ::testing::HasSubstr(R"(value="sales.zz_later">)"));
  EXPECT_THAT(owner_client().get("/core/roles/new").body, ::testing::Not(::testing::HasSubstr("sales.zz_later")));
}

// ---- Every screen and its permission

TEST_F(AccessScreens, EveryScreenOpensForTheOwner) {
  // Ids in the paths belong to existing records, as an unknown one would answer with a redirect
  // instead of 200. The std::string wrappers give the braced list a single element type, without
  // which the loop would not compile.
  for (const auto& path : {std::string("/core/users"), std::string("/core/users/new"), user_path(manager_id_, "edit"),
                           std::string("/core/roles"), std::string("/core/roles/new"),
                           "/core/roles/" + std::to_string(owner_role_id_) + "/edit", std::string("/core/modules"),
                           std::string("/core/sessions"), std::string("/core/sharing")}) {
    const auto answer = owner_client().get(path);
    EXPECT_EQ(answer.status, 200) << path;
    EXPECT_THAT(answer.body, ::testing::HasSubstr("<h1>")) << path;
  }
}

TEST_F(AccessScreens, EveryScreenRefusesAPersonWithoutItsCode) {
  const auto nobody = add_user("sam", "Sam", "Opio", cashier_role_id_);
  auto client = signed_in(nobody);
  std::vector<web::Route> routes;
  // The routes are taken from the routers themselves, so a new screen is covered without being
  // listed here.
  for (const auto& router : {access_router(), modules_router(), devices_router(sharing::lan_addresses)}) {
    for (auto& route : router.routes()) routes.push_back(std::move(route));
  }
  const auto token = client->cookie(CSRF_COOKIE_NAME).value_or("");
  for (const auto& route : routes) {
    std::string path = route.pattern;
    // Each placeholder becomes 1, whether or not such a record exists, since the refusal is
    // expected either way. A placeholder of a new kind has to be added here: left in place, the
    // braces stay in the path and the request no longer fits the route.
    for (const auto& parameter : {"{user_id:int}", "{role_id:int}", "{session_id:int}", "{key}"}) {
      if (const auto at = path.find(parameter); at != std::string::npos) path.replace(at, std::strlen(parameter), "1");
    }
    // post sends the client's CSRF token along, so a refused POST is not down to a missing token.
    const auto answer = route.method == "GET" ? client->get(path) : post(*client, path);
    EXPECT_EQ(answer.status, 403) << route.method << " " << route.pattern;
  }
  // Without this count the loop would also pass if the routers returned few routes or none. Adding
  // or removing a route in one of them means changing the number.
  EXPECT_EQ(routes.size(), 22u);
}

}  // namespace
}  // namespace tavrio
