#pragma once
// The jobs module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::jobs {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::jobs
