#pragma once
// The inventory module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::inventory {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::inventory
