// The page renderer (layout, fragments, the context step), form posts that show refusals, and audit rows.
#include "app/core/shell/route_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/errors.hpp"
#include "app/config.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

namespace fs = std::filesystem;

class PageRendering : public ::testing::Test {
 protected:
  // The folders are made first because an ofstream does not create them. The layout puts the page
  // in with triple braces, so markup that was already escaped in the page is not escaped again.
  void SetUp() override {
    folder_ = home_.home() / "templates";
    fs::create_directories(folder_ / "area");
    write("base.html", "<main data-branch=\"{{active_branch}}\">{{{content}}}</main>");
    write("area/page.html", "<h1>{{title}}</h1><p>{{note}}</p>{{> area/_line}}");
    write("area/_line.html", "<span>{{settings.APP_NAME}}</span>");
    renderer_ = std::make_unique<PageRenderer>(std::make_shared<TemplateEngine>(folder_));
  }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next line can render it.
  void write(const std::string& name, const std::string& text) const { std::ofstream(folder_ / name) << text; }

  testing::TempHome home_;
  fs::path folder_;
  std::unique_ptr<PageRenderer> renderer_;
  web::Request request_;
};

// No context step is added here, so active_branch is missing and its attribute stays empty. The
// note is escaped once, in the page, while the page's own tags pass through the layout as markup.
// The span comes from the partial, which reads the settings without the route passing them.
TEST_F(PageRendering, APageIsPlacedInTheLayoutAndEscaped) {
  const auto html = renderer_->render_text(request_, "area/page.html", {{"title", "Sales"}, {"note", "<b>&</b>"}});
  EXPECT_EQ(html, "<main data-branch=\"\"><h1>Sales</h1><p>&lt;b&gt;&amp;&lt;/b&gt;</p><span>Tavrio</span></main>");
}

// The layout is present in the folder, so a result of just the span shows that it was left out for
// this template.
TEST_F(PageRendering, AFragmentIsAnsweredWithoutTheLayout) {
  EXPECT_EQ(renderer_->render_text(request_, "area/_line.html", {}), "<span>Tavrio</span>");
}

TEST_F(PageRendering, TheContextStepWinsOverTheRoutesOwnKeys) {
  // The step returns the same key that the route passes below. The layout shows active_branch in
  // one place, so finding the step's value there means that the route's value was replaced.
  renderer_->add_context_step([](web::Request&) { return nlohmann::json{{"active_branch", "Head office"}}; });
  const auto html = renderer_->render_text(request_, "area/page.html", {{"active_branch", "route's own"}});
  EXPECT_NE(html.find("data-branch=\"Head office\""), std::string::npos) << html;
}

// The first render matters: it gives the renderer a chance to keep the old name, and the second
// one, on the same renderer, must still show the new one.
TEST_F(PageRendering, ASettingInstalledAnewShowsOnTheNextPage) {
  EXPECT_EQ(renderer_->render_text(request_, "area/_line.html", {}), "<span>Tavrio</span>");
  auto renamed = settings();
  renamed.APP_NAME = "Duka";
  install_settings(renamed);
  EXPECT_EQ(renderer_->render_text(request_, "area/_line.html", {}), "<span>Duka</span>");
}

TEST_F(PageRendering, SecretsNeverReachTemplates) {
  // The brackets make an empty value visible: each tag must render to nothing between its pair.
  write("area/secret.html", "[{{settings.SECRET_KEY}}][{{settings.GOOGLE_CLIENT_SECRET}}]");
  EXPECT_NE(renderer_->render_text(request_, "area/secret.html", {}).find("[][]"), std::string::npos);
}

// For Invoices, open adds "+" and the null missing lets the inverted section add "-", which gives
// "Invoices=3+-;". Quotes has open false and no missing key at all, so it gives "Quotes=0-;": a
// count of 0 is still printed. Buy has two empty lists and keeps only its name and the colon, and
// the empty none list brings out the word "empty".
TEST_F(PageRendering, NestedListsObjectsAndScalarsReachTheTemplateWhole) {
  write("area/nested.html",
        "{{#groups}}[{{name}}:{{#items}}{{label}}={{count}}{{#open}}+{{/open}}{{^missing}}-{{/missing}};"
        "{{/items}}{{#tags}}{{.}},{{/tags}}]{{/groups}}{{^none}}empty{{/none}}");
  const nlohmann::json context{
      {"groups",
       {{{"name", "Sell"},
         {"items", {{{"label", "Invoices"}, {"count", 3}, {"open", true}, {"missing", nullptr}},
                    {{"label", "Quotes"}, {"count", 0}, {"open", false}}}},
         {"tags", {"a", "b"}}},
        {{"name", "Buy"}, {"items", nlohmann::json::array()}, {"tags", nlohmann::json::array()}}}},
      {"none", nlohmann::json::array()}};
  EXPECT_EQ(renderer_->render_text(request_, "area/nested.html", context),
            "<main data-branch=\"\">[Sell:Invoices=3+-;Quotes=0-;a,b,][Buy:]empty</main>");
}

// A file that does not exist and a name that climbs out of the template folder end in the same
// exception type.
TEST_F(PageRendering, AMissingTemplateOrAnUnsafeNameIsRefused) {
  EXPECT_THROW((void)renderer_->render_text(request_, "area/missing.html", {}), TemplateError);
  EXPECT_THROW((void)renderer_->render_text(request_, "../etc/passwd", {}), TemplateError);
}

TEST(Months, RunJanuaryToDecember) {
  EXPECT_EQ(MONTHS.front(), (std::pair<int, std::string_view>{1, "January"}));
  EXPECT_EQ(MONTHS.back(), (std::pair<int, std::string_view>{12, "December"}));
}

