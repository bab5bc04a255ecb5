/*
 * Works out what a signed-in person may see on the report screens and which branch a report runs
 * for. report_viewer gathers the user, the enabled modules and the role's codes once; the other
 * functions decide from that and query only for branches. A branch id, stored or asked for, is
 * checked against the user's business before it is used.
 */
#include "app/core/reports/report_access.hpp"

#include <algorithm>
#include <utility>

#include "app/core/access/permissions.hpp"
#include "app/core/access/roles.hpp"
#include "app/core/access/security.hpp"
#include "app/core/modules/service.hpp"
#include "app/core/reports/report_definition.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

// The default branch when the user's own is not set or not there: the head office first, then the oldest.
constexpr std::string_view kFirstBranch =
    "SELECT id FROM branches WHERE business_id = ? ORDER BY is_head_office DESC, id LIMIT 1";
constexpr std::string_view kBranchOfBusiness = "SELECT id FROM branches WHERE id = ? AND business_id = ?";

}  // namespace

bool ReportViewer::holds(std::string_view code) const {
  const std::string wanted(code);
  // A system role still needs the code to be in the catalogue: a code the catalogue does not list
  // is refused to everyone.
  if (holds_every_code) return catalogue && catalogue->contains(wanted);
  return role_codes && role_codes->own.contains(wanted);
}

bool ReportViewer::may_see(const ReportSpec& report) const {
  return enabled_modules.contains(report.module) && (!report.required_permission || holds(*report.required_permission));
}

ReportViewer report_viewer(web::Request& request) {
  auto user = get_current_user(request);
  auto& db = request.db();
  auto enabled = modules::enabled_keys(db, user.business_id);
  // The role is looked up within the user's own business. One that is not found there counts as no
  // role, which leaves both pointers below null and makes holds() answer false.
  const auto role = user.role_id ? business_role(db, user.business_id, *user.role_id) : std::nullopt;
  const bool every_code = role && role->is_system_role;
  auto codes = role && !every_code ? held_codes(db, role->id) : nullptr;
  return {std::move(user), std::move(enabled), every_code, std::move(codes), every_code ? PERMISSIONS() : nullptr};
}

std::optional<std::int64_t> report_default_branch_id(db::Session& db, const User& user) {
  // The user's own branch is queried again, not taken as it stands, so an id that is no longer one
  // of the business's falls through to the first branch.
  if (user.branch_id && db.scalar_int64(kBranchOfBusiness, *user.branch_id, user.business_id)) return user.branch_id;
  return db.scalar_int64(kFirstBranch, user.business_id);
}

std::optional<std::int64_t> honoured_branch_id(db::Session& db, const ReportViewer& viewer,
                                               std::optional<std::int64_t> asked) {
  if (asked && viewer.may_choose_any_branch() &&
      db.scalar_int64(kBranchOfBusiness, *asked, viewer.user.business_id)) {
    return asked;
  }
  // A branch that may not be chosen brings no error: the report runs for the default branch, so a
  // caller should label it with the id returned here and not the one asked for.
  return report_default_branch_id(db, viewer.user);
}

std::vector<Branch> report_branches(db::Session& db, const ReportViewer& viewer) {
  auto branches = business_branches(db, viewer.user.business_id);
  if (viewer.may_choose_any_branch()) return branches;
  const auto own = report_default_branch_id(db, viewer.user);
  // Without a default branch the test is true for each entry and the list ends up empty.
  std::erase_if(branches, [&own](const Branch& branch) { return !own || branch.id != *own; });
  return branches;
}

}  // namespace tavrio
