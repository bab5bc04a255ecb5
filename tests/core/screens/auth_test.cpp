// Sign-in, sessions and CSRF through the running server.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

#include "app/base/clock.hpp"
#include "app/base/log.hpp"
#include "app/config.hpp"
#include "app/core/access/passwords.hpp"
#include "app/core/access/rate_limiter.hpp"
#include "app/core/access/security.hpp"
#include "app/core/maintenance/sharing.hpp"
#include "app/db/session.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

using namespace std::chrono_literals;
using testing::HttpResult;
using testing::TestClient;

// One sentence covers a wrong password, an unknown username and a deactivated account, so the
// answer never tells a visitor which of these it was.
constexpr const char* kInvalid = "Invalid username/phone or password.";
// The minutes named here agree with the stored lock: a fifth failure at 08:00 sets locked_until to
// 08:15.
constexpr const char* kLocked = "This account is locked. Try again in 15 minutes.";

// Gives each test its own home directory, a running server, a clock that stands still and a
// database with one business and one active user. Requests go through real HTTP clients, while the
// database helpers open their own sessions on the server's engine to prepare rows and check what a
// request stored.
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, true);
    // Time moves only when a test calls set() on this clock, which is why the tests can compare
    // whole timestamps such as 08:15:00.000000 instead of allowing a tolerance.
    clock_ = std::make_shared<FixedClock>(*parse_utc("2026-12-21 08:00:00"));
    set_clock(clock_);
    // The limiter is reached through a free function and not through the server, so it is emptied
    // here for each test to start with no attempts counted.
    login_rate_limiter().clear();
    server_ = std::make_unique<testing::TestServer>();
    ASSERT_TRUE(server_->started());
    business_id_ = exec_insert("INSERT INTO businesses (business_name, country) VALUES ('Kato Hardware', 'Uganda')");
    // The stored phone form matters: the test of typed phone forms expects several spellings to
    // find exactly this number.
    user_id_ = add_user("amina", "correct horse", "0772123456");
  }
  void TearDown() override {
    // The server goes first, so that no request is still being handled when the fixed clock is
    // taken away.
    server_.reset();
    set_clock(nullptr);
  }

  // Runs one statement in a write transaction of its own and commits it, so that the server's own
  // sessions can see the result. The row id is read from the same session that ran the statement,
  // because it belongs to that connection.
  std::int64_t exec_insert(const std::string& sql) {
    db::Session s(server_->app().engine());
    s.begin(db::TxMode::Write);
    s.execute(sql);
    const auto id = s.last_insert_rowid();
    s.commit();
    return id;
  }
  // For updates, where the row id returned by exec_insert() has no meaning.
  void exec(const std::string& sql) { (void)exec_insert(sql); }
  std::int64_t add_user(const std::string& username, const std::string& password, const std::string& phone,
                        bool must_change = false, bool active = true) {
    // The password is hashed at cost 4 to keep sign-ins quick. The burst test overwrites this hash
    // with one of the normal cost.
    db::Session s(server_->app().engine());
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO users (business_id, first_name, last_name, username, password_hash, phone, "
              "must_change_password, is_active) VALUES (?, 'Amina', 'Nakato', ?, ?, ?, ?, ?)",
              business_id_, username, hash_password_with_cost(password, 4), phone, must_change, active);
    const auto id = s.last_insert_rowid();
    s.commit();
    return id;
  }
  // The column name is joined into the SQL because a placeholder can stand only for a value, so
  // pass nothing but literals. Numbers come back as text, hence comparisons with "0", and a NULL
  // comes back as nullopt, as for locked_until on an unlocked account.
  std::optional<std::string> user_column(const std::string& column) {
    db::Session s(server_->app().engine());
    return s.scalar_text("SELECT " + column + " FROM users WHERE id = ?", user_id_);
  }
  [[nodiscard]] std::string log_text() const { return testing::read_file(home_.data_dir() / "logs" / "tavrio.log"); }

  // A browser: it visits the sign-in page first, so it holds the CSRF cookie.
  std::unique_ptr<TestClient> browser() {
    auto client = std::make_unique<TestClient>(server_->port());
    (void)client->get("/login");
    return client;
  }
  // Submits the form as a page would, with the token taken from the client's cookie. A client that
  // has not yet visited a page sends an empty token and is stopped by the CSRF check before its
  // password matters, so use browser() or a get() first.
  HttpResult post_login(TestClient& client, const std::string& username, const std::string& password,
                        const std::map<std::string, std::string>& headers = {}) {
    return client.post_form("/login",
                            {{"username", username},
                             {"password", password},
                             {"csrf_token", client.cookie(CSRF_COOKIE_NAME).value_or("")}},
                            headers);
  }
  // Looks in the text taken from the page and not in its raw markup, so the sentence can be
  // written as a reader sees it.
  static bool shows(const HttpResult& r, const std::string& sentence) {
    return testing::html_text(r.body).find(sentence) != std::string::npos;
  }

  // Declared first, so it exists before SetUp() asks for the log directory and is destroyed after
  // the server and the clock.
  testing::TempHome home_;
  std::shared_ptr<FixedClock> clock_;
  // Held by pointer so that TearDown() can stop it early and the burst test can put a differently
  // configured server in its place.
  std::unique_ptr<testing::TestServer> server_;
  std::int64_t business_id_ = 0;
  std::int64_t user_id_ = 0;
};

