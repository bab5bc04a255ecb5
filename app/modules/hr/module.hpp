#pragma once
// The hr module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::hr {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::hr
