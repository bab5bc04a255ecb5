/*
 * Narrows a request path to the routes it could belong to and tests it against one pattern at a
 * time. SplitPath cuts the path into views once; candidates picks a ready list by the first view,
 * and match_path compares a route's segments with the same views. The views point into the
 * caller's text, which must outlive the SplitPath. The lists point into routes_, so every add has
 * to rebuild them.
 */
#include "app/web/route_table.hpp"

#include <iterator>

namespace tavrio::web {

namespace {

// Empty pieces are kept: "a/" gives "a" and "", so "/a/" does not match the pattern "/a". Even an
// empty text gives one part, which is why candidates may take the front of a rooted path's parts.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

SplitPath::SplitPath(std::string_view path) : whole(path), rooted(!path.empty() && path.front() == '/') {
  if (rooted) parts = split_path(path.substr(1));
}

MatchResult match_path(const std::vector<PathSegment>& segments, const SplitPath& path,
                       std::map<std::string, std::string>& params) {
  if (!path.rooted) return MatchResult::NoMatch;
  const auto& parts = path.parts;
  params.clear();
  std::size_t i = 0;
  for (; i < segments.size(); ++i) {
    const auto& segment = segments[i];
    if (segment.kind == PathSegment::Kind::Rest) {
      if (i >= parts.size()) return MatchResult::NoMatch;
      // Taken from the whole path to keep its slashes: for "/static/{p:path}" and
      // "/static/css/a.css" the offset is 8 and the rest "css/a.css".
      const auto offset = static_cast<std::size_t>(parts[i].data() - path.whole.data());
      const auto rest = path.whole.substr(offset);
      if (rest.empty()) return MatchResult::NoMatch;
      params[segment.text] = std::string(rest);
      return MatchResult::Match;
    }
    if (i >= parts.size()) return MatchResult::NoMatch;
    if (segment.kind == PathSegment::Kind::Literal) {
      if (parts[i] != segment.text) return MatchResult::NoMatch;
    } else {
      if (parts[i].empty()) return MatchResult::NoMatch;
      params[segment.text] = std::string(parts[i]);
    }
  }
  // Parts left over mean no match; params may then still hold values from the failed attempt.
  return i == parts.size() ? MatchResult::Match : MatchResult::NoMatch;
}

void RouteTable::add(std::vector<Route> routes) {
  routes_.insert(routes_.end(), std::make_move_iterator(routes.begin()), std::make_move_iterator(routes.end()));
  index();
}

// Every route sits in the list of its first literal; one whose first segment is a parameter sits in every list
// (and in its own, for the paths whose first segment no route names), each list in the order the routes came.
void RouteTable::index() {
  by_first_literal_.clear();
  first_is_parameter_.clear();
  for (const auto& route : routes_) {
    // Creating the lists first lets a parameter route reach literals added after it: with "/{x}"
    // before "/a", the list of "a" holds both, in that order.
    if (route.segments.front().kind == PathSegment::Kind::Literal) by_first_literal_[route.segments.front().text];
  }
  for (const auto& route : routes_) {
    const auto& first = route.segments.front();
    if (first.kind == PathSegment::Kind::Literal) {
      by_first_literal_[first.text].push_back(&route);
      continue;
    }
    first_is_parameter_.push_back(&route);
    for (auto& [literal, list] : by_first_literal_) list.push_back(&route);
  }
}

// The reference is good until the next add, which rebuilds the lists.
const std::vector<const Route*>& RouteTable::candidates(const SplitPath& path) const {
  if (!path.rooted) return none_;
  if (const auto it = by_first_literal_.find(path.parts.front()); it != by_first_literal_.end()) return it->second;
  return first_is_parameter_;
}

}  // namespace tavrio::web
