#pragma once
// The payroll module's manifest: what it brings to the application.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::payroll {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::payroll
