#pragma once
// The integrations module's manifest: the integrations page, the EFRIS reconciliation screens, the EFRIS queue
// worker's pass and the notice of failed submissions.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::integrations {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::integrations
