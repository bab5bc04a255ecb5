#pragma once
// The data-integrity screen of the core router: the results of the declared checks ("/core/integrity", the full
// run with `?full=true`) and the rebuilds their offences name as fixes ("/core/integrity/rebuild-..."), for
// holders of "core.manage_settings".

#include "app/web/router.hpp"

namespace tavrio {

[[nodiscard]] web::Router integrity_router();

}  // namespace tavrio
