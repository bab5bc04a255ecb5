#pragma once
// The accounting module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::accounting {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::accounting
