#pragma once
// The deliveries module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::deliveries {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::deliveries
