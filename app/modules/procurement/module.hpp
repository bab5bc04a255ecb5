#pragma once
// The procurement module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::procurement {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::procurement
