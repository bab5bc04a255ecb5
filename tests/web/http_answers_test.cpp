// The road of a request through the running server: root redirects, error answers, static files.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/log.hpp"
#include "app/config.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

using testing::TempHome;
using testing::TestClient;
using testing::TestServer;

// The tests send real HTTP requests to a server running in a temporary home, and check both what
// the caller receives and what the log keeps. The routes built here add the cases the tests need:
// handlers that throw various errors and handlers that echo what was parsed. They are handed to
// the server through its options before it starts. A random-looking reference of six hex digits
// links an error page to its log line, and several tests follow it from one to the other.
web::Router failing_routes() {
  web::Router router("/test");
  router.get("/boom", [](web::Request&) -> web::Response { throw std::runtime_error("kaboom"); });
  router.get("/rule", [](web::Request&) -> web::Response {
    throw BusinessRuleError("A sale cannot be dated in the future.");
  });
  router.get("/plain400", [](web::Request&) -> web::Response { throw HttpError(400, "internal detail 42"); });
  router.get("/moved", [](web::Request&) -> web::Response {
    throw HttpError(303, "password change first", {{"Location", "/change-password"}});
  });
  router.get("/items/{id:int}", [](web::Request& r) { return web::Response::text(std::to_string(web::path_int(r, "id"))); });
  router.post("/echo", [](web::Request& r) {
    return web::Response::text(web::first_value(r.form(), "name").value_or("(none)"));
  });
  router.post("/upload", [](web::Request& r) {
    const auto& file = r.files.find("photo")->second;
    return web::Response::text(web::first_value(r.form(), "caption").value_or("") + "|" + file.filename + "|" +
                               file.content_type + "|" + file.content);
  });
  router.post("/json", [](web::Request& r) { return web::Response::json({{"got", r.json().at("qty")}}); });
  return router;
}

// The parts are held by pointers because their order matters: the home comes first, then the
// server that keeps its data there, then the client that needs the server's port.
class HttpAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<TempHome>();
    log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);
    ApplicationOptions options;
    options.extra_routers.push_back(failing_routes());
    server_ = std::make_unique<TestServer>(std::move(options));
    // A fatal failure in SetUp() keeps the test body from running, so no test goes on against a
    // server that did not start. The server's own error is put into the message.
    ASSERT_TRUE(server_->started()) << server_->startup_error().value_or("did not start");
    add_first_user();
    client_ = std::make_unique<TestClient>(server_->port());
  }
  void TearDown() override {
    // Taken down in reverse: the client lets go of the server first, and the server has ended
    // before its home with the database and the log is removed.
    client_.reset();
    server_.reset();
    home_.reset();
  }

  std::string log_text() const { return testing::read_file(home_->data_dir() / "logs" / "tavrio.log"); }

  // Until the first user exists the setup gate answers every request itself.
  void add_first_user() {
    // Uses the engine of the running server, so the rows land in the very database its requests
    // read.
    db::Session s(server_->app().engine());
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO businesses (business_name, country) VALUES ('Kato Hardware', 'Uganda')");
    // The user belongs to the business inserted just before. last_insert_rowid() gives that id
    // only as long as no other insert comes between the two.
    s.execute("INSERT INTO users (business_id, first_name, last_name, username, password_hash) "
              "VALUES (?, 'Amina', 'Nakato', 'amina', 'x')",
              s.last_insert_rowid());
    s.commit();
  }

  std::unique_ptr<TempHome> home_;
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<TestClient> client_;
};

// Gives empty text when the page has no reference, so callers that need one check for a length of
// six.
std::string reference_in(const std::string& body) {
  std::smatch m;
  const std::regex pattern("Reference: ([0-9a-f]{6})");
  return std::regex_search(body, m, pattern) ? m[1].str() : "";
}

TEST_F(HttpAnswers, RootSendsSignedOutVisitorsToLogin) {
  const auto r = client_->get("/");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/login");
}

