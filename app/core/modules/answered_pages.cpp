/*
 * Holds one process-wide record of the installed pages and answers menu questions from it. Readers
 * share a lock, while installing, clearing and keeping a new answer take it alone. Pages and kept
 * answers are replaced together, so no answer outlives its installation.
 */
#include "app/core/modules/answered_pages.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace tavrio::modules {

namespace {

struct Installed {
  std::optional<AnsweredPages> pages;
  std::map<std::string, bool, std::less<>> kept_answers;
};

std::shared_mutex& installed_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}

Installed& installed() {
  static Installed state;
  return state;
}

// "/a/b?x=1#y" gives "/a/b"; without either mark the whole text is kept.
std::string_view path_of(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

void install_answered_pages(AnsweredPages pages) {
  const std::unique_lock lock(installed_mutex());
  installed() = Installed{std::move(pages), {}};
}

void clear_answered_pages() {
  const std::unique_lock lock(installed_mutex());
  installed() = Installed{};
}

bool page_answers(std::string_view url) {
  const auto path = path_of(url);
  {
    const std::shared_lock lock(installed_mutex());
    const auto& state = installed();
    if (!state.pages) return true;
    if (const auto kept = state.kept_answers.find(path); kept != state.kept_answers.end()) return kept->second;
  }
  const std::unique_lock lock(installed_mutex());
  auto& state = installed();
  // Asked again because the pages may have been cleared between the two locks.
  if (!state.pages) return true;
  // routes_get runs under the exclusive lock, so it must not call back into these functions. If
  // another thread kept an answer meanwhile, that one stays.
  return state.kept_answers.try_emplace(std::string(path), state.pages->routes_get(path)).first->second;
}

bool module_has_pages(std::string_view module_key) {
  const std::shared_lock lock(installed_mutex());
  const auto& state = installed();
  return !state.pages || state.pages->modules_with_pages.contains(module_key);
}

}  // namespace tavrio::modules
