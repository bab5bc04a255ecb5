#pragma once
// The contacts workspace of the crm router: contact people, follow-ups and logged interactions across every
// customer of the business.

#include "app/web/router.hpp"

namespace tavrio::crm {

void add_contact_routes(web::Router& router);

}  // namespace tavrio::crm
