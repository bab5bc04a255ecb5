#pragma once
// The routes of an application as the server looks them up for every request.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/web/router.hpp"

namespace tavrio::web {

// A request path cut at its slashes once, to be matched against many patterns.
struct SplitPath {
  explicit SplitPath(std::string_view whole);
  std::string_view whole;
  bool rooted = false;                  // starts with '/': no other path matches any pattern
  std::vector<std::string_view> parts;  // the segments after the first '/'
};

[[nodiscard]] MatchResult match_path(const std::vector<PathSegment>& segments, const SplitPath& path,
                                     std::map<std::string, std::string>& params);

// The routes of an application in the order they were added, indexed by their first path segment: a path is
// tried only against the routes whose first segment is that literal or a parameter, still in the order added, so
// the first route to match is the one a walk over every route would have found.
class RouteTable {
 public:
  void add(std::vector<Route> routes);
  // The routes that could match the path, in the order they were added.
  [[nodiscard]] const std::vector<const Route*>& candidates(const SplitPath& path) const;

 private:
  void index();

  std::vector<Route> routes_;
  std::map<std::string, std::vector<const Route*>, std::less<>> by_first_literal_;
  std::vector<const Route*> first_is_parameter_;
  std::vector<const Route*> none_;
};

}  // namespace tavrio::web
