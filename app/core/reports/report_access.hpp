#pragma once
// Who may see what on the report screens, and which branch a report is run for. Shared by the report catalogue and
// by the report pages modules serve beside it (the sales module's daily summary).
//
// A report is visible while its module is enabled for the business and the user's role holds its exact permission
// code (implied codes do not count; a user without a role holds nothing; the Owner role holds every code).

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/access/tables.hpp"
#include "app/core/modules/registry.hpp"
#include "app/core/organisation/branch_context.hpp"

namespace tavrio {

namespace db {
class Session;
}
namespace web {
class Request;
}
class PermissionRegistry;
struct ReportSpec;
struct RoleCodes;

// The code that lets a person choose any branch of the business on the report screens.
inline constexpr std::string_view REPORTS_ALL_BRANCHES_CODE = "reports.view_all_branches";

// The signed-in user with the business's enabled modules and the exact codes of the user's role: every code of the
// catalogue for a system role, else the role's own rows (kept between requests with the role's other codes). The
// catalogue is the one installed when the viewer was made, held for the request.
struct ReportViewer {
  User user;
  modules::KeySet enabled_modules;
  bool holds_every_code = false;
  std::shared_ptr<const RoleCodes> role_codes;
  std::shared_ptr<const PermissionRegistry> catalogue;

  [[nodiscard]] bool holds(std::string_view code) const;
  [[nodiscard]] bool may_choose_any_branch() const { return holds(REPORTS_ALL_BRANCHES_CODE); }
  [[nodiscard]] bool may_see(const ReportSpec& report) const;
};

[[nodiscard]] ReportViewer report_viewer(web::Request& request);

// The user's own branch when it is set and the business's; otherwise the head office, then the oldest branch;
// nothing when the business has no branch.
[[nodiscard]] std::optional<std::int64_t> report_default_branch_id(db::Session& db, const User& user);

// The branch asked for, honoured only for a viewer who may choose any branch and only when it is the business's;
// otherwise the default branch.
[[nodiscard]] std::optional<std::int64_t> honoured_branch_id(db::Session& db, const ReportViewer& viewer,
                                                             std::optional<std::int64_t> asked);

// The branches a viewer may pick: every branch of the business by name for one who may choose any, otherwise only
// the default branch (none without a branch).
[[nodiscard]] std::vector<Branch> report_branches(db::Session& db, const ReportViewer& viewer);

}  // namespace tavrio
