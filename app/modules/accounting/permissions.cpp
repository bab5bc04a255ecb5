/*
 * Lists the permissions of the accounting package, each as a module, an action and a description;
 * the period screens ask for one by joining the first two with a dot, as in
 * accounting.close_period.
 */
#include "app/modules/accounting/permissions.hpp"

namespace tavrio::accounting {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"accounting", "view", "View the chart of accounts, journal, and reports"},
    {"accounting", "post_manual", "Post manual journal entries (adjustments)"},
    {"accounting", "close_period", "Close or lock a fiscal period"},
    {"accounting", "manage_chart_of_accounts", "Create and edit chart of accounts"},
    {"accounting", "reconcile_bank", "Reconcile bank transactions"},
    {"accounting", "record_expenses", "Record business expenses"},
    {"accounting", "record_drawings", "Record money the owner takes out of the till"},
};

}  // namespace tavrio::accounting
