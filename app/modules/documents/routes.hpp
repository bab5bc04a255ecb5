#pragma once
// The document screens under "/documents": the folder browser, the upload form, a document's page with its
// versions, link and sign-off request, the sign-off queue, the templates with merging, the file download, and the
// attachment widget that other modules' pages embed for one of their records.

#include "app/web/router.hpp"

namespace tavrio::documents {

[[nodiscard]] web::Router router();

}  // namespace tavrio::documents
