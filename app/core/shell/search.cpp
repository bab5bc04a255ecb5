/*
 * Answers a typed term with groups of matching screens and records. `search` reads the user's
 * frame for the rail, the enabled modules and the granted permissions, then matches screens in
 * memory against the rail and records through one capped query per permitted target. The targets
 * are shared between requests behind a mutex, and `install_search_targets` has to run before a
 * search can find records. Groups without hits are dropped on the way.
 */
#include "app/core/shell/search.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/modules/navigation.hpp"
#include "app/core/modules/service.hpp"
#include "app/core/shell/page_frame.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

constexpr std::string_view kScreenKind = "Screen";
constexpr std::string_view kIdPlaceholder = "{id}";

// The record kinds the modules declared, in their fixed order; installed before serving, then only read.
std::shared_ptr<const std::vector<SearchTarget>>& installed_targets() {
  static auto targets = std::make_shared<const std::vector<SearchTarget>>();
  return targets;
}

std::mutex& targets_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Only the pointer is copied under the lock, so the database queries of a search run without
// holding it. Until an install the list is empty.
std::shared_ptr<const std::vector<SearchTarget>> search_targets() {
  const std::lock_guard lock(targets_mutex());
  return installed_targets();
}

// Added to a branch-scoped query for a user tied to branch ?4: rows of that branch or of none.
constexpr std::string_view kBranchCondition = " AND (branch_id IS NULL OR branch_id = ?4)";
constexpr std::string_view kNewestFirst = " ORDER BY id DESC LIMIT ?3";

// The name starts with the term, or one of its words on its own does (a term of two words matches only the
// start of the name).
bool screen_name_matches(std::string_view name, const std::string& folded_term) {
  // The term has to arrive lowered and not empty, since an empty one would match any name. For
  // "Purchase orders" and "ord" the whole name fails, then the word "purchase" (up to position 8)
  // fails, nine characters are dropped and "orders" matches.
  const auto name_folded = ascii_lower(name);
  if (std::string_view(name_folded).starts_with(folded_term)) return true;
  std::string_view rest = name_folded;
  while (!rest.empty()) {
    const auto word_end = rest.find_first_of(kWhiteSpace);
    if (rest.substr(0, word_end).starts_with(folded_term)) return true;
    if (word_end == std::string_view::npos) break;
    rest.remove_prefix(word_end + 1);
  }
  return false;
}

std::vector<SearchResult> screen_hits(const modules::Rail& rail, std::string_view term, std::size_t limit) {
  const auto folded_term = ascii_lower(term);
  std::vector<SearchResult> hits;
  for (const auto& group : rail) {
    for (const auto& section : group.sections) {
      for (const auto& item : section.items) {
        // Checked before each item, so the walk stops once the group is full and the rail's own
        // order decides which screens are kept.
        if (hits.size() >= limit) return hits;
        if (!screen_name_matches(item.name, folded_term)) continue;
        hits.push_back({std::nullopt, std::string(SCREENS_GROUP), item.name, group.heading, item.url, item.icon,
                        std::string(kScreenKind)});
      }
    }
  }
  return hits;
}

std::string record_url(std::string_view url_template, std::int64_t id) {
  std::string url(url_template);
  // Only the first "{id}" is replaced: "/jobs/{id}" with 42 gives "/jobs/42". A template without
  // it comes back unchanged.
  if (const auto at = url.find(kIdPlaceholder); at != std::string::npos) {
    url.replace(at, kIdPlaceholder.size(), std::to_string(id));
  }
  return url;
}

// The conditions are appended as text, so a target's query has to end inside its WHERE clause,
// with any OR in parentheses: AND binds tighter and would otherwise limit just the last
// alternative. For a user without a branch no branch condition is added, and ?4 is then neither
// written nor bound.
db::Query run_target_query(db::Session& db, const SearchTarget& target, const User& user, const std::string& pattern,
                           std::size_t limit) {
  const auto rows = static_cast<std::int64_t>(limit);
  if (target.branch_scoped && user.branch_id) {
    return db.query(target.query + std::string(kBranchCondition) + std::string(kNewestFirst),
                    user.business_id, pattern, rows, *user.branch_id);
  }
  return db.query(target.query + std::string(kNewestFirst), user.business_id, pattern, rows);
}

std::vector<SearchResult> record_hits(db::Session& db, const SearchTarget& target, const User& user,
                                      std::string_view term, std::size_t limit) {
  std::vector<SearchResult> hits;
  auto rows = run_target_query(db, target, user, std::string(term) + "%", limit);
  while (rows.next()) {
    // Columns are read by position: 0 the id, 1 the label, 2 the secondary text, which may be
    // null.
    const auto id = rows.int64(0);
    hits.push_back({id, target.type, rows.text(1), rows.optional_text(2), record_url(target.url, id), target.icon,
                    target.kind});
  }
  return hits;
}

bool is_target_type(std::string_view type) { return std::ranges::find(SEARCH_TARGET_ORDER, type) != SEARCH_TARGET_ORDER.end(); }

bool may_search(const SearchTarget& target, const modules::KeySet& enabled, const std::set<std::string>& granted) {
  return enabled.contains(target.module) && granted.contains(target.permission);
}

void add_group(std::vector<SearchGroup>& groups, std::string_view type, std::vector<SearchResult> hits) {
  if (!hits.empty()) groups.push_back({std::string(type), std::move(hits)});
}

nlohmann::json to_json(const SearchResult& hit) {
  return {{"id", hit.id ? nlohmann::json(*hit.id) : nlohmann::json(nullptr)},
          {"type", hit.type},
          {"label", hit.label},
          {"secondary", hit.secondary ? nlohmann::json(*hit.secondary) : nlohmann::json(nullptr)},
          {"url", hit.url},
          {"icon", hit.icon},
          {"kind", hit.kind}};
}

}  // namespace

void install_search_targets(std::vector<SearchTarget> targets) {
  // The new list is built before the lock is taken, which then covers just the swap of pointers.
  auto installed = std::make_shared<const std::vector<SearchTarget>>(std::move(targets));
  const std::lock_guard lock(targets_mutex());
  installed_targets() = std::move(installed);
}

std::vector<SearchGroup> search(db::Session& db, const User& user, std::string_view term,
                                const std::optional<std::string>& group) {
  const auto text = trim(term);
  if (text.empty()) return {};
  // An unknown group is turned away before the frame is read or a query runs.
  if (group && *group != SCREENS_GROUP && !is_target_type(*group)) return {};

  const auto frame = user_frame(db, user);
  const auto limit = group ? SEARCH_SINGLE_GROUP_LIMIT : SEARCH_GROUP_LIMIT;
  std::vector<SearchGroup> groups;
  if (!group || *group == SCREENS_GROUP) {
    add_group(groups, SCREENS_GROUP, screen_hits(frame->rail, text, limit));
    if (group) return groups;
  }
  // Nothing is sorted here: groups follow the installed list, so it has to be passed in display
  // order.
  for (const auto& target : *search_targets()) {
    if (group && *group != target.type) continue;
    if (!may_search(target, frame->enabled, frame->granted)) continue;
    add_group(groups, target.type, record_hits(db, target, user, text, limit));
  }
  return groups;
}

nlohmann::json to_json(const SearchGroup& group) {
  auto results = nlohmann::json::array();
  for (const auto& hit : group.results) results.push_back(to_json(hit));
  return {{"type", group.type}, {"results", std::move(results)}};
}

}  // namespace tavrio
