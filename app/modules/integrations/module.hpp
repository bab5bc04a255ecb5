#pragma once
// The integrations module's manifest: the integrations page, the EFRIS reconciliation screens and the notice of
// failed submissions. The EFRIS worker itself reads the sales documents, so the sales module supplies its task.

namespace tavrio::modules {
class Registrar;
}

namespace tavrio::integrations {

void register_module(modules::Registrar& registrar);

}  // namespace tavrio::integrations