TEST_F(SignIn, SuccessSetsTheSessionCookieAndARowThatExpiresAfterTheLifetime) {
  auto client = browser();
  const auto r = post_login(*client, "amina", "correct horse");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/dashboard");
  const auto set_cookie = r.header("Set-Cookie");
  EXPECT_TRUE(set_cookie.starts_with("tavrio_session=")) << set_cookie;
  EXPECT_NE(set_cookie.find("Path=/; HttpOnly; SameSite=Lax"), std::string::npos) << set_cookie;
  // Without Max-Age the browser drops the cookie when its session ends. The absolute limit is kept
  // in the sessions row instead.
  EXPECT_EQ(set_cookie.find("Max-Age"), std::string::npos) << "a browser-session cookie";
  db::Session s(server_->app().engine());
  auto q = s.query("SELECT token, expires_at, ip_address, user_agent FROM sessions WHERE user_id = ?", user_id_);
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.text(0).size(), 43u);
  // The row and the cookie hold the same token, which is how a later request finds its session.
  EXPECT_EQ(q.text(0), client->cookie(SESSION_COOKIE_NAME));
  // Eight hours after the sign-in at 08:00.
  EXPECT_EQ(q.text(1), "2026-12-21 16:00:00.000000");
  EXPECT_EQ(q.text(2), "127.0.0.1");
  EXPECT_EQ(user_column("failed_login_attempts"), "0");
  EXPECT_EQ(user_column("last_login_at"), "2026-12-21 08:00:00.000000");
  EXPECT_EQ(client->get("/").header("Location"), "/dashboard");
}

TEST_F(SignIn, SignOutDeletesTheRowAndTheOldCookieIsRefused) {
  auto client = browser();
  ASSERT_EQ(post_login(*client, "amina", "correct horse").status, 303);
  // Copied before signing out, because the answer to /logout clears the cookie in the client.
  const auto token = *client->cookie(SESSION_COOKIE_NAME);
  const auto out = client->post_form("/logout", {{"csrf_token", *client->cookie(CSRF_COOKIE_NAME)}});
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.header("Location"), "/login");
  const auto cleared = out.header("Set-Cookie");
  EXPECT_TRUE(cleared.starts_with(std::string(SESSION_COOKIE_NAME) + "=;")) << cleared;
  EXPECT_NE(cleared.find("Max-Age=0"), std::string::npos) << cleared;
  db::Session s(server_->app().engine());
  EXPECT_EQ(s.scalar_int64("SELECT count(*) FROM sessions"), 0);
  // Puts the old token back as if someone had kept it. The 401 then proves that the deleted row
  // ends the session, and not merely the missing cookie.
  client->set_cookie(SESSION_COOKIE_NAME, token);
  EXPECT_EQ(client->get("/change-password").status, 401);
}

