#pragma once
// The core's own manifest: what the core declares through the registrar the same way a module does (its
// permission codes, and its own notification generators, task bodies and integrity checks as they come).

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::core {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::core
