/*
 * Turns fixed tables of task and record links into the navigation rail one user may see. The group
 * functions spell out the tables and NAV_STRUCTURE holds them, in rail order, for the life of the
 * program. build_nav gathers the enabled modules and the role's granted codes, build_rail filters
 * the tables against both sets and copies what survives into a Rail, and rail_to_json reshapes
 * that for the templates. The tables are constant and the filter works only on what it is handed,
 * so a change of role or modules shows up as soon as the rail is built again.
 */
#include "app/core/modules/navigation.hpp"

#include <algorithm>

#include "app/core/access/permissions.hpp"
#include "app/core/modules/answered_pages.hpp"
#include "app/core/modules/service.hpp"

namespace tavrio::modules {

namespace {

using Keys = std::vector<std::string>;

// Builds one table row by position, so the order in the braces must follow the fields of
// NavDestination. `modules` needs at least one entry, the destination's own module first, because
// item_of takes the front as the item's key. `permissions` may be empty, which leaves the modules
// and the page checks to decide. A row is not dangerous unless it is wrapped in danger().
NavDestination destination(std::string label, std::string url, Keys modules, Keys permissions, std::string icon,
                           std::optional<std::string> watch_key = std::nullopt) {
  return {std::move(label), std::move(url),       std::move(modules), std::move(permissions),
          std::move(icon),  std::move(watch_key), false};
}

// Takes the row by value, sets the flag on that copy and hands it back, so it can wrap a
// destination() call inside a table.
NavDestination danger(NavDestination target) {
  target.danger = true;
  return target;
}

// Overdue accounts shows how modules and codes differ: it needs both crm and reports enabled, yet
// only the code reports.view, so a user without crm.view can still see it. Its key is crm, the
// first module listed, though its page lies under /reports. The approval row carries a query
// string, and the whole URL, query included, is what page_answers receives.
NavGroup sales_group() {
  return {"Sell",
          "Customers, quotes and the till",
          {
              {"Do",
               {
                   destination("New sale", "/sales", {"sales"}, {"sales.create", "sales.view"}, "ph-plus"),
                   destination("Resume held sale", "/sales/held-sales", {"sales"}, {"sales.create", "sales.view"},
                               "ph-clock-counter-clockwise"),
                   destination("Record a return", "/sales/returns", {"sales"}, {"sales.create", "sales.view"},
                               "ph-arrow-u-up-left"),
                   destination("Close the day (count the till)", "/sales/end-of-day", {"sales"},
                               {"sales.close_day", "sales.view"}, "ph-cash-register"),
                   destination("New quotation", "/quotations/new", {"quotations"}, {"quotations.create"},
                               "ph-file-text"),
                   destination("Add a customer", "/crm/customers/new", {"crm"}, {"crm.create", "crm.view"},
                               "ph-users"),
               }},
              {"Find",
               {
                   destination("Invoices", "/sales/invoices", {"sales"}, {"sales.view"}, "ph-file-text"),
                   destination("Customers", "/crm/customers", {"crm"}, {"crm.view"}, "ph-user-circle"),
                   destination("Quotations", "/quotations", {"quotations"}, {"quotations.view"}, "ph-receipt"),
                   destination("Leads", "/quotations/leads", {"quotations"}, {"quotations.view"}, "ph-sparkle"),
               }},
              {"Needs attention",
               {
                   destination("Quotations awaiting approval", "/quotations?status_filter=awaiting_approval",
                               {"quotations"}, {"quotations.view"}, "ph-warning", "quotations_awaiting_approval"),
                   danger(destination("Overdue accounts", "/reports/debtors_aging", {"crm", "reports"},
                                      {"reports.view"}, "ph-wallet", "overdue_accounts")),
               }},
          }};
}

// A row's group does not decide its module. Suppliers belongs to crm, so a business with
// purchasing on and crm off keeps Receive goods but loses Suppliers. Codes add up in the same way:
// Purchase orders to approve needs purchasing.approve and purchasing.create, and a role with just
// one of them does not get the row.
NavGroup stock_group() {
  return {"Stock & Buying",
          "Stock, suppliers and purchasing",
          {
              {"Do",
               {
                   destination("Receive goods", "/purchasing/receive-direct", {"purchasing"},
                               {"purchasing.create", "purchasing.receive"}, "ph-package"),
                   destination("New purchase order", "/purchasing/orders/new", {"purchasing"}, {"purchasing.create"},
                               "ph-plus"),
                   destination("Pay a supplier", "/purchasing/payments", {"purchasing"},
                               {"purchasing.pay_suppliers"}, "ph-hand-coins"),
                   destination("Adjust stock", "/inventory/adjustments", {"inventory"},
                               {"inventory.adjust", "inventory.view"}, "ph-sliders"),
                   destination("Start a stock take", "/inventory/stocktake", {"inventory"},
                               {"inventory.stocktake", "inventory.view"}, "ph-clipboard-text"),
                   destination("Transfer to a branch", "/inventory/transfers/new", {"inventory"},
                               {"inventory.transfer", "inventory.view"}, "ph-arrow-circle-up-right"),
               }},
              {"Find",
               {
                   destination("Products", "/inventory/products", {"inventory"}, {"inventory.view"}, "ph-cube"),
                   destination("Suppliers", "/crm/suppliers", {"crm"}, {"crm.view"}, "ph-user-circle"),
                   destination("Purchase orders", "/purchasing/orders", {"purchasing"}, {"purchasing.create"},
                               "ph-shopping-bag-open"),
                   destination("Requisitions", "/procurement/requisitions", {"procurement"}, {"procurement.view"},
                               "ph-clipboard-text"),
               }},
              {"Needs attention",
               {
                   destination("Low stock", "/inventory/low-stock", {"inventory"}, {"inventory.view"}, "ph-warning",
                               "low_stock"),
                   destination("Purchase orders to approve", "/purchasing/approvals", {"purchasing"},
                               {"purchasing.approve", "purchasing.create"}, "ph-check-circle",
                               "purchase_orders_to_approve"),
                   destination("Supplier bills to match", "/purchasing/match", {"purchasing"}, {"purchasing.create"},
                               "ph-receipt", "supplier_bills_to_match"),
               }},
          }};
}

// The two report rows under Needs attention list the module that owns the records first and
// reports second. With assets on and reports off, Equipment & assets stays while Maintenance due
// goes. Putting reports first would still filter the same way, but it would change the item's key
// from assets to reports.
NavGroup work_group() {
  return {"Work",
          "Jobs, projects and equipment",
          {
              {"Do",
               {
                   destination("New job", "/jobs/new", {"jobs"}, {"jobs.create"}, "ph-plus"),
                   destination("New project", "/projects/new", {"projects"}, {"projects.create"}, "ph-clipboard-text"),
                   destination("Log time", "/projects/timesheets/entry", {"projects"}, {"projects.log_time"},
                               "ph-clock-counter-clockwise"),
                   destination("New production order", "/manufacturing/orders/new", {"manufacturing"},
                               {"manufacturing.create_production_order"}, "ph-factory"),
                   destination("New delivery note", "/deliveries/new", {"deliveries"}, {"deliveries.create"},
                               "ph-truck"),
               }},
              {"Find",
               {
                   destination("Jobs", "/jobs", {"jobs"}, {"jobs.view"}, "ph-notebook"),
                   destination("Projects", "/projects/list", {"projects"}, {"projects.view"}, "ph-chart-bar"),
                   destination("Production orders", "/manufacturing/orders", {"manufacturing"},
                               {"manufacturing.view"}, "ph-factory"),
                   destination("Bills of materials", "/manufacturing/boms", {"manufacturing"}, {"manufacturing.view"},
                               "ph-list-numbers"),
                   destination("Vehicles", "/fleet/vehicles", {"fleet"}, {"fleet.view"}, "ph-truck"),
                   destination("Equipment & assets", "/assets/register", {"assets"}, {"assets.view"},
                               "ph-buildings"),
               }},
              {"Needs attention",
               {
                   destination("Timesheets to approve", "/projects/timesheets/approvals", {"projects"},
                               {"projects.approve_time"}, "ph-check-circle", "timesheets_to_approve"),
                   destination("Maintenance due", "/reports/maintenance_due", {"assets", "reports"},
                               {"assets.view", "reports.view"}, "ph-warning", "maintenance_due"),
                   destination("Vehicle documents expiring", "/reports/document_expiry_calendar", {"fleet", "reports"},
                               {"fleet.view", "reports.view"}, "ph-file-text", "vehicle_documents_expiring"),
               }},
          }};
}

// Reconcile bank and Bank items not matched share the URL /accounting/reconciliation, as well as
// their module and codes, so they appear or vanish together and count as two destinations. A URL
// therefore does not identify a row; the second one differs by its label, icon and watch key.
NavGroup finance_group() {
  return {"Finance",
          "Money in, money out, the books",
          {
              {"Do",
               {
                   destination("Record an expense", "/accounting/expenses", {"accounting"},
                               {"accounting.record_expenses", "accounting.view"}, "ph-wallet"),
                   destination("Record a drawing", "/accounting/drawings", {"accounting"},
                               {"accounting.record_drawings", "accounting.view"}, "ph-hand-coins"),
                   destination("New journal entry", "/accounting/journal/new", {"accounting"},
                               {"accounting.post_manual", "accounting.view"}, "ph-file-text"),
                   destination("Reconcile bank", "/accounting/reconciliation", {"accounting"},
                               {"accounting.reconcile_bank", "accounting.view"}, "ph-check-circle"),
                   destination("Export pack for accountant", "/accounting/export-pack", {"accounting", "reports"},
                               {"accounting.view", "reports.view"}, "ph-file-text"),
               }},
              {"Find",
               {
                   destination("Profit & loss", "/accounting/profit-loss", {"accounting"}, {"accounting.view"},
                               "ph-chart-bar"),
                   destination("Chart of accounts", "/accounting/chart", {"accounting"}, {"accounting.view"},
                               "ph-file-text"),
                   destination("Journal", "/accounting/journal", {"accounting"}, {"accounting.view"}, "ph-file-text"),
                   destination("Bank accounts", "/accounting/banks", {"accounting"},
                               {"accounting.reconcile_bank", "accounting.view"}, "ph-bank"),
                   destination("All reports", "/reports", {"reports"}, {"reports.view"}, "ph-list-numbers"),
               }},
              {"Needs attention",
               {
                   destination("Bank items not matched", "/accounting/reconciliation", {"accounting"},
                               {"accounting.reconcile_bank", "accounting.view"}, "ph-warning",
                               "bank_items_not_matched"),
                   destination("Period still open", "/accounting/periods", {"accounting"}, {"accounting.view"},
                               "ph-clock-counter-clockwise", "period_still_open"),
               }},
          }};
}

// My payslips asks for no code at all, so a user whose role grants nothing still gets it once
// payroll is enabled and its page answers. For such a user the People entry shrinks to the Find
// section with one item, and the group's own link becomes /payroll/my-payslips. Payroll runs and
// Payroll run awaiting approval share one URL, and only the latter carries a watch key.
NavGroup people_group() {
  return {"People",
          "Staff, leave and payroll",
          {
              {"Do",
               {
                   destination("Mark attendance", "/hr/attendance", {"hr"}, {"hr.attendance"},
                               "ph-check-square-offset"),
                   destination("Request leave", "/hr/leave/request", {"hr"}, {"hr.leave_request"},
                               "ph-calendar-blank"),
                   destination("Add employee", "/hr/employees/new", {"hr"}, {"hr.manage_employees"}, "ph-users"),
                   destination("Start a payroll run", "/payroll/runs/new", {"payroll"}, {"payroll.create_run"},
                               "ph-money"),
               }},
              {"Find",
               {
                   destination("Employees", "/hr/employees", {"hr"}, {"hr.view"}, "ph-identification-badge"),
                   destination("Leave calendar", "/hr/leave/calendar", {"hr"}, {"hr.view"}, "ph-calendar-blank"),
                   destination("Contracts", "/hr/contracts", {"hr"}, {"hr.view"}, "ph-file-text"),
                   destination("Payroll runs", "/payroll/runs", {"payroll"}, {"payroll.create_run"}, "ph-money"),
                   destination("My payslips", "/payroll/my-payslips", {"payroll"}, {}, "ph-receipt"),
                   destination("Statutory rates", "/payroll/rates", {"payroll"}, {"payroll.manage_rates"},
                               "ph-percent"),
                   destination("Pay set-up", "/payroll/employees", {"payroll"}, {"payroll.manage_structures"},
                               "ph-coins"),
                   destination("Staff loans", "/payroll/loans", {"payroll"}, {"payroll.manage_structures"},
                               "ph-hand-coins"),
                   destination("Allowances and deductions", "/payroll/pay-components", {"payroll"},
                               {"payroll.manage_structures"}, "ph-list-plus"),
               }},
              {"Needs attention",
               {
                   destination("Leave to approve", "/hr/leave/approvals", {"hr"}, {"hr.approve_leave"},
                               "ph-check-circle", "leave_to_approve"),
                   destination("Contracts expiring", "/reports/contract_expiries", {"hr", "reports"},
                               {"hr.view", "reports.view"}, "ph-warning", "contracts_expiring"),
                   destination("Payroll run awaiting approval", "/payroll/runs", {"payroll"}, {"payroll.create_run"},
                               "ph-clock-counter-clockwise", "payroll_run_awaiting_approval"),
               }},
          }};
}

// The watch keys here, as in the other groups, are matched as exact text by the registrar when a
// module supplies a count. Renaming one in the table without renaming it in the module's manifest
// makes the assembly of the application fail.
NavGroup system_group() {
  return {"System",
          "Documents, approvals and suggestions",
          {
              {"Do",
               {
                   destination("Upload a document", "/documents/upload", {"documents"}, {"documents.upload"},
                               "ph-upload-simple"),
                   destination("Set an approval rule", "/approvals/rules", {"approvals"}, {"approvals.manage_rules"},
                               "ph-check-square-offset"),
               }},
              {"Find",
               {
                   destination("Documents", "/documents/browse", {"documents"}, {"documents.view"}, "ph-folders"),
                   destination("Templates", "/documents/templates", {"documents"}, {"documents.manage_templates"},
                               "ph-file-text"),
                   destination("Suggestions", "/ai", {"ai"}, {"ai.view_insights"}, "ph-sparkle"),
               }},
              {"Needs attention",
               {
                   destination("Needs my approval", "/approvals", {"approvals"}, {"approvals.view"}, "ph-warning",
                               "needs_my_approval"),
                   destination("Document approvals", "/documents/approvals", {"documents"}, {"documents.approve"},
                               "ph-check-circle", "document_approvals"),
               }},
          }};
}

// Works for both the enabled modules and the granted codes, since it only needs a `contains` that
// accepts a string. An empty `wanted` gives true, and that is what lets a destination without
// permission codes through.
template <class Held>
bool holds_all(const Held& held, const std::vector<std::string>& wanted) {
  return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& one) { return held.contains(one); });
}

