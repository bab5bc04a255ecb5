#pragma once
// The sales module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::sales {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::sales
