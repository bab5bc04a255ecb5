#pragma once
// The byte streams a printer job is written to: capture-only, a raw TCP stream or a USB device. A connection
// lives for one job; its failures are plain std::runtime_error texts, which the printer words as PrinterError.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tavrio::printing {

// How long a printer may take: to accept the connection, and to take all of one job's bytes.
struct PrinterTimeouts {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds write{5000};
};

class PrinterConnection {
 public:
  virtual ~PrinterConnection() = default;
  virtual void write(std::string_view bytes) = 0;
  // Ends the job; the destructor releases whatever is left without raising.
  virtual void close() = 0;
};

// Keeps what is written and discards it with the connection: nothing leaves the machine.
class CaptureConnection final : public PrinterConnection {
 public:
  void write(std::string_view bytes) override { captured_ += bytes; }
  void close() override {}

 private:
  std::string captured_;
};

// Opens USB printers by vendor and product id. The process's own backend loads libusb-1.0 when first used.
class UsbBackend {
 public:
  virtual ~UsbBackend() = default;
  // Throws PrinterError when the USB library cannot be loaded, std::runtime_error when the device cannot be
  // opened. The connection holds the device for the whole job.
  [[nodiscard]] virtual std::unique_ptr<PrinterConnection> open(std::uint16_t vendor_id, std::uint16_t product_id,
                                                                const PrinterTimeouts& timeouts) = 0;
};

// The process's libusb backend (usb.cpp).
[[nodiscard]] UsbBackend& libusb_backend();

}  // namespace tavrio::printing
