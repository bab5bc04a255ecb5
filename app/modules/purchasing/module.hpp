#pragma once
// The purchasing module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::purchasing {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::purchasing
