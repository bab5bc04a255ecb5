#pragma once
// The reports module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::reports {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::reports
