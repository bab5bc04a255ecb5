// The registrar's catalogue of notification generators (only the fixed names, each supplied once), its one ledger
// poster, and the routes one module serves under another module's router.
#include "app/core/modules/catalogue.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/web/router.hpp"
#include "main/modules.hpp"

namespace tavrio {
namespace {

// A Registrar writes into the ModuleCatalogue it was built with, so two registrars over one
// catalogue see each other's entries and a name taken by one module is refused to the next. Each
// refusal is a std::logic_error at registration. The refusals are tried on local catalogues, while
// module_catalogue() is read to check what the assembled program holds.
TEST(RegistrarGenerators, OnlyAFixedNameAndOnlyOnce) {
  modules::ModuleCatalogue catalogue;
  const notifications::Generator nothing = [](db::Session&, std::int64_t, std::chrono::year_month_day) { return 0; };
  modules::Registrar payroll("payroll", catalogue);
  EXPECT_THROW(payroll.notification_generator("payroll_deadline", nothing), std::logic_error) << "misspelled";
  payroll.notification_generator("payroll_deadlines", nothing);
  modules::Registrar inventory("inventory", catalogue);
  EXPECT_THROW(inventory.notification_generator("payroll_deadlines", nothing), std::logic_error) << "twice";
  inventory.notification_generator("low_stock", nothing);
  // The two are payroll_deadlines and low_stock; the refused calls added no entry.
  EXPECT_EQ(catalogue.notification_generators().size(), 2U);
}

TEST(RegistrarGenerators, TheAssemblyRegistersTheGeneratorsThatHaveTheirTables) {
  std::vector<std::string> names;
  for (const auto& [name, generator] : module_catalogue().notification_generators()) names.push_back(name);
  // The comparison is exact, order included, so adding or dropping a generator in the assembly
  // means changing this list.
  EXPECT_EQ(names, (std::vector<std::string>{"asset_expiries", "document_expiries", "failed_integrations", "low_stock",
                                              "overdue_invoices", "payroll_deadlines", "pending_approvals",
                                              "unusual_variance"}));
}

TEST(RegistrarLedgerPoster, OneModuleSuppliesItAndTheAssemblyHasIt) {
  modules::ModuleCatalogue catalogue;
  const ledger_port::RolePoster nothing = [](db::Session&, const ledger_port::RolePosting&) {
    return std::optional<std::int64_t>();
  };
  modules::Registrar accounting("accounting", catalogue);
  // The refused empty poster does not take up the single place, since the real one is accepted
  // right after.
  EXPECT_THROW(accounting.role_poster({}), std::logic_error) << "empty";
  accounting.role_poster(nothing);
  modules::Registrar inventory("inventory", catalogue);
  EXPECT_THROW(inventory.role_poster(nothing), std::logic_error) << "twice";
  EXPECT_TRUE(module_catalogue().role_poster());
}

TEST(RegistrarGuestRoutes, OnlyUnderAnotherModulesFilledSlotAndAheadOfItsOwnRoutes) {
  modules::ModuleCatalogue catalogue;
  modules::Registrar sales("sales", catalogue);
  EXPECT_THROW(sales.routes_under("sales", web::Router{}), std::logic_error) << "its own slot";
  EXPECT_THROW(sales.routes_under("no_such_slot", web::Router{}), std::logic_error);
  EXPECT_THROW(sales.routes_under("core", web::Router{}), std::logic_error) << "a core router";

  // Sales is the only module in this list, so no router exists for its guest routes to join.
  EXPECT_THROW(
      (void)modules::collect_modules({{"sales", [](modules::Registrar& r) { r.routes_under("reports", web::Router{}); }}}),
      std::logic_error)
      << "nobody fills the reports slot";

  const auto routes = module_catalogue().routers().at("reports").routes();
  ASSERT_FALSE(routes.empty());
  // In the other order the path would also fit {key}, with daily-summary taken as the key.
  EXPECT_EQ(routes.front().pattern, "/reports/daily-summary") << "matched before /reports/{key}";
}

}  // namespace
}  // namespace tavrio
