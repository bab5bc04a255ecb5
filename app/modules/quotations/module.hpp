#pragma once
// The quotations module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::quotations {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::quotations
