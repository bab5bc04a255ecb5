#pragma once
// The manufacturing module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::manufacturing {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::manufacturing
