// The start page and the failure page of the desktop window.
#include "main/desktop_pages.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/test_app.hpp"

namespace tavrio::desktop {
namespace {

// Checks the two built-in pages by searching the generated HTML for exact fragments. Markup,
// escaping and styles are looked up in the raw HTML, while sentences a reader sees are looked up
// after visible_text has removed the tags and decoded the entities. The pages are plain strings,
// so no window or server is needed.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The page's text as a reader gets it: without tags, entities undone.
std::string visible_text(const std::string& html) {
  // Tags go first and entities second. The other way round, &lt;Shop&gt; would become <Shop> and
  // then be removed as if it were a tag.
  return testing::html_text(std::regex_replace(html, std::regex("<[^>]*>"), ""));
}

TEST(DesktopPages, StartPageShowsTheProductWhileTheWorkspaceIsPrepared) {
  const std::string html = start_page_html("Tavrio");
  const std::string text = visible_text(html);
  EXPECT_TRUE(contains(html, "<title>Starting Tavrio</title>"));
  EXPECT_TRUE(contains(html, R"(<div class="mark" aria-hidden="true">T</div>)"));
  EXPECT_TRUE(contains(html, R"(<div class="name">Tavrio</div>)"));
  EXPECT_TRUE(contains(text, "Preparing your workspace…"));
  EXPECT_TRUE(contains(html, R"(role="status" aria-live="polite")"));
  // Styles are matched as literal text, spacing included, so reformatting the page's CSS fails
  // here even if it looks the same.
  for (const char* look : {"background: #f3f5f8", "color: #17324d", "font: 15px system-ui", "width: 58px",
                           "height: 58px", "border-radius: 18px", "font-size: 26px", "color: #60758a", "width: 220px",
                           "height: 4px", "background: #dce4eb", "width: 45%", "background: #e5a72f",
                           "animation: slide 1s"}) {
    EXPECT_TRUE(contains(html, look)) << look;
  }
}

TEST(DesktopPages, StartPageEscapesTheProductNameAndTakesItsWholeFirstCharacter) {
  const std::string html = start_page_html("Über <Shop> & Co");
  EXPECT_TRUE(contains(html, "<title>Starting Über &lt;Shop&gt; &amp; Co</title>"));
  // Ü takes two bytes in UTF-8, so taking only the first byte of the name would put a broken
  // character in the mark.
  EXPECT_TRUE(contains(html, R"(aria-hidden="true">Ü</div>)"));
  EXPECT_FALSE(contains(html, "<Shop>"));
}

TEST(DesktopPages, FailurePageSaysWhatHappenedAndWhatToDo) {
  const std::string html = failure_page_html();
  const std::string text = visible_text(html);
  EXPECT_TRUE(contains(html, "<h1>Tavrio could not finish starting</h1>"));
  EXPECT_TRUE(contains(html, "<p>The local application server did not become ready within 30 seconds.</p>"));
  EXPECT_TRUE(contains(html, "use <code>Settings → Diagnostics</code> if"));
  // The code tags split this sentence in the raw HTML, so it can be matched whole only in the
  // visible text.
  EXPECT_TRUE(contains(text, "Close Tavrio, open it again, and use Settings → Diagnostics if this continues."));
  for (const char* look : {"max-width: 620px", "background: #ffffff", "background: #f3f5f8"}) {
    EXPECT_TRUE(contains(html, look)) << look;
  }
}

}  // namespace
}  // namespace tavrio::desktop
