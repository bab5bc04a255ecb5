#pragma once
// The fleet module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::fleet {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::fleet
