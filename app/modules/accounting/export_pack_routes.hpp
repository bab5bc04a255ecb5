#pragma once
// The accountant's export pack as a download: GET /accounting/export-pack with the optional dates `date_from` and
// `date_to`, for holders of "reports.view" on top of the router's "accounting.view".

#include "app/web/router.hpp"

namespace tavrio::accounting {

[[nodiscard]] web::Router export_pack_routes();

}  // namespace tavrio::accounting