// The conditions are joined by "and" and stop at the first failure, so the module and page checks
// run only for rows the user is otherwise entitled to. Those last two take neither set: a row can
// be hidden from a user who holds every code it asks for, because one of its modules has no pages
// or its URL is not answered.
bool is_shown(const NavDestination& target, const KeySet& enabled, const std::set<std::string>& granted) {
  return holds_all(enabled, target.modules) && holds_all(granted, target.permissions) &&
         std::ranges::all_of(target.modules, module_has_pages) && page_answers(target.url);
}

// NavItem orders its fields differently from NavDestination: key comes first and icon sits right
// after url. Several neighbouring fields are strings, so swapping two of them here would still
// compile and put the wrong text on the page. front() relies on the rule that a row names at least
// one module.
NavItem item_of(const NavDestination& target) {
  return {target.modules.front(), target.label,     target.url,       target.icon,
          target.modules,         target.permissions, target.watch_key, target.danger};
}

// Filters one group while keeping the table's order of sections and items. With only inventory
// enabled and only inventory.view granted, the stock group loses Do, since its rows there ask for
// more, keeps Products under Find and Low stock under Needs attention, provided their pages
// answer.
std::vector<NavItemSection> shown_sections(const NavGroup& group, const KeySet& enabled,
                                           const std::set<std::string>& granted) {
  std::vector<NavItemSection> sections;
  for (const auto& section : group.sections) {
    NavItemSection shown{section.label, {}};
    for (const auto& target : section.destinations) {
      if (is_shown(target, enabled, granted)) shown.items.push_back(item_of(target));
    }
    // Dropping empty sections is more than tidiness: build_rail reads the first item of the first
    // section without checking, so a section returned from here must hold at least one item.
    if (!shown.items.empty()) sections.push_back(std::move(shown));
  }
  return sections;
}

