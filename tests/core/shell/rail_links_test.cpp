// The menus never lead into a blank page: with every module switched on, each link of the signed-in frame answers,
// and a module whose screens are not there yet offers no link at all, not even to its reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include "app/core/modules/answered_pages.hpp"
#include "app/core/modules/navigation.hpp"
#include "app/core/modules/registry.hpp"
#include "app/core/modules/service.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

// Switches on each module that can be switched, so the frame offers as many links as it ever will
// to the owner. The tests then collect the links of served pages, open them one by one and compare
// them with what the navigation table promises.
class RailLinks : public testing::ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    const auto owner = *load_user(s, owner_id_);
    for (const auto& module : modules::REGISTRY()) {
      // Modules that are always on have nothing to enable and are passed over.
      if (!module.always_enabled()) (void)modules::enable(s, module.key, owner);
    }
    // Without the commit the server's own sessions would still see the modules switched off.
    s.commit();
  }
};

// The addresses of a page's links into the application, without their query.
std::set<std::string> page_links(const std::string& html) {
  // The match stops at a quote, "?" or "#", so href="/quotations?status_filter=x" gives
  // "/quotations". Links that do not begin with a slash are left out.
  static const std::regex link(R"re(href="(/[^"?#]*))re");
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

TEST_F(RailLinks, EveryLinkOfTheOwnersFrameAnswers) {
  const auto links = page_links(owner_client().get("/dashboard").body);
  // A floor on the number of links, since an almost empty page would let the loop below pass
  // without checking much.
  ASSERT_GE(links.size(), 40U) << "the rail, the settings and the system pages are all on the dashboard";
  EXPECT_TRUE(links.contains("/purchasing/payments"));
  EXPECT_TRUE(links.contains("/core/users"));
  for (const auto& link : links) {
    const auto page = owner_client().get(link);
    // A redirect counts as an answer, because some pages lead on to another one.
    EXPECT_TRUE(page.status == 200 || page.status == 303 || page.status == 302) << link << " answers " << page.status;
  }
}

// Goes one step further than the test above: it gathers the links of each page the dashboard links
// to, and the set removes repeats before they are opened.
TEST_F(RailLinks, EveryLinkOfThePagesTheRailReachesAnswers) {
  std::set<std::string> next;
  for (const auto& page : page_links(owner_client().get("/dashboard").body)) {
    if (!page.starts_with("/static/")) next.merge(page_links(owner_client().get(page).body));
  }
  for (const auto& link : next) {
    // Static files are not pages, and opening "/logout" would sign the owner out.
    if (link.starts_with("/static/") || link == "/logout") continue;
    const auto page = owner_client().get(link);
    EXPECT_TRUE(page.status == 200 || page.status == 303 || page.status == 302) << link << " answers " << page.status;
  }
}

TEST_F(RailLinks, TheRailOffersADestinationExactlyWhenARouteAnswersIt) {
  EXPECT_TRUE(modules::page_answers("/purchasing/payments"));
  EXPECT_TRUE(modules::page_answers("/quotations?status_filter=awaiting_approval")) << "the query is not the page";
  EXPECT_TRUE(modules::page_answers("/crm/customers/12")) << "a pattern's parameter";
  EXPECT_FALSE(modules::page_answers("/nowhere/at/all"));
  EXPECT_TRUE(modules::page_answers("/reports/debtors_aging"));
  EXPECT_FALSE(modules::page_answers("/reports/no_such_report")) << "a report's page answers for a registered report";
  EXPECT_TRUE(modules::module_has_pages("purchasing"));

  const auto links = page_links(owner_client().get("/dashboard").body);
  for (const auto& [name, group] : modules::NAV_STRUCTURE) {
    for (const auto& section : group.sections) {
      for (const auto& destination : section.destinations) {
        // Cut at the query to match what page_links returns; without a "?" the whole address is
        // kept.
        const auto path = destination.url.substr(0, destination.url.find('?'));
        const bool answered = modules::page_answers(path) &&
                              std::ranges::all_of(destination.modules, modules::module_has_pages);
        // Compared both ways: a link without an answering page fails, and so does an answering
        // page without its link. One module without pages is enough to expect no link.
        EXPECT_EQ(links.contains(path), answered) << destination.url;
      }
    }
  }
}

}  // namespace
}  // namespace tavrio