TEST_F(HttpAnswers, UnknownPageIs404WithReferenceInTheInfoLog) {
  const auto r = client_->get("/no/such/page", {{"Accept", "text/html"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_NE(testing::html_text(r.body).find("That page doesn't exist."), std::string::npos) << r.body;
  const auto reference = reference_in(r.body);
  // Stops here without a reference, since the search below would otherwise look for a log line
  // that cannot exist.
  ASSERT_EQ(reference.size(), 6u);
  // The level is padded to eight characters plus a space, hence the five spaces after INFO. A
  // missing page is logged at this level and not as an error.
  EXPECT_NE(log_text().find("INFO     tavrio.errors: Reference " + reference + ": HTTP 404 on GET /no/such/page"),
            std::string::npos)
      << log_text();
}

TEST_F(HttpAnswers, ALineBreakInTheAddressCannotForgeALogLine) {
  const std::string forged_entry = "2026-01-01 00:00:00,000 CRITICAL tavrio.security: FORGED LINE";
  // Each pair gives a line break as sent in the address and the visible escape expected in the
  // log, for LF alone and for CR with LF.
  const struct {
    const char* encoded_break;
    const char* logged_break;
  } cases[] = {{"%0a", "\\n"}, {"%0D%0A", "\\r\\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded_break);
    // The log keeps growing from round to round, so its length is noted first and only the text
    // added after it is examined.
    const std::size_t logged_before = log_text().size();
    const std::string path = std::string("/x") + c.encoded_break + "2026-01-01%2000:00:00,000%20CRITICAL%20"
                             "tavrio.security:%20FORGED%20LINE";
    EXPECT_EQ(client_->get(path).status, 404);

    std::vector<std::string> answers_404;
    std::istringstream lines(log_text().substr(logged_before));
    for (std::string line; std::getline(lines, line);) {
      // getline() splits at real line feeds. Had the break been written raw, the rest of the
      // address would begin a line of its own and look like a genuine entry.
      EXPECT_FALSE(line.starts_with(forged_entry)) << line;
      if (line.find("HTTP 404") != std::string::npos) answers_404.push_back(line);
    }
    ASSERT_EQ(answers_404.size(), 1u) << log_text();
    // The forged text may appear, but only behind the escaped break and within the one line that
    // reports the 404.
    EXPECT_NE(answers_404[0].find(std::string(": HTTP 404 on GET /x") + c.logged_break + forged_entry), std::string::npos)
        << answers_404[0];
  }
}

TEST_F(HttpAnswers, JsonCallersGetTheJsonBody) {
  const auto r = client_->get("/no/such/page", {{"Accept", "application/json"}});
  EXPECT_EQ(r.status, 404);
  const auto body = nlohmann::json::parse(r.body);
  const std::string reference = body.at("reference");
  EXPECT_EQ(body.at("message"), "That page doesn't exist.");
  // For JSON callers the sentence stands alone in message, and detail repeats it with the
  // reference added.
  EXPECT_EQ(body.at("detail"), "That page doesn't exist. Reference: " + reference);
}

TEST_F(HttpAnswers, AHandlerThatThrowsAnswers500AndTheServerLivesOn) {
  const auto r = client_->get("/test/boom", {{"Accept", "text/html"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("Something went wrong."), std::string::npos);
  EXPECT_EQ(r.body.find("kaboom"), std::string::npos) << "internal detail reached the page";
  const auto reference = reference_in(r.body);
  const auto log = log_text();
  EXPECT_NE(log.find("ERROR    tavrio.errors: Reference " + reference + ": unhandled std::runtime_error on GET /test/boom"),
            std::string::npos)
      << log;
  // The exception's text is needed to find the cause, so it must be in the log although the page
  // keeps it back.
  EXPECT_NE(log.find("kaboom"), std::string::npos);
  // A second request shows that the exception ended only the request it came from.
  EXPECT_EQ(client_->get("/").status, 303);
}

TEST_F(HttpAnswers, BusinessRuleSentenceIsShownButAPlainFailureSentenceIsOnlyLogged) {
  // The sentence of a BusinessRuleError is written for the user and is passed on with status 400.
  const auto rule = client_->get("/test/rule", {{"Accept", "application/json"}});
  EXPECT_EQ(rule.status, 400);
  EXPECT_EQ(nlohmann::json::parse(rule.body).at("message"), "A sale cannot be dated in the future.");

  // The same status raised as a plain HttpError gives the general sentence, because its text may
  // hold internal details.
  const auto plain = client_->get("/test/plain400", {{"Accept", "application/json"}});
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(nlohmann::json::parse(plain.body).at("message"), "Something went wrong.");
  EXPECT_NE(log_text().find("internal detail 42"), std::string::npos);
}

TEST_F(HttpAnswers, AFailureRaisedAsRedirectStaysARedirect) {
  // The status and the Location header of the thrown error both survive, so a handler can send the
  // visitor elsewhere from any depth by throwing.
  const auto r = client_->get("/test/moved");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/change-password");
}

TEST_F(HttpAnswers, AnUnparseablePathValueIs422WithThe404Page) {
  // The route matches "abc", since the type is checked only after matching. That is why the status
  // is 422 although the page reads like the one for an unknown address.
  const auto r = client_->get("/test/items/abc", {{"Accept", "text/html"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(testing::html_text(r.body).find("That page doesn't exist."), std::string::npos);
  EXPECT_EQ(client_->get("/test/items/42").body, "42");
}

TEST_F(HttpAnswers, FormBodiesAreParsed) {
  // The ampersand has to be encoded by the client and decoded by the server; otherwise the name
  // would end at "Nakato ".
  EXPECT_EQ(client_->post_form("/test/echo", {{"name", "Nakato & Sons"}}).body, "Nakato & Sons");
}

TEST_F(HttpAnswers, MultipartFieldsAndFilesAreSeparated) {
  const std::string boundary = "XyZ";
  // In the body each boundary has two leading dashes, and the last one also two trailing ones. The
  // line break before a boundary belongs to the boundary, so the file content comes back as
  // JPEGBYTES without it.
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"caption\"\r\n\r\nShop front\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"front.jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\nJPEGBYTES\r\n--XyZ--\r\n";
  const auto r = client_->request("POST", "/test/upload", body, "multipart/form-data; boundary=" + boundary, {});
  EXPECT_EQ(r.body, "Shop front|front.jpg|image/jpeg|JPEGBYTES");
}

TEST_F(HttpAnswers, JsonBodiesAreParsedAndBadJsonIs422) {
  EXPECT_EQ(client_->post_json("/test/json", R"({"qty": 3})").body, R"({"got":3})");
  // The handler asks for the parsed body itself, so the error arises inside the route and is still
  // answered as the caller's mistake, not as a 500.
  EXPECT_EQ(client_->post_json("/test/json", "{not json", {{"Accept", "application/json"}}).status, 422);
}

TEST_F(HttpAnswers, WrongMethodIs405) {
  // The path exists for GET only. The handler must not run, as its exception would give a 500.
  const auto r = client_->post_form("/test/boom", {});
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("Allow"), "GET");
}

TEST_F(HttpAnswers, StaticFilesAreServedAndTraversalIsNot) {
  const auto css = client_->get("/static/css/tavrio.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(client_->get("/static/vendor/htmx.min.js").status, 200);
  // Steps out of the folder, plain and percent-encoded, a name with a leading dot and a file that
  // does not exist all get the same 404, so the answer does not tell them apart.
  for (const auto* path : {"/static/../main/main.cpp", "/static/%2e%2e/CMakeLists.txt", "/static/.hidden",
                           "/static/css/missing.css"}) {
    EXPECT_EQ(client_->get(path).status, 404) << path;
  }
}

TEST_F(HttpAnswers, DatabaseIsAtHeadWithThePragmasOnEveryConnection) {
  // Borrows a connection from the server's engine, because foreign_keys and busy_timeout belong to
  // a connection and a freshly opened one would not show what the engine sets. The WAL journal
  // mode, in contrast, is stored in the database file.
  auto lease = server_->app().engine().lease();
  auto& db = lease.database();
  EXPECT_EQ(db.execAndGet("PRAGMA foreign_keys").getInt(), 1);
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  // In milliseconds, so a connection waits up to a minute for a lock before it gives up.
  EXPECT_EQ(db.execAndGet("PRAGMA busy_timeout").getInt(), 60000);
  // The expected revision is read from the migrations folder, so a new migration needs no change
  // here.
  EXPECT_EQ(db.execAndGet("SELECT version_num FROM schema_revision").getString(),
            db::head_revision(db::migrations_folder()));
  for (const auto* folder : {"backups", "uploads", "logs"}) {
    EXPECT_TRUE(std::filesystem::is_directory(home_->data_dir() / folder)) << folder;
  }
  EXPECT_TRUE(std::filesystem::exists(home_->data_dir() / "tavrio.db"));
}

}  // namespace
}  // namespace tavrio