// Counts rows, not distinct pages, so two rows that share a URL add two. Sections of 2 and 3 items
// give 5.
std::size_t item_count(const std::vector<NavItemSection>& sections) {
  std::size_t count = 0;
  for (const auto& section : sections) count += section.items.size();
  return count;
}

// The braces become a JSON object only because each element is a pair that starts with a string;
// one element of another shape would turn the whole value into an array. A default-constructed
// ordered_json is null, which is how a missing watch key is written, and both branches of the
// choice need that same type.
nlohmann::ordered_json item_json(const NavItem& item) {
  return {{"key", item.key},
          {"name", item.name},
          {"url", item.url},
          {"icon", item.icon},
          {"modules", item.modules},
          {"permissions", item.permissions},
          {"watch_key", item.watch_key ? nlohmann::ordered_json(*item.watch_key) : nlohmann::ordered_json()},
          {"danger", item.danger}};
}

// Starting from array() keeps `items` a list even when nothing is added, where a default value
// would come out as null.
nlohmann::ordered_json section_json(const NavItemSection& section) {
  auto items = nlohmann::ordered_json::array();
  for (const auto& item : section.items) items.push_back(item_json(item));
  return {{"name", section.name}, {"items", std::move(items)}};
}

}  // namespace

// The first string is the group's identity: it becomes the JSON key in rail_to_json and matches a
// key of NAV_GROUP_ICONS, while the heading shown may differ (Sales is headed "Sell"). Names must
// stay unique, or the later group would overwrite the earlier one in the JSON. The table is filled
// during static initialisation, so static initialisers in other source files must not read it.
const NavStructure NAV_STRUCTURE = {
    {"Sales", sales_group()},     {"Stock", stock_group()},   {"Work", work_group()},
    {"Finance", finance_group()}, {"People", people_group()}, {"System", system_group()},
};

