// The integrity checks' registry: the runs take the declared checks in slot order (the start-up run only the cheap
// ones), a check that fails to run is reported rather than stopping the run, and the registrar files only checks
// of known slots, each with the rebuild its slot names.

#include "app/core/maintenance/integrity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/core/modules/catalogue.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "main/modules.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::integrity {
namespace {

using ::testing::ElementsAre;

IntegrityCheck passing(const std::string& key) {
  return [key](db::Session&, std::int64_t) { return CheckResult{.key = key, .name = key}; };
}

std::vector<std::string> keys_of(const std::vector<CheckResult>& results) {
  std::vector<std::string> keys;
  for (const auto& result : results) keys.push_back(result.key);
  return keys;
}

class IntegrityRuns : public ::testing::Test {
 protected:
  testing::TempHome home_;
  db::Engine engine_{settings().database_url()};
  db::Session db_{engine_};
};

TEST_F(IntegrityRuns, TakeTheDeclaredChecksInSlotOrderAndTheStartUpRunOnlyTheCheapOnes) {
  // Declared out of order, and one slot left without a check.
  const DeclaredChecks checks{{"ledger_daily_balances", {passing("ledger_daily_balances"), {}}},
                              {"stock_valuation_vs_gl", {passing("stock_valuation_vs_gl"), {}}},
                              {"trial_balance", {passing("trial_balance"), {}}}};
  EXPECT_THAT(keys_of(run_checks(db_, 1, Run::Full, checks)),
              ElementsAre("trial_balance", "stock_valuation_vs_gl", "ledger_daily_balances"));
  EXPECT_THAT(keys_of(run_checks(db_, 1, Run::Startup, checks)), ElementsAre("trial_balance", "stock_valuation_vs_gl"));
}

TEST_F(IntegrityRuns, ACheckThatFailsToRunIsReportedUnderItsOperationNameAndTheRunGoesOn) {
  const DeclaredChecks checks{
      {"trial_balance",
       {[](db::Session& db, std::int64_t) -> CheckResult {
          (void)db.scalar_int64("SELECT count(*) FROM no_such_table");
          return {};
        },
        {}}},
      {"stock_valuation_vs_gl", {passing("stock_valuation_vs_gl"), {}}}};
  const auto results = run_checks(db_, 1, Run::Full, checks);
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].key, "check_trial_balance");
  EXPECT_EQ(results[0].name, "check_trial_balance");
  EXPECT_FALSE(results[0].passed);
  EXPECT_THAT(results[0].error.value_or(""),
              ::testing::StartsWith("check itself raised an exception: no such table: no_such_table"));
  EXPECT_TRUE(results[1].passed);
}

TEST(IntegrityRegistrar, FilesOnlyChecksOfKnownSlotsWithTheRebuildTheirSlotNames) {
  const IntegrityRebuild rebuild = [](db::Session&, std::int64_t) -> std::int64_t { return 0; };
  const std::vector<std::pair<std::string, std::function<void(modules::Registrar&)>>> slips{
      {"a key without a slot", [&](auto& r) { r.integrity_check("invoice_numbering", passing("x")); }},
      {"a slot's rebuild left out", [&](auto& r) { r.integrity_check("ledger_daily_balances", passing("x")); }},
      {"a rebuild the slot has no place for",
       [&](auto& r) { r.integrity_check("trial_balance", passing("x"), rebuild); }},
      {"one slot twice",
       [&](auto& r) { r.integrity_check("trial_balance", passing("x")).integrity_check("trial_balance", passing("x")); }},
  };
  for (const auto& [name, slip] : slips) {
    modules::ModuleCatalogue catalogue;
    modules::Registrar registrar("accounting", catalogue);
    EXPECT_THROW(slip(registrar), std::logic_error) << name;
  }

  // The real modules fill every slot, the roll-up with its rebuild.
  const auto& declared = module_catalogue().integrity_checks();
  for (const auto& slot : CHECK_SLOTS) {
    ASSERT_TRUE(declared.contains(slot.key)) << slot.key;
    EXPECT_EQ(static_cast<bool>(declared.at(std::string(slot.key)).rebuild), !slot.rebuild.empty()) << slot.key;
  }
}

}  // namespace
}  // namespace tavrio::integrity