TEST_F(SignIn, FiveWrongPasswordsLockAndAfterTheLockOneMoreLocksAgain) {
  auto client = browser();
  // The fifth failure sets the lock but still gets the generic sentence. The locked sentence first
  // appears on the attempt after it.
  for (int i = 1; i <= 5; ++i) {
    const auto r = post_login(*client, "amina", "wrong");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(shows(r, kInvalid)) << i;
  }
  EXPECT_EQ(user_column("locked_until"), "2026-12-21 08:15:00.000000");
  EXPECT_NE(log_text().find("Failed login for username=amina (attempt 5 of 5) — account now locked"),
            std::string::npos);

  // While locked, the right and a wrong password get the same answer, and neither counts.
  EXPECT_TRUE(shows(post_login(*client, "amina", "correct horse"), kLocked));
  EXPECT_TRUE(shows(post_login(*client, "amina", "wrong"), kLocked));
  // Still 5 after two more posts: attempts made during a lock leave the counter alone, so they
  // cannot prolong it.
  EXPECT_EQ(user_column("failed_login_attempts"), "5");

  // One minute after the lock ended. Its end does not reset the counter, so this single wrong
  // password makes 5 + 1 = 6, which is again at or over the limit, and locks until 08:16 + 15
  // minutes = 08:31.
  clock_->set(*parse_utc("2026-12-21 08:16:00"));
  EXPECT_TRUE(shows(post_login(*client, "amina", "wrong"), kInvalid));
  EXPECT_EQ(user_column("locked_until"), "2026-12-21 08:31:00.000000");
  EXPECT_NE(log_text().find("Failed login for username=amina (attempt 6 of 5) — account now locked"),
            std::string::npos);

  // Past the second lock. Only the successful sign-in brings the counter back to 0 and clears
  // locked_until.
  clock_->set(*parse_utc("2026-12-21 08:32:00"));
  EXPECT_EQ(post_login(*client, "amina", "correct horse").status, 303);
  EXPECT_EQ(user_column("failed_login_attempts"), "0");
  EXPECT_EQ(user_column("locked_until"), std::nullopt);
}

TEST_F(SignIn, ARightPasswordReadBeforeALockSetMeanwhileDoesNotUndoIt) {
  // Many guesses at once: each read the account unlocked before the wrong ones were counted.
  db::Session s(server_->app().engine());
  // A snapshot of the account without a lock, standing for a sign-in request that loaded the user
  // and is still checking the password while others fail.
  const auto read_before = load_user(s, user_id_).value();
  auto client = browser();
  for (int i = 0; i < MAX_FAILED_LOGIN_ATTEMPTS; ++i) (void)post_login(*client, "amina", "wrong");
  ASSERT_EQ(user_column("locked_until"), "2026-12-21 08:15:00.000000");
  s.begin(db::TxMode::Read);  // as a sign-in's request holds it
  // The snapshot says unlocked but the row by now says locked. The call has to go by the row and
  // return false; going by the snapshot would reset the counter and lift a lock set by the
  // parallel guesses.
  EXPECT_FALSE(register_successful_login(s, read_before, std::nullopt));
  EXPECT_EQ(user_column("locked_until"), "2026-12-21 08:15:00.000000");
  EXPECT_EQ(user_column("failed_login_attempts"), std::to_string(MAX_FAILED_LOGIN_ATTEMPTS));
}

TEST_F(SignIn, UnknownAndInactiveUsersGetTheGenericSentenceAndNothingCounts) {
  // Given its right password below, so the refusal can come only from the account being inactive.
  add_user("gone", "right password", "0700000001", false, /*active=*/false);
  auto client = browser();
  EXPECT_TRUE(shows(post_login(*client, "nobody", "x"), kInvalid));
  const auto r = post_login(*client, "gone", "right password");
  EXPECT_TRUE(shows(r, kInvalid));
  EXPECT_NE(r.body.find("value=\"gone\""), std::string::npos) << "the typed name is kept";
  db::Session s(server_->app().engine());
  // The maximum over all users, so it covers both the active account and the inactive one.
  EXPECT_EQ(s.scalar_int64("SELECT max(failed_login_attempts) FROM users"), 0);
}

