// Error answers without a server: who gets JSON, and the last-resort page.
#include "app/core/shell/error_handlers.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

// Calls the error-answer functions directly with hand-built requests and checks the status, the
// wording and what is held back from the reader. The choice between JSON and a page rests on the
// request's headers alone. The later tests pass a template engine in, pointed either at the real
// templates or at a folder with none, to cover both the normal pages and the fallback.
TEST(ErrorAnswers, WhoWantsJson) {
  struct Case {
    std::map<std::string, std::string> headers;
    bool json;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{{"Accept", "*/*"}}, false},
      {{{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}}, false},
      {{{"Accept", "application/json"}}, true},
      {{{"Accept", "text/html, application/json"}}, true},
      {{{"X-Requested-With", "XMLHttpRequest"}}, true},
      {{{"Accept", "text/plain"}}, true},
  };
  for (const auto& c : cases) {
    web::Request request;
    for (const auto& [name, value] : c.headers) request.headers.emplace(name, value);
    EXPECT_EQ(wants_json(request), c.json) << (c.headers.empty() ? "no headers" : c.headers.begin()->second);
  }
}

TEST(ErrorAnswers, MessagesAndTemplatesByStatus) {
  EXPECT_EQ(message_for_status(403), "You don't have access to this.");
  EXPECT_EQ(message_for_status(404), "That page doesn't exist.");
  // Statuses without an entry of their own fall back: 401 gets the general sentence, and 422 below
  // gets the 500 template.
  EXPECT_EQ(message_for_status(401), "Something went wrong.");
  EXPECT_EQ(template_for_status(403), "errors/403.html");
  EXPECT_EQ(template_for_status(422), "errors/500.html");
  // The reference differs from call to call, so the shape is checked over twenty of them: six
  // characters, each a lowercase hex digit.
  for (int i = 0; i < 20; ++i) {
    const auto reference = new_reference();
    EXPECT_EQ(reference.size(), 6u);
    EXPECT_EQ(reference.find_first_not_of("0123456789abcdef"), std::string::npos) << reference;
  }
}

TEST(ErrorAnswers, AMissingErrorTemplateGivesTheLastResortPageWithTheSameStatus) {
  const testing::TempHome home;
  // Nothing creates this folder under the temporary home, so no error template can be loaded from
  // it.
  const TemplateEngine no_templates(home.home() / "nothing-here");
  web::Request request;
  request.method = "GET";
  request.path = "/x";
  const auto answer = http_exception_handler(no_templates, request, HttpError(403, "Missing permission: sales.view"));
  EXPECT_EQ(answer.status, 403);
  EXPECT_NE(answer.body.find("<title>Something went wrong — Tavrio</title>"), std::string::npos);
  EXPECT_NE(answer.body.find("Reference: "), std::string::npos);
  EXPECT_NE(answer.body.find("href=\"/\""), std::string::npos);
  // The exception's text names the permission that was missing; the page must not pass it on.
  EXPECT_EQ(answer.body.find("sales.view"), std::string::npos);
}

TEST(ErrorAnswers, TheRealErrorPagesRenderWithoutTheLayout) {
  const TemplateEngine pages(std::filesystem::path(TAVRIO_SOURCE_DIR) / "app" / "templates");
  web::Request request;
  request.method = "GET";
  request.path = "/x";
  // The reference is passed in here, so the page can be searched for the exact value.
  for (const int status : {403, 404, 500}) {
    const auto answer = error_answer(pages, request, status, message_for_status(status), "abc123");
    EXPECT_EQ(answer.status, status);
    EXPECT_NE(testing::html_text(answer.body).find(message_for_status(status)), std::string::npos) << status;
    EXPECT_NE(answer.body.find("Reference: abc123"), std::string::npos) << status;
    EXPECT_EQ(answer.body.find("class=\"rail\""), std::string::npos) << "no navigation on error pages";
  }
}

TEST(ErrorAnswers, AModulesRefusalNoScreenAnsweredIsShownAs400WithItsSentence) {
  const TemplateEngine pages(std::filesystem::path(TAVRIO_SOURCE_DIR) / "app" / "templates");
  web::Request request;
  request.method = "POST";
  request.path = "/x";
  const std::string sentence = "The period from 1 Jan 2026 to 31 Jan 2026 is closed.";
  // The handler takes an exception pointer, so nothing has to be thrown. The exception's type
  // decides the answer: a ModuleRefusal becomes a 400 that shows its sentence, and the
  // runtime_error below becomes a 500 whose text, "disk full", stays off the page.
  const auto refused = unhandled_exception_handler(pages, request, std::make_exception_ptr(ModuleRefusal(sentence)));
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(testing::html_text(refused.body).find(sentence), std::string::npos) << refused.body;

  const auto failed =
      unhandled_exception_handler(pages, request, std::make_exception_ptr(std::runtime_error("disk full")));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body.find("disk full"), std::string::npos);
}

}  // namespace
}  // namespace tavrio
