#pragma once
// The ai module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::ai {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::ai