TEST_F(SignIn, UsernamesMatchExactlyAndEveryPhoneFormSignsIn) {
  auto client = browser();
  // Differs from the stored name only in its capital letter.
  EXPECT_TRUE(shows(post_login(*client, "Amina", "correct horse"), kInvalid));
  // Stored as 0772123456. Spaces and hyphens are ignored, the leading 0 may be left out, and the
  // country code 256 may replace it with or without a plus sign.
  for (const auto* typed : {"0772 123-456", "772123456", "256772123456", "+256 772 123 456"}) {
    // A new client for each form, so that no session from the previous sign-in plays a part.
    TestClient fresh(server_->port());
    (void)fresh.get("/login");
    EXPECT_EQ(post_login(fresh, typed, "correct horse").status, 303) << typed;
  }
  // Refused forms: the country code followed by the leading 0 that it should replace, and
  // brackets, which are not among the ignored characters.
  for (const auto* typed : {"+2560772123456", "(0772) 123456"}) {
    EXPECT_TRUE(shows(post_login(*client, typed, "correct horse"), kInvalid)) << typed;
  }
}

TEST_F(SignIn, TheTwentyFirstPostInAMinuteIsRefused) {
  auto client = browser();
  // An unknown name is used so that no account lock gets in the way. The clock stands still, so
  // all the posts fall within the same minute.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(post_login(*client, "nobody", "x").status, 200) << i;
  // The credentials are right, so the 429 shows that the limit applies whatever the password.
  EXPECT_EQ(post_login(*client, "amina", "correct horse").status, 429);
  EXPECT_NE(log_text().find("Too many login attempts. Try again shortly."), std::string::npos);
}

TEST_F(SignIn, ABurstOfRightPasswordsFromFiftyMachinesIsServedInTurn) {
  // The real password cost, the server's own worker pool, and fifty machines behind the shop's proxy: each its
  // own client key, so that the per-client limit stays out of the way as it would for fifty tills.
  constexpr std::size_t kMachines = 50;
  // All fifty sign in to the same account, so this one hash sets the cost of every check.
  exec("UPDATE users SET password_hash = '" + hash_password("correct horse") + "'");
  sharing::save({.enabled = false, .port = 8770, .trust_proxy = true});
  // Replaced before any client is made, because a client is bound to the port of the server it was
  // created for.
  server_ = std::make_unique<testing::TestServer>(ApplicationOptions{}, web::ServerOptions{});
  ASSERT_TRUE(server_->started());
  std::vector<std::unique_ptr<TestClient>> machines;
  // The sign-in pages are fetched beforehand, so that the burst consists of password posts alone.
  for (std::size_t i = 0; i < kMachines; ++i) machines.push_back(browser());

  // Both vectors have their full size before the threads start and each thread writes only its own
  // index, so no lock is needed.
  std::vector<int> statuses(kMachines);
  std::vector<std::string> refusals(kMachines);
  std::latch start(kMachines);
  {
    // The enclosing block matters: leaving it destroys the jthreads, which joins them, so the
    // results are complete before they are read.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < kMachines; ++i) {
      threads.emplace_back([&, i] {
        // Holds each thread until all fifty have arrived, so the posts go out together and not as
        // the threads happen to start.
        start.arrive_and_wait();
        const std::map<std::string, std::string> proxy = {{"X-Forwarded-For", "192.168.1." + std::to_string(100 + i)}};
        const auto answer = post_login(*machines[i], "amina", "correct horse", proxy);
        statuses[i] = answer.status;
        // Keeps the start of a refused answer, so that a failed count also shows what the server
        // said.
        if (answer.status != 303) refusals[i] = answer.body.substr(0, 200);
      });
    }
  }
  EXPECT_EQ(std::ranges::count(statuses, 303), kMachines) << ::testing::PrintToString(refusals);
}

