// Every form for a new record starts empty: a field the form's view model lacks would show the page's value of that
// name (the business's, the branch's or the signed-in person's), so the forms the rail reaches are rendered on a
// shop whose names appear nowhere else, and no input may hold one of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/base/text.hpp"
#include "app/core/modules/navigation.hpp"
#include "app/core/modules/registry.hpp"
#include "app/core/modules/service.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

// Names that only the business, its branches and its owner carry.
const std::vector<std::string> kDistinctiveNames = {"Zebrawood", "Quillfield", "Marrowdale", "Xanthe", "Vorlova"};

class NewForms : public testing::ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    (void)insert("UPDATE businesses SET business_name = 'Zebrawood Traders' WHERE id = ?", business_id_);
    (void)insert("UPDATE branches SET branch_name = 'Quillfield Head Office' WHERE id = ?", head_office_id_);
    (void)insert("UPDATE branches SET branch_name = 'Marrowdale Branch' WHERE id = ?", second_branch_id_);
    (void)insert("UPDATE users SET first_name = 'Xanthe', last_name = 'Vorlova' WHERE id = ?", owner_id_);
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    const auto owner = *load_user(s, owner_id_);
    for (const auto& module : modules::REGISTRY()) {
      if (!module.always_enabled()) (void)modules::enable(s, module.key, owner);
    }
    s.commit();
  }
};

bool is_new_form(const std::string& url) { return url.size() > 4 && url.ends_with("/new"); }

// The rail's destinations, and among them those that open a form for a new record.
std::vector<std::string> rail_urls() {
  std::vector<std::string> urls;
  for (const auto& [name, group] : modules::NAV_STRUCTURE) {
    for (const auto& section : group.sections) {
      for (const auto& destination : section.destinations) urls.push_back(destination.url);
    }
  }
  return urls;
}

// The "…/new" links of a page.
std::set<std::string> new_form_links(const std::string& html) {
  static const std::regex link(R"re(href="(/[^"?#]*/new)")re");
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

// The values of a page's inputs and the contents of its text areas.
std::vector<std::string> input_values(const std::string& html) {
  static const std::regex input(R"re(<input\b[^>]*\bvalue="([^"]*)")re");
  static const std::regex textarea(R"re(<textarea\b[^>]*>([^<]*)</textarea>)re");
  std::vector<std::string> values;
  for (const auto* pattern : {&input, &textarea}) {
    for (auto it = std::sregex_iterator(html.begin(), html.end(), *pattern); it != std::sregex_iterator(); ++it) {
      values.push_back((*it)[1].str());
    }
  }
  return values;
}

TEST_F(NewForms, NoFormForANewRecordShowsTheBusinessTheBranchOrThePersonInAnInput) {
  std::set<std::string> forms;
  for (const auto& url : rail_urls()) {
    if (is_new_form(url)) {
      forms.insert(url);
      continue;
    }
    const auto page = owner_client().get(url);
    if (page.status == 200) forms.merge(new_form_links(page.body));
  }
  ASSERT_GE(forms.size(), 10U) << "the rail and its lists reach the forms for new records";
  EXPECT_TRUE(forms.contains("/crm/suppliers/new"));
  EXPECT_THAT(owner_client().get("/crm/suppliers/new").body, ::testing::HasSubstr("Zebrawood Traders"))
      << "the frame around the form still names the business";

  for (const auto& form : forms) {
    const auto page = owner_client().get(form);
    if (page.status == 404) continue;  // a destination of a module whose screens are not built
    ASSERT_EQ(page.status, 200) << form;
    for (const auto& value : input_values(page.body)) {
      for (const auto& name : kDistinctiveNames) {
        EXPECT_EQ(value.find(name), std::string::npos) << form << " shows \"" << value << "\" in an input";
      }
    }
  }
}

}  // namespace
}  // namespace tavrio
