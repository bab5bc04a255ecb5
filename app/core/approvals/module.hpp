#pragma once
// The approvals module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::approvals {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::approvals
