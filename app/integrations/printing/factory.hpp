#pragma once
// Where every print comes from: the installation's own printer, or the printer of the till that asked.

#include <memory>
#include <optional>

#include "app/integrations/printing/base.hpp"
#include "app/integrations/printing/tills.hpp"

namespace tavrio::printing {

// The installation's printer: one for the process, made on first use, following the installation settings.
[[nodiscard]] std::shared_ptr<ReceiptPrinter> get_printer();
// The installation's printer for no till and for a till whose mode counts as "install"; for a "network" till a new
// printer at the till's host and port (each falling back to the installation's when unset or 0), never cached, so
// an edited till prints to its new address at once. The modes "browser" and "none" are the caller's to handle.
[[nodiscard]] std::shared_ptr<ReceiptPrinter> get_printer_for_till(const std::optional<Till>& till);

// The installation has no real printer: its connection is "dummy" (captures and discards) or "none".
[[nodiscard]] bool installation_prints_nothing();

}  // namespace tavrio::printing
