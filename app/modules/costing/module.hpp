#pragma once
// The costing module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::costing {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::costing