TEST_F(SignIn, AForwardedAddressCountsOnlyBehindATrustedProxyAndThenTheRightmostEntry) {
  // Built by hand and passed straight to the functions, since a real connection in these tests
  // comes from this machine and could not show another remote_addr.
  web::Request request;
  request.remote_addr = "127.0.0.1";
  request.headers.emplace("X-Forwarded-For", "10.0.0.9, 192.168.1.20");
  EXPECT_EQ(client_rate_limit_key(request), "127.0.0.1");
  EXPECT_TRUE(is_local_request(request)) << "the header is ignored without a trusted proxy";
  sharing::save({.enabled = false, .port = 8770, .trust_proxy = true});
  EXPECT_EQ(client_rate_limit_key(request), "192.168.1.20");
  EXPECT_FALSE(is_local_request(request));
  // The headers can hold several lines of one name, so emplace() would add to the old line instead
  // of replacing it.
  request.headers.clear();
  request.headers.emplace("X-Forwarded-For", "192.168.1.20, 127.0.0.1");
  EXPECT_TRUE(is_local_request(request));
  request.remote_addr = "192.168.1.7";
  EXPECT_FALSE(is_local_request(request)) << "only a proxy on this machine can vouch";

  // A proxy that adds a line of its own after the client's: the lines are one list, and the proxy's is last.
  request.remote_addr = "127.0.0.1";
  request.headers.clear();
  // The order of these two lines is the point: the first claims to be local and comes from the
  // client, the second comes from the proxy and decides.
  request.headers.emplace("X-Forwarded-For", "127.0.0.1");
  request.headers.emplace("X-Forwarded-For", "192.168.1.50");
  EXPECT_EQ(client_rate_limit_key(request), "192.168.1.50");
  EXPECT_FALSE(is_local_request(request));
}

TEST_F(SignIn, SessionsExpireAbsolutelyAndLastSeenIsTouchedAtMostEveryFiveMinutes) {
  auto client = browser();
  ASSERT_EQ(post_login(*client, "amina", "correct horse").status, 303);
  // Opens a new session at each call, to read what the server has committed by then.
  const auto last_seen = [&] {
    db::Session s(server_->app().engine());
    return s.scalar_text("SELECT last_seen_at FROM sessions");
  };
  // One second short of five minutes: the page is served, but the row is not written.
  clock_->set(*parse_utc("2026-12-21 08:04:59"));
  EXPECT_EQ(client->get("/change-password").status, 200);
  EXPECT_EQ(last_seen(), "2026-12-21 08:00:00.000000");
  // Exactly five minutes already counts as due.
  clock_->set(*parse_utc("2026-12-21 08:05:00"));
  EXPECT_EQ(client->get("/change-password").status, 200);
  EXPECT_EQ(last_seen(), "2026-12-21 08:05:00.000000");
  // Exactly eight hours after signing in. The request at 08:05 did not move the end, and the
  // moment of expiry itself is already too late.
  clock_->set(*parse_utc("2026-12-21 16:00:00"));
  EXPECT_EQ(client->get("/change-password").status, 401);
}

TEST_F(SignIn, ADeactivatedUsersSessionIsRefusedAtItsNextRequest) {
  auto client = browser();
  ASSERT_EQ(post_login(*client, "amina", "correct horse").status, 303);
  // Leaves the sessions row in place, so the refusal must come from checking the user at each
  // request.
  exec("UPDATE users SET is_active = 0");
  EXPECT_EQ(client->get("/change-password").status, 401);
  // The root page answers a visitor without a valid session with a redirect, where
  // /change-password answers 401.
  EXPECT_EQ(client->get("/").header("Location"), "/login");
}

