// The modules screen through the running server: switching a module on with everything it needs, refusing to switch
// off what another module needs, the presets, the one audit row per switch, and a page that shows nothing of its
// query but the registry's own modules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/modules/service.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using nlohmann::json;
using testing::HttpResult;
using testing::TestClient;

// The modules screen answers a switch with a redirect whose query tells the next page what to say.
// The helpers follow that path: post sends the form, location_of hands back the redirect's address
// for a test to compare or open, and the remaining ones read the switched-on modules and the audit
// rows straight from the database, so that what the page says can be checked against what was
// stored.
class ModulesScreen : public testing::ShopFixture {
 protected:
  // Copies the token from the owner's cookie into the form, where the server expects to find the
  // same value. The status is left to the caller, so this is the one to use when a refusal is
  // expected.
  HttpResult post(const std::string& path, const std::map<std::string, std::string>& fields = {}) {
    auto with_token = fields;
    with_token[CSRF_FORM_FIELD] = owner_client().cookie(CSRF_COOKIE_NAME).value_or("");
    return owner_client().post_form(path, with_token);
  }
  // For switches that must end in a redirect. The check is an EXPECT because an ASSERT cannot be
  // used in a function that returns a value; after a wrong status the test goes on with whatever
  // the header holds.
  std::string location_of(const std::string& path, const std::map<std::string, std::string>& fields = {}) {
    const auto answer = post(path, fields);
    EXPECT_EQ(answer.status, 303) << path;
    return answer.header("Location");
  }
  // Opens a session of its own for each read, so it sees what the server's requests have
  // committed.
  modules::KeySet enabled() {
    db::Session s(engine());
    return modules::enabled_keys(s, business_id_);
  }
  std::int64_t switch_audits() {
    db::Session s(engine());
    return s.scalar_int64("SELECT count(*) FROM audit_log WHERE table_name = 'enabled_modules'").value_or(-1);
  }
  // The highest id is the latest switch. At least one such row must exist, since the result is
  // dereferenced.
  json last_switch_audit() {
    db::Session s(engine());
    return json::parse(*s.scalar_text("SELECT changes FROM audit_log WHERE table_name = 'enabled_modules' "
                                      "ORDER BY id DESC LIMIT 1"));
  }
};

TEST_F(ModulesScreen, EnablingPayrollWithHrOffSwitchesOnAndNamesTheWholeClosureWithOneAuditRow) {
  const auto location = location_of("/core/modules/payroll/enable");
  // Payroll needs HR and accounting, and core is named with them. The keys come in alphabetical
  // order, not in the order they were switched on.
  EXPECT_EQ(location, "/core/modules?enabled=accounting,core,hr,payroll");
  EXPECT_TRUE(enabled().contains("hr"));
  EXPECT_EQ(switch_audits(), 1);
  // The change is a pair of before and after: null, then the whole closure in one row and not a
  // row for each module.
  EXPECT_EQ(last_switch_audit(), json({{"enabled", {nullptr, {"accounting", "core", "hr", "payroll"}}}}));

  // Already on: the same answer, and the switch is recorded once more.
  EXPECT_EQ(location_of("/core/modules/payroll/enable"), location);
  EXPECT_EQ(switch_audits(), 2);

  const auto page = owner_client().get(location).body;
  for (const auto* name : {"Accounting", "HR", "Payroll"}) {
    EXPECT_THAT(page, ::testing::HasSubstr(std::string(R"(<span class="badge badge-success">)") + name + "</span>"));
  }
  EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr(R"(<span class="badge badge-success">Settings</span>)")))
      << "core is left out of the switched-on list";
}

TEST_F(ModulesScreen, DisablingInventoryWhileModulesNeedItNamesThemAndChangesNothing) {
  (void)location_of("/core/modules/sales/enable");
  (void)location_of("/core/modules/purchasing/enable");
  const auto before = enabled();
  const auto audits = switch_audits();
  const auto location = location_of("/core/modules/inventory/disable");
  // The client reads the address decoded.
  EXPECT_EQ(location, "/core/modules?blocked_by=purchasing,sales&blocked_key=inventory");
  EXPECT_EQ(enabled(), before);
  EXPECT_EQ(switch_audits(), audits);

  const auto banner = testing::html_text(owner_client().get(location).body);
  EXPECT_THAT(banner, ::testing::HasSubstr("Inventory stays on: these modules need it."));
  EXPECT_THAT(banner, ::testing::HasSubstr(R"(<span class="badge">Purchasing</span> <span class="badge">Sales</span>)"));

  // Switched off in the order the blockers allow, each switch is one audit row.
  EXPECT_EQ(location_of("/core/modules/purchasing/disable"), "/core/modules");
  EXPECT_EQ(location_of("/core/modules/sales/disable"), "/core/modules");
  EXPECT_EQ(location_of("/core/modules/inventory/disable"), "/core/modules");
  EXPECT_FALSE(enabled().contains("inventory"));
  EXPECT_EQ(switch_audits(), audits + 3);
  // The mirror of the enabling row: the key stands before and null after.
  EXPECT_EQ(last_switch_audit(), json({{"disabled", {"inventory", nullptr}}}));
}

