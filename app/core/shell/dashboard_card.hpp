#pragma once
// One card of the dashboard, as the module that owns its figures declares it (modules::Registrar::cards). The
// dashboard lists the cards the person may see and each card's figures load on their own from
// "/dashboard/cards/{key}", so that a slow card never holds up the page or the other cards.

#include <functional>
#include <string>

namespace tavrio::web {
class Request;
struct Response;
}  // namespace tavrio::web

namespace tavrio {

// Draws the card's content as a fragment, for the signed-in person of the request.
using CardDrawer = std::function<web::Response(web::Request& request)>;

// Every member has a default, so a designated initializer may leave any of them out.
struct DashboardCard {
  std::string key{};         // its address: "/dashboard/cards/{key}"
  std::string title{};       // the heading shown while its figures load
  std::string permission{};  // the code a person must hold to see it; empty: anyone signed in
  CardDrawer draw{};
  std::string module{};      // filled by the registrar: the card shows only while its module is on
};

}  // namespace tavrio