TEST_F(SignIn, ATemporaryPasswordLeadsToTheChangePageUntilChanged) {
  exec("UPDATE users SET must_change_password = 1");
  auto client = browser();
  const auto in = post_login(*client, "amina", "correct horse");
  EXPECT_EQ(in.header("Location"), "/change-password");
  // Even the sign-in page leads back to the change, so a user with a temporary password cannot get
  // round it by visiting another address.
  for (const auto* path : {"/", "/dashboard", "/login"}) {
    const auto r = client->get(path);
    EXPECT_EQ(r.status, 303) << path;
    EXPECT_EQ(r.header("Location"), "/change-password") << path;
  }
  // Read once and used for all the posts below: neither a refused change nor the successful one
  // replaces the token.
  const auto csrf = *client->cookie(CSRF_COOKIE_NAME);
  const auto mismatch = client->post_form("/change-password", {{"current_password", "correct horse"},
                                                               {"new_password", "new secret 1"},
                                                               {"confirm_password", "new secret 2"},
                                                               {"csrf_token", csrf}});
  EXPECT_EQ(mismatch.status, 400);
  EXPECT_TRUE(shows(mismatch, "The new passwords do not match."));
  const auto wrong = client->post_form("/change-password", {{"current_password", "nope"},
                                                            {"new_password", "new secret 1"},
                                                            {"confirm_password", "new secret 1"},
                                                            {"csrf_token", csrf}});
  EXPECT_TRUE(shows(wrong, "The current password is not correct."));
  // Both entries match and the current password is right, so only the length can be the reason.
  const auto short_one = client->post_form("/change-password", {{"current_password", "correct horse"},
                                                                {"new_password", "short"},
                                                                {"confirm_password", "short"},
                                                                {"csrf_token", csrf}});
  EXPECT_TRUE(shows(short_one, "Password must be at least 8 characters."));

  // Signed in before the change, to show afterwards that changing the password does not end other
  // sessions.
  TestClient other_device(server_->port());
  (void)other_device.get("/login");
  ASSERT_EQ(post_login(other_device, "amina", "correct horse").status, 303);

  // The new password may equal the current one, and this still clears must_change_password.
  const auto done = client->post_form("/change-password", {{"current_password", "correct horse"},
                                                           {"new_password", "correct horse"},
                                                           {"confirm_password", "correct horse"},
                                                           {"csrf_token", csrf}});
  EXPECT_EQ(done.status, 303);
  EXPECT_EQ(done.header("Location"), "/dashboard");
  EXPECT_EQ(user_column("must_change_password"), "0");
  EXPECT_EQ(other_device.get("/change-password").status, 200) << "other devices stay signed in";
  db::Session s(server_->app().engine());
  // The audit entry records that the password changed but masks both the old and the new value, so
  // no hash reaches the log table.
  EXPECT_EQ(s.scalar_text("SELECT changes FROM audit_log WHERE table_name = 'users' AND action = 'update'"),
            R"({"password":["***","***"]})");
  EXPECT_EQ(client->post_form("/logout", {{"csrf_token", csrf}}).status, 303);
}

