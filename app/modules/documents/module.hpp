#pragma once
// The documents module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::documents {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::documents
