// The registrar's catalogue of reports: each module declares only its own, each key once across the application.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/modules/catalogue.hpp"
#include "main/modules.hpp"

namespace tavrio {
namespace {

// Builds a report that is complete in the registrar's eyes, so each test can spoil just the one
// part it is about. The function gives an empty result; these tests only declare reports and don't
// run them.
ReportSpec report_of(std::string module, std::string key) {
  return {.key = std::move(key),
          .name = "A report",
          .module = std::move(module),
          .description = "",
          .required_permission = std::nullopt,
          .run = [](db::Session&, std::int64_t, const ReportParameters&) { return ReportResult(); }};
}

TEST(RegistrarReports, AModuleDeclaresOnlyItsOwnReportsAndEachKeyOnce) {
  // Both registrars below write into this one catalogue, which is how a key taken by one module
  // can be refused to another.
  modules::ModuleCatalogue catalogue;
  modules::Registrar accounting("accounting", catalogue);
  // The registrar was made for accounting, and the report names assets as its module; the mismatch
  // alone is enough for the refusal.
  EXPECT_THROW(accounting.reports({report_of("assets", "asset_register")}), std::logic_error) << "another module's";
  auto without_function = report_of("accounting", "ledger");
  // Only the function is taken away; module and key are right, so the refusal below can come from
  // nothing else.
  without_function.run = nullptr;
  EXPECT_THROW(accounting.reports({without_function}), std::logic_error);
  // The same key was refused just above for want of a function. It must be accepted now, so a
  // refused report doesn't use up its key.
  accounting.reports({report_of("accounting", "ledger")});
  modules::Registrar assets("assets", catalogue);
  // Here the module matches its registrar, so the only ground for refusal is the key, which
  // accounting holds already.
  EXPECT_THROW(assets.reports({report_of("assets", "ledger")}), std::logic_error) << "a key declared already";
  // Three calls were refused and one accepted, so a single report shows that the refused ones left
  // nothing behind.
  ASSERT_EQ(catalogue.reports().size(), 1U);
  EXPECT_EQ(catalogue.reports().front().key, "ledger");
}

TEST(RegistrarReports, TheAssemblyHoldsTheModulesReportsInTheirOrder) {
  std::vector<std::string> keys;
  // Reads the application's real catalogue, put together from all its modules, and not one built
  // for the test.
  for (const auto& report : module_catalogue().reports()) keys.push_back(report.key);
  // The whole list is compared in order, with the reports of a module standing together. Adding,
  // removing or moving a report, or changing the order of the modules, means changing this list
  // too.
  EXPECT_EQ(keys, (std::vector<std::string>{"asset_register", "depreciation_schedule", "assets_by_location",
                                            "assets_by_employee", "maintenance_due", "maintenance_cost_history",
                                            "disposal_summary", "insurance_and_warranty_expiries",
                                            "stock_valuation", "low_stock", "dead_stock", "stock_ageing",
                                            "stock_movement_history", "stock_adjustment_log", "expiring_stock", "stock_transfer_log",
                                            "negative_stock_exceptions", "production_summary", "bom_cost_analysis",
                                            "material_consumption_variance", "production_cost_per_unit",
                                            "yield_analysis", "work_centre_utilisation",
                                            "customer_statement", "debtors_aging", "creditors_aging",
                                            "customer_purchase_history", "dormant_customers",
                                            "credit_limit_exceptions", "employee_register", "attendance_summary",
                                            "leave_balances", "contract_expiries", "headcount_by_department",
                                            "turnover", "daily_sales_summary", "sales_by_product",
                                            "sales_by_category", "sales_by_user", "sales_by_payment_method",
                                            "sales_by_branch", "profit_margin_by_product",
                                            "hourly_sales_distribution", "voided_sales", "returns_summary",
                                            "price_override_log", "purchases_by_supplier",
                                            "purchase_price_variance", "supplier_performance", "outstanding_pos",
                                            "goods_received_log", "three_way_match_exceptions", "trial_balance",
                                            "profit_and_loss",
                                            "balance_sheet", "cash_flow_statement",
                                            "general_ledger", "account_statement", "vat_return_summary",
                                            "expense_breakdown", "prior_period_adjustments"}));
}

}  // namespace
}  // namespace tavrio