// Keyed by group name, not heading: look up "Stock", not "Stock & Buying". Settings has an icon
// here but is no group of NAV_STRUCTURE, so build_rail never produces an entry of that name.
// std::less<> allows a lookup by string_view without building a string.
const std::map<std::string, std::string, std::less<>> NAV_GROUP_ICONS = {
    {"Sales", "ph-shopping-cart-simple"}, {"Stock", "ph-package"},      {"Work", "ph-wrench"},
    {"Finance", "ph-bank"},               {"People", "ph-users-three"}, {"System", "ph-squares-four"},
    {"Settings", "ph-gear-six"},
};

// With only sales enabled and only sales.view granted, the rows under Do fail for want of a second
// code, Find keeps Invoices, and Needs attention is empty. If that page answers, the rail is a
// single Sales entry with the URL /sales/invoices and a count of 1.
Rail build_rail(const KeySet& enabled, const std::set<std::string>& granted) {
  Rail rail;
  for (const auto& [name, group] : NAV_STRUCTURE) {
    auto sections = shown_sections(group, enabled, granted);
    // A group without sections must be skipped before the next line, since front() on an empty
    // vector is undefined.
    if (sections.empty()) continue;
    // The URL is copied and the items counted before `sections` is moved into the entry. Braced
    // initialisers run from left to right, so reading either one inside the braces, after the
    // move, would look at an emptied vector.
    const auto first_url = sections.front().items.front().url;
    const auto count = item_count(sections);
    rail.push_back({name, group.heading, group.description, std::move(sections), first_url, count});
  }
  return rail;
}

Rail build_nav(db::Session& db, const User& user) { return build_nav(db, user, enabled_keys(db, user.business_id)); }

// Permissions come from the user's role alone. The caller that already has the enabled modules
// passes them in and spares the lookup the shorter overload makes. The rail holds its own copies
// of the strings, so it does not depend on the result of held_codes after the return.
Rail build_nav(db::Session& db, const User& user, const KeySet& enabled) {
  return build_rail(enabled, held_codes(db, user.role_id)->granted);
}

// ordered_json keeps keys in the order they are added, which carries the rail order into the
// templates; the library's default object type would sort them and put Finance ahead of Sales. An
// empty rail gives an empty object, not null.
nlohmann::ordered_json rail_to_json(const Rail& rail) {
  auto groups = nlohmann::ordered_json::object();
  for (const auto& entry : rail) {
    auto sections = nlohmann::ordered_json::array();
    for (const auto& section : entry.sections) sections.push_back(section_json(section));
    groups[entry.group] = {{"heading", entry.heading},
                           {"description", entry.description},
                           {"sections", std::move(sections)},
                           {"url", entry.url},
                           {"destination_count", entry.destination_count}};
  }
  return groups;
}

}  // namespace tavrio::modules