TEST_F(SignIn, AWrongCurrentPasswordCountsAsAFailedSignInOfTheAccount) {
  auto client = browser();
  ASSERT_EQ(post_login(*client, "amina", "correct horse").status, 303);
  const auto change = [&](const std::string& current) {
    return client->post_form("/change-password", {{"current_password", current},
                                                  {"new_password", "new secret 1"},
                                                  {"confirm_password", "new secret 1"},
                                                  {"csrf_token", *client->cookie(CSRF_COOKIE_NAME)}});
  };
  // Someone guessing at the sign-in page and someone guessing in the signed-in browser count on one counter.
  auto guesser = browser();
  // With a limit of 5 this makes three failures. The two wrong changes that follow are the fourth
  // and the fifth, and the fifth sets the lock.
  for (int i = 0; i < MAX_FAILED_LOGIN_ATTEMPTS - 2; ++i) (void)post_login(*guesser, "amina", "wrong");
  const auto wrong = change("wrong");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_TRUE(shows(wrong, "The current password is not correct."));
  EXPECT_EQ(user_column("failed_login_attempts"), std::to_string(MAX_FAILED_LOGIN_ATTEMPTS - 1));
  EXPECT_TRUE(shows(change("wrong again"), "The current password is not correct."));
  EXPECT_EQ(user_column("locked_until"), "2026-12-21 08:15:00.000000");
  EXPECT_NE(log_text().find("Failed login for username=amina (attempt 5 of 5) — account now locked"),
            std::string::npos);

  // While locked, neither the right current password nor a wrong one is taken, and neither counts.
  const auto hash_before = user_column("password_hash");
  // The right password is tried first: if it were accepted during the lock, the stored hash would
  // change and the comparison below would fail.
  for (const auto* current : {"correct horse", "wrong"}) {
    const auto refused = change(current);
    EXPECT_EQ(refused.status, 400) << current;
    EXPECT_TRUE(shows(refused, kLocked)) << current;
  }
  EXPECT_EQ(user_column("password_hash"), hash_before);
  EXPECT_EQ(user_column("failed_login_attempts"), std::to_string(MAX_FAILED_LOGIN_ATTEMPTS));

  // The session outlived the lock, so the same browser can change its password without signing in
  // again, and this success clears the counter just as a sign-in does.
  clock_->set(*parse_utc("2026-12-21 08:16:00"));
  EXPECT_EQ(change("correct horse").status, 303);
  EXPECT_EQ(user_column("failed_login_attempts"), "0");
  EXPECT_EQ(user_column("locked_until"), std::nullopt);
}

TEST_F(SignIn, PasswordChangesCountAgainstTheSignInLimitOfTheirClient) {
  auto client = browser();
  ASSERT_EQ(post_login(*client, "amina", "correct horse").status, 303);  // the client's first attempt
  // The two new passwords differ on purpose. Each call is refused with 400, so the password stays
  // as it was and no failed sign-in is counted that could lock the account first.
  const auto change = [&] {
    return client
        ->post_form("/change-password", {{"current_password", "correct horse"},
                                         {"new_password", "new secret 1"},
                                         {"confirm_password", "not the same"},
                                         {"csrf_token", *client->cookie(CSRF_COOKIE_NAME)}})
        .status;
  };
  // Starts at 1 because the sign-in above has used one attempt. With a limit of 20 this makes
  // nineteen changes, and the next one is the twenty-first post.
  for (int i = 1; i < LOGIN_RATE_LIMIT.max_attempts; ++i) ASSERT_EQ(change(), 400) << i;
  EXPECT_EQ(change(), 429);
  // A new browser has new cookies but the same address, so it shares the used-up limit even with
  // the right password.
  EXPECT_EQ(post_login(*browser(), "amina", "correct horse").status, 429) << "one limit for both";
}

