#pragma once
// The projects module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::projects {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::projects
