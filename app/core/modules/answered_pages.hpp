#pragma once
// The pages the application answers, as the menus see them. A menu leaves out a link to an address no route
// answers, and a link into a module switched on whose screens are not there yet (its reports included), so
// nobody follows a link into a blank page.

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace tavrio::modules {

struct AnsweredPages {
  // Whether a GET of the path (without its query) reaches a route.
  std::function<bool(std::string_view path)> routes_get;
  // The modules whose routers answer at least one page.
  std::set<std::string, std::less<>> modules_with_pages;
};

// The application installs its pages once its routes are all included; each link's answer is kept after the first
// time it is asked. A new installation replaces the one before and forgets the kept answers.
void install_answered_pages(AnsweredPages pages);
// Forgets the installed pages (the application that installed them is going away).
void clear_answered_pages();

// Whether a link's address (its query ignored) is answered. Every address counts as answered while no pages are
// installed, as it does for the pieces of the menus that tests build without an application.
[[nodiscard]] bool page_answers(std::string_view url);
// Whether a module has any page to link to; true while no pages are installed.
[[nodiscard]] bool module_has_pages(std::string_view module_key);

}  // namespace tavrio::modules
