/*
 * Chooses between one shared printer that follows the installation settings and a fresh network
 * printer built from a till's own address.
 */
#include "app/integrations/printing/factory.hpp"

#include <string>

#include "app/config.hpp"
#include "app/integrations/printing/escpos_printer.hpp"

namespace tavrio::printing {

std::shared_ptr<ReceiptPrinter> get_printer() {
  // Sharing is sound because this printer has no overrides and keeps no connection between jobs.
  static const auto installation = std::make_shared<EscposPrinter>();
  return installation;
}

std::shared_ptr<ReceiptPrinter> get_printer_for_till(const std::optional<Till>& till) {
  // The dereferences below rely on print_mode never answering network for an absent till.
  if (print_mode(till) != PRINT_MODE_NETWORK) return get_printer();
  return std::make_shared<EscposPrinter>(PrinterOverrides{.connection = std::string(PRINT_MODE_NETWORK),
                                                          .host = till->printer_host,
                                                          .port = till->printer_port});
}

bool installation_prints_nothing() {
  const auto& connection = settings().PRINTER_CONNECTION;
  return connection == "dummy" || connection == "none";
}

}  // namespace tavrio::printing
