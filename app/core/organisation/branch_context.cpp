/*
 * Works out which branches a user may see and picks the one a page shows. The list comes from
 * accessible_branches, and get_active_branch looks for the session's choice in it, then falls back
 * to the user's own branch and then to the first of the list. set_active_branch stores an id
 * unchecked; the check happens on reading, where an id outside the list is ignored.
 */
#include "app/core/organisation/branch_context.hpp"

#include <algorithm>

#include "app/core/organisation/frame_version.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

// read_branches reads these columns by position, so a change of order here must be made there too.
// The trailing space lets a WHERE clause be appended directly.
constexpr const char* kBranchColumns =
    "SELECT id, business_id, branch_code, branch_name, is_head_office, is_active FROM branches ";

std::vector<Branch> read_branches(db::Query q) {
  std::vector<Branch> branches;
  while (q.next()) {
    branches.push_back({q.int64(0), q.int64(1), q.text(2), q.text(3), q.boolean(4), q.boolean(5)});
  }
  return branches;
}

// `order` is joined into the SQL as text, so it must be a constant from the code and never input.
std::vector<Branch> head_office_first(db::Session& db, std::int64_t business_id, const char* order) {
  return read_branches(db.query(std::string(kBranchColumns) + "WHERE business_id = ? ORDER BY is_head_office DESC, " +
                                    order,
                                business_id));
}

std::optional<std::int64_t> chosen_branch_id(const web::Request& request) {
  const auto value = request.session.get(ACTIVE_BRANCH_SESSION_KEY);
  // The type is checked first because get would throw on text or null; any such value counts as no
  // choice made.
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<std::int64_t>();
}

std::optional<Branch> find_in(const std::vector<Branch>& branches, std::int64_t id) {
  const auto it = std::find_if(branches.begin(), branches.end(), [id](const Branch& b) { return b.id == id; });
  if (it == branches.end()) return std::nullopt;
  return *it;
}

}  // namespace

bool has_multi_branch_access(db::Session& db, const User& user) {
  // This test comes first, so a user with neither branch nor role gets access to them all.
  if (!user.branch_id) return true;
  if (!user.role_id) return false;
  return db.scalar_int64("SELECT count(*) FROM role_permissions rp JOIN permissions p ON p.id = rp.permission_id "
                         "WHERE rp.role_id = ? AND p.module = 'reports' AND p.action = 'view_all_branches'",
                         *user.role_id)
             .value_or(0) > 0;
}

std::vector<Branch> accessible_branches(db::Session& db, const User& user) {
  if (has_multi_branch_access(db, user)) {
    // The head office first, then by name: the kept list of the business's branches, already by name.
    auto branches = business_branches(db, user.business_id);
    // A stable partition keeps the name order inside both groups: Arua, Kampala (head office),
    // Mbale becomes Kampala, Arua, Mbale. It reorders this call's own copy, not the kept list.
    std::ranges::stable_partition(branches, &Branch::is_head_office);
    return branches;
  }
  // The branch id is set here, since has_multi_branch_access answers true for a user without one.
  auto own = read_branches(
      db.query(std::string(kBranchColumns) + "WHERE id = ? AND business_id = ?", *user.branch_id, user.business_id));
  if (!own.empty()) return own;
  // The user's branch is not in this business, so the user gets a single branch: the head office,
  // or the lowest id when none is marked. A business without branches gives an empty list.
  auto branches = head_office_first(db, user.business_id, "id");
  if (branches.size() > 1) branches.resize(1);
  return branches;
}

// Every page of a branch-aware list asks; kept per version of the business's frame, which every change of its
// branches bumps.
std::vector<Branch> business_branches(db::Session& db, std::int64_t business_id) {
  constexpr std::size_t kMaxKeptBusinesses = 256;
  static KeptValues<FrameVersionKey, std::vector<Branch>> kept(kMaxKeptBusinesses);
  return *kept_per_frame_version(kept, db, business_id, [&] {
    return read_branches(
        db.query(std::string(kBranchColumns) + "WHERE business_id = ? ORDER BY branch_name, id", business_id));
  });
}

nlohmann::json branch_choices(const std::vector<Branch>& branches, std::optional<std::int64_t> selected) {
  auto choices = nlohmann::json::array();
  for (const auto& branch : branches) {
    // With nothing selected, comparing the empty optional to an id is false, so no choice is
    // marked.
    choices.push_back({{"id", branch.id}, {"branch_name", branch.branch_name}, {"selected", selected == branch.id}});
  }
  return choices;
}

std::optional<Branch> default_branch(db::Session& db, const User& user,
                                     const std::optional<std::vector<Branch>>& branches) {
  // A list passed in is used as it is, without an access check, so it must hold only branches this
  // user may see. An empty list is still a list: it gives nothing and is not loaded again.
  const auto list = branches ? *branches : accessible_branches(db, user);
  if (list.empty()) return std::nullopt;
  if (user.branch_id) {
    if (auto own = find_in(list, *user.branch_id)) return own;
  }
  return list.front();
}

std::optional<Branch> get_active_branch(db::Session& db, const web::Request& request, const User& user,
                                        const std::optional<std::vector<Branch>>& branches) {
  const auto list = branches ? *branches : accessible_branches(db, user);
  if (const auto chosen = chosen_branch_id(request)) {
    if (auto branch = find_in(list, *chosen)) return branch;
  }
  // Handing the list on saves default_branch from querying for it a second time.
  return default_branch(db, user, list);
}

void set_active_branch(web::Request& request, std::int64_t branch_id) {
  request.session.set(ACTIVE_BRANCH_SESSION_KEY, branch_id);
}

}  // namespace tavrio