// The members' order matters: they are destroyed in reverse, so the engine is gone before the
// temporary home is. The engine is made in SetUp, when home_ already exists and the settings can
// be read.
class MigratedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<db::Engine>(settings().database_url());
    db::run_migrations(*engine_, fs::path(TAVRIO_SOURCE_DIR) / "migrations");
  }

  testing::TempHome home_;
  std::unique_ptr<db::Engine> engine_;
};

class FormPost : public MigratedDatabase {
 protected:
  // A form post whose work writes a row and then fails as told; the redrawn form shows the sentence.
  web::Response post(const std::function<void()>& fail) {
    // The same request object serves every call, so a test that posts several times goes on with
    // one request and gives it the engine anew each time.
    request_.method = "POST";
    request_.attach_engine(engine_.get());
    return answer_form_post(
        request_,
        [&] {
          // The row is written before the failure so that there is something to roll back. The
          // redirect below is reached only when fail returns without throwing.
          request_.db().execute("INSERT INTO businesses (business_name, country) VALUES ('Kato', 'Uganda')");
          fail();
          return web::Response::redirect("/next");
        },
        [](const std::string& error) { return web::Response::text("the form again: " + error); });
  }

  web::Request request_;
};

TEST_F(FormPost, ARefusalRollsBackAndRedrawsTheFormWithItsSentence) {
  struct Case {
    std::string kind;
    std::function<void()> fail;
    int status;
  };
  // All four carry the same sentence, so one expected body serves them all and only the exception
  // type and the status vary. The third shows that a rule's own status, 409, is kept in place of
  // the usual 400.
  const std::vector<Case> cases = {
      {"value error", [] { throw ValueError("Business name is required."); }, 400},
      {"business rule", [] { throw BusinessRuleError("Business name is required."); }, 400},
      {"business rule with its own status", [] { throw BusinessRuleError("Business name is required.", 409); }, 409},
      {"ledger refusal", [] { throw accounting::PeriodClosed("Business name is required."); }, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto answer = post(c.fail);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, "the form again: Business name is required.");
    auto& db = request_.db();
    // The redraw may need the database, so after the rollback the session must be in a fresh write
    // transaction, as fits a POST. The count is read in it and would also show a row left behind
    // by an earlier case.
    EXPECT_EQ(db.transaction_mode(), db::TxMode::Write) << "the request goes on in a transaction of its kind";
    EXPECT_EQ(db.scalar_int64("SELECT count(*) FROM businesses"), 0) << "the work's row was rolled back";
  }
}

// Only the refusals of the test above become a redrawn form. A plain HttpError or a runtime error
// must leave answer_form_post as it came, with its type intact.
TEST_F(FormPost, OtherFailuresGoOnToTheFailureHandlers) {
  EXPECT_THROW((void)post([] { throw HttpError(404, "Not Found"); }), HttpError);
  EXPECT_THROW((void)post([] { throw std::runtime_error("disk full"); }), std::runtime_error);
}

class AuditRows : public MigratedDatabase {
 protected:
  // Counts in a session of its own, apart from the one that wrote the rows. The -1 stands for a
  // query without a value, so that case cannot pass for an empty table.
  [[nodiscard]] std::int64_t count_rows() const {
    db::Session s(*engine_);
    return s.scalar_int64("SELECT count(*) FROM audit_log").value_or(-1);
  }
};

TEST_F(AuditRows, ARolledBackChangeLeavesNoRowAndACommittedOneLeavesOnePerCall) {
  {
    // The block ends without a commit, so the session is destroyed with its transaction still open
    // and the audit row must go with it. The audit call therefore belongs in the same transaction
    // as the change it describes.
    db::Session s(*engine_);
    s.begin(db::TxMode::Write);
    _audit(s, "branches", 7, "update", nlohmann::json{{"branch_name", {"Old", "New"}}}, std::nullopt);
  }
  EXPECT_EQ(count_rows(), 0);
  {
    db::Session s(*engine_);
    s.begin(db::TxMode::Write);
    _audit(s, "branches", 7, "update", nlohmann::json{{"branch_name", {"Old", "New"}}}, std::nullopt);
    _audit(s, "enabled_modules", 0, "enable", nlohmann::json{{"key", {nullptr, "sales"}}}, std::nullopt);
    s.commit();
  }
  EXPECT_EQ(count_rows(), 2);
}

// Each field holds a pair, the old value and the new one. Both sides of the password become stars,
// while the e-mail pair is stored as given, so masking goes by field name.
TEST_F(AuditRows, APasswordChangeIsRecordedAsStars) {
  db::Session s(*engine_);
  s.begin(db::TxMode::Write);
  _audit(s, "users", 3, "update", nlohmann::json{{"password", {"hunter2", "s3cret!"}}, {"email", {"a@x", "b@x"}}},
         std::nullopt);
  // Read in the session that wrote the row, whose transaction is still open, so no commit is
  // needed. The table holds just this one row, so the query needs no condition.
  const auto changes = nlohmann::json::parse(*s.scalar_text("SELECT changes FROM audit_log"));
  EXPECT_EQ(changes.at("password"), nlohmann::json::array({"***", "***"}));
  EXPECT_EQ(changes.at("email"), nlohmann::json::array({"a@x", "b@x"}));
  EXPECT_FALSE(s.scalar_int64("SELECT branch_id FROM audit_log").has_value());
  // Nineteen characters is the length of a time such as "2026-03-01 10:00:00", whole seconds
  // without a fraction or a zone.
  EXPECT_EQ(s.scalar_text("SELECT created_at FROM audit_log")->size(), 19u);
}

}  // namespace
}  // namespace tavrio