TEST_F(SignIn, EveryAnswerCarriesTheBaselineHeadersAndOnlySignedInPagesForbidCaching) {
  const std::map<std::string, std::string> baseline = {{"X-Content-Type-Options", "nosniff"},
                                                       {"X-Frame-Options", "SAMEORIGIN"},
                                                       {"Content-Security-Policy", "frame-ancestors 'self'"},
                                                       {"Referrer-Policy", "same-origin"}};
  const auto expect_baseline = [&](const HttpResult& r, const std::string& what) {
    for (const auto& [name, value] : baseline) EXPECT_EQ(r.header(name), value) << what << ": " << name;
  };
  TestClient visitor(server_->port());
  const auto login = visitor.get("/login");
  EXPECT_EQ(login.status, 200);
  expect_baseline(login, "the sign-in page");
  // An absent header reads as an empty string here.
  EXPECT_EQ(login.header("Cache-Control"), "");

  auto client = browser();
  ASSERT_EQ(post_login(*client, "amina", "correct horse").status, 303);
  const auto page = client->get("/change-password");
  EXPECT_EQ(page.status, 200);
  expect_baseline(page, "a signed-in page");
  // Keeps a signed-in page out of the browser's cache, so that it cannot be shown from there after
  // signing out.
  EXPECT_EQ(page.header("Cache-Control"), "no-store");

  // Fetched by the signed-in client, so the session cookie is sent and still does not turn the
  // caching of a static file into no-store.
  const auto stylesheet = client->get("/static/css/tavrio.css");
  EXPECT_EQ(stylesheet.status, 200);
  EXPECT_EQ(stylesheet.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(stylesheet.header("Cache-Control"), "public, max-age=3600") << "static files keep their own caching";
}

TEST_F(SignIn, CsrfIsRequiredOnEveryPostAndNeverReadFromJson) {
  TestClient client(server_->port());
  const auto first = client.get("/forgot-password");
  const auto csrf_cookie = first.header("Set-Cookie");
  EXPECT_TRUE(csrf_cookie.starts_with("tavrio_csrf=")) << csrf_cookie;
  // HttpOnly would hide the cookie from script, which then could not copy the token into the
  // X-CSRF-Token header.
  EXPECT_EQ(csrf_cookie.find("HttpOnly"), std::string::npos) << "page script reads it";
  const auto token = *client.cookie(CSRF_COOKIE_NAME);

  // The credentials are right in this and the other form posts to /login, so the status depends on
  // the token alone.
  EXPECT_EQ(client.post_form("/login", {{"username", "amina"}, {"password", "correct horse"}}).status, 403);
  // The JSON body holds the valid token and is refused all the same: such a request has to send it
  // in the header.
  EXPECT_EQ(client.post_json("/login", R"({"csrf_token": ")" + token + R"("})").status, 403);
  // The form field is valid, but a header with any text in it is judged first and the field is not
  // consulted.
  EXPECT_EQ(client.post_form("/login", {{"username", "amina"}, {"password", "correct horse"}, {"csrf_token", token}},
                             {{"X-CSRF-Token", "wrong"}})
                .status,
            403)
      << "a header decides alone";
  // The reverse case: the right header is enough without a field.
  EXPECT_EQ(client.post_form("/login", {{"username", "amina"}, {"password", "correct horse"}},
                             {{"X-CSRF-Token", token}})
                .status,
            303);

  // A multipart form carries the token as a field too; an empty header leaves the decision to it.
  const auto multipart = [&](const std::string& submitted, const std::map<std::string, std::string>& headers) {
    // A minimal multipart body with the single field csrf_token. The boundary "b" must match the
    // one named in the content type below.
    const std::string body = "--b\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" + submitted +
                             "\r\n--b--\r\n";
    return client.request("POST", "/logout", body, "multipart/form-data; boundary=b", headers).status;
  };
  // The refused post comes first, because the accepted one really signs out.
  EXPECT_EQ(multipart("wrong", {}), 403);
  EXPECT_EQ(multipart(token, {{"X-CSRF-Token", ""}}), 303);
}

TEST_F(SignIn, TheSignInFormsTokenEqualsTheCookieSetOnTheSameAnswer) {
  TestClient client(server_->port());
  // The form and the cookie come from a first visit, when the token has only just been made. If
  // each were given its own, the first sign-in from a new browser would fail with 403.
  const auto page = client.get("/login");
  const auto token = client.cookie(CSRF_COOKIE_NAME);
  ASSERT_TRUE(token.has_value());
  EXPECT_NE(page.body.find("name=\"csrf_token\" value=\"" + *token + "\""), std::string::npos);
  std::size_t cookies = 0;
  // Adds 1 for each Set-Cookie line that sets the CSRF cookie. Header lines are counted one by one
  // because a lookup by name would not reveal a second one.
  for (const auto& [name, value] : page.headers) cookies += name == "Set-Cookie" && value.starts_with("tavrio_csrf=");
  EXPECT_EQ(cookies, 1u) << "one token, not two";
  // A new token on each visit would invalidate forms already open in other tabs of the same
  // browser.
  EXPECT_TRUE(client.get("/login").header("Set-Cookie").empty()) << "a browser holding a token gets no new one";
}

}  // namespace
}  // namespace tavrio
