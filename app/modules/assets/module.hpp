#pragma once
// The assets module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::assets {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::assets
