#pragma once
// The notifications module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::notifications {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::notifications
