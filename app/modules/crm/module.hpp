#pragma once
// The crm module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::crm {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::crm
