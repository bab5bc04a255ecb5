/*
 * Lists the permissions of the sales module as one table, which register_module passes to the
 * registrar.
 */
#include "app/modules/sales/permissions.hpp"

namespace tavrio::sales {

// The first two fields make the code used elsewhere, as "sales" and "view" give "sales.view", so
// renaming one means changing its uses too.
const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"sales", "view", "View sales, invoices and receipts"},
    {"sales", "create", "Make sales and record payments"},
    {"sales", "override_price", "Override a line price or discount"},
    {"sales", "void", "Void an invoice or payment"},
    {"sales", "backdate", "Record a sale on an earlier date than today"},
    {"sales", "sell_below_margin", "Complete a sale priced below the category's minimum margin"},
    {"sales", "oversell", "Sell an item below zero recorded stock"},
    {"sales", "view_reports", "View sales reports and summaries"},
    {"sales", "close_day", "Count the till and close the day (posts any cash shortage or surplus)"},
};

}  // namespace tavrio::sales
