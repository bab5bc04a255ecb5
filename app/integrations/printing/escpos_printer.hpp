#pragma once
// The ESC/POS printer: each job opens its connection (capture-only, USB or a raw TCP stream), resets the printer
// (ESC @), writes the lines in code page PC437, cuts once (GS V) and closes. It holds no connection between jobs
// and reads the installation settings at every job, except for the overrides fixed when it is made. USB jobs take
// turns across the process, so two tills sharing the installation's USB printer print one after the other.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/integrations/printing/base.hpp"
#include "app/integrations/printing/connection.hpp"

namespace tavrio::printing {

// What a printer uses instead of the installation settings; each one absent is read from them.
struct PrinterOverrides {
  std::optional<std::string> connection{};  // "dummy", "usb" or "network"
  std::optional<std::string> host{};
  std::optional<int> port{};  // 0 counts as absent
};

// The bytes of one job: ESC @, each line in PC437 (a character it lacks as "?", a control character as a space)
// followed by a line feed, then the cut.
[[nodiscard]] std::string escpos_job(const std::vector<std::string>& lines);

class EscposPrinter final : public ReceiptPrinter {
 public:
  explicit EscposPrinter(PrinterOverrides overrides = {}, PrinterTimeouts timeouts = {},
                         UsbBackend& usb = libusb_backend());

  void print_receipt(const Receipt& receipt) override;
  void print_report(std::string_view title, const std::vector<std::string>& body) override;
  [[nodiscard]] bool is_available() override;

 private:
  [[nodiscard]] std::unique_ptr<PrinterConnection> open() const;
  [[nodiscard]] std::unique_ptr<PrinterConnection> open_usb() const;
  [[nodiscard]] std::unique_ptr<PrinterConnection> open_network() const;
  void send_job(const std::string& job) const;

  PrinterOverrides overrides_;
  PrinterTimeouts timeouts_;
  UsbBackend& usb_;
};

}  // namespace tavrio::printing