TEST_F(ModulesScreen, SwitchesTheRegistryRefusesComeBackWithNothingSaidOrChanged) {
  const auto before = enabled();
  // Unknown keys, modules that cannot be switched off and an unknown preset all take the same way
  // out: a redirect without a query, so the next page has no message to show.
  for (const auto& [path, fields] : std::vector<std::pair<std::string, std::map<std::string, std::string>>>{
           {"/core/modules/no-such-module/enable", {}},
           {"/core/modules/no-such-module/disable", {}},
           {"/core/modules/core/disable", {}},
           {"/core/modules/documents/disable", {}},
           {"/core/modules/apply-preset", {{"category", "no-such-category"}}},
       }) {
    EXPECT_EQ(location_of(path, fields), "/core/modules") << path;
  }
  EXPECT_EQ(enabled(), before);
  EXPECT_EQ(switch_audits(), 0);
  // A missing category fails as bad input, unlike an unknown one, which is only ignored above.
  EXPECT_EQ(post("/core/modules/apply-preset").status, 422) << "the category is required";
}

TEST_F(ModulesScreen, APresetSwitchesOnItsClosureAndNamesOnlyWhatWasNew) {
  (void)location_of("/core/modules/crm/enable");
  const auto audits = switch_audits();
  // CRM was switched on beforehand, and neither it nor core is in the list. The registry's closure
  // decides what goes on, the list tells only what changed.
  EXPECT_EQ(location_of("/core/modules/apply-preset", {{"category", "retail"}}),
            "/core/modules?preset=retail&enabled=accounting,inventory,purchasing,reports,sales");
  EXPECT_EQ(switch_audits(), audits + 1);
  EXPECT_EQ(last_switch_audit(),
            json({{"preset_applied", {"retail", {"accounting", "inventory", "purchasing", "reports", "sales"}}}}));
  // With nothing new to name, the enabled part is left out of the address altogether, and the page
  // words its message accordingly.
  EXPECT_EQ(location_of("/core/modules/apply-preset", {{"category", "retail"}}), "/core/modules?preset=retail");
  EXPECT_THAT(testing::html_text(owner_client().get("/core/modules?preset=retail").body),
              ::testing::HasSubstr("The preset “Retail & Trade” is applied. Everything it needs was on already."));
}

TEST_F(ModulesScreen, ThePageShowsOfItsQueryOnlyTheModulesAndPresetsTheRegistryKnows) {
  // Mixes real and invented keys in one query. Payroll gets its badge from the address alone, as
  // this test switches nothing on; the invented keys must vanish without taking the valid one with
  // them.
  const auto whole_page = owner_client()
                              .get("/core/modules?enabled=payroll,made-up-key,core&blocked_by=made-up-key"
                                   "&blocked_key=made-up-key&preset=made-up-preset")
                              .body;
  const auto page = whole_page.substr(whole_page.find("<main"));  // the frame's branch switch returns to the address
  EXPECT_THAT(page, ::testing::HasSubstr(R"(<span class="badge badge-success">Payroll</span>)"));
  EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr("made-up")));
  // Without a known module to block there is no banner at all, not a banner with an empty name.
  EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr("these modules need it")));
  EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr("is applied")));
}

TEST_F(ModulesScreen, EachModuleShowsWhatItNeedsInDeclaredOrderAndWhatNeedsItInPageOrder) {
  const auto page = owner_client().get("/core/modules").body;
  // HR before Accounting is not alphabetical, so this would fail if the needs were sorted. The
  // spans are matched as one string, which also rules out another module between them.
  EXPECT_THAT(page, ::testing::HasSubstr(
                        R"(Needs <span class="module-name">HR</span><span class="module-name">Accounting</span>)"));
  // Those that name accounting, by rail group (People, Sales, Stock, Work) and then name.
  EXPECT_THAT(page, ::testing::HasSubstr(R"(Needed by <span class="module-name">Payroll</span>)"
                                         R"(<span class="module-name">Sales</span>)"
                                         R"(<span class="module-name">Purchasing</span>)"
                                         R"(<span class="module-name">Assets</span>)"
                                         R"(<span class="module-name">Manufacturing</span>)"));
}

}  // namespace
}  // namespace tavrio
