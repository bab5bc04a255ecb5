// USB printers through libusb-1.0, loaded when the first USB job runs, so that an installation without the library
// still starts and prints over the network; only a USB job then fails, saying what is missing. The device is
// claimed on interface 0 and written through bulk endpoint 0x01, the usual place of an ESC/POS printer's input.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/integrations/printing/base.hpp"
#include "app/integrations/printing/connection.hpp"

namespace tavrio::printing {

namespace {

// The versioned name belongs to the runtime library; the plain .so name often comes only with
// development packages.
constexpr const char* kLibraryName = "libusb-1.0.so.0";
constexpr int kInterface = 0;
constexpr unsigned char kBulkOut = 0x01;

struct libusb_context;
struct libusb_device_handle;

// The few entry points a print job needs, found in the loaded library.
struct LibUsb {
  // `dlsym` gives untyped addresses, so the compiler cannot check these signatures: they must
  // match libusb's own declarations, or the calls go wrong at run time.
  int (*init)(libusb_context**) = nullptr;
  void (*exit)(libusb_context*) = nullptr;
  libusb_device_handle* (*open_device_with_vid_pid)(libusb_context*, std::uint16_t, std::uint16_t) = nullptr;
  void (*close)(libusb_device_handle*) = nullptr;
  int (*set_auto_detach_kernel_driver)(libusb_device_handle*, int) = nullptr;
  int (*claim_interface)(libusb_device_handle*, int) = nullptr;
  int (*release_interface)(libusb_device_handle*, int) = nullptr;
  int (*bulk_transfer)(libusb_device_handle*, unsigned char, unsigned char*, int, int*, unsigned int) = nullptr;
  const char* (*error_name)(int) = nullptr;
  libusb_context* context = nullptr;
};

// `F` is taken from the field passed in, so the cast always fits that field. A missing symbol
// throws, and `loaded_libusb` turns the exception into its stored failure text.
template <class F>
void bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  if (function == nullptr) throw std::runtime_error(std::string("libusb-1.0 lacks ") + name);
}

// Loads the library once for the process; the failure is kept and given again to every later job.
const LibUsb& loaded_libusb() {
  // A local static is initialised once even when several threads arrive together; the others wait.
  // The exceptions of `bind` are caught inside, because one leaving the initialiser would make the
  // next job load everything again. The pair holds the function table and the failure text.
  static const auto loaded = []() -> std::pair<LibUsb, std::string> {
    // RTLD_NOW resolves the library's own symbols here, so a broken installation fails at loading
    // and not in the middle of a job. The handle is not closed after success, since the function
    // pointers lead into the library.
    void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      // Reading `dlerror` clears it, so the result is kept in a variable; it may be null, and then
      // the library's name serves as the message.
      const char* error = ::dlerror();
      return {LibUsb{}, error != nullptr ? error : kLibraryName};
    }
    LibUsb usb;
    try {
      bind(library, "libusb_init", usb.init);
      bind(library, "libusb_exit", usb.exit);
      bind(library, "libusb_open_device_with_vid_pid", usb.open_device_with_vid_pid);
      bind(library, "libusb_close", usb.close);
      bind(library, "libusb_set_auto_detach_kernel_driver", usb.set_auto_detach_kernel_driver);
      bind(library, "libusb_claim_interface", usb.claim_interface);
      bind(library, "libusb_release_interface", usb.release_interface);
      bind(library, "libusb_bulk_transfer", usb.bulk_transfer);
      bind(library, "libusb_error_name", usb.error_name);
    } catch (const std::exception& missing) {
      return {LibUsb{}, missing.what()};
    }
    // The connections share this one context. `usb` is copied into the result, but the copy holds
    // the same context pointer.
    if (const auto failed = usb.init(&usb.context); failed != 0) return {LibUsb{}, usb.error_name(failed)};
    return {usb, ""};
  }();
  if (!loaded.second.empty()) {
    throw PrinterError("USB printing needs the libusb-1.0 library, which is not installed: " + loaded.second);
  }
  return loaded.first;
}

class UsbConnection final : public PrinterConnection {
 public:
  UsbConnection(const LibUsb& usb, libusb_device_handle* device, unsigned timeout_ms)
      : usb_(usb), device_(device), timeout_ms_(timeout_ms) {}
  ~UsbConnection() override { release(); }
  UsbConnection(const UsbConnection&) = delete;
  UsbConnection& operator=(const UsbConnection&) = delete;

  void write(std::string_view bytes) override {
    // `bulk_transfer` takes a pointer to bytes it may change, because libusb uses one signature
    // for both directions, so the job is copied.
    std::string buffer(bytes);
    std::size_t at = 0;
    while (at < buffer.size()) {
      int sent = 0;
      // At most 4096 bytes go in one transfer, which also keeps the size within an int: 10000
      // bytes go as 4096, 4096 and 1808 when each is taken whole. The time-out applies to each
      // transfer, not to the whole job.
      const auto chunk = static_cast<int>(std::min<std::size_t>(buffer.size() - at, 4096));
      const auto failed = usb_.bulk_transfer(device_, kBulkOut, reinterpret_cast<unsigned char*>(buffer.data() + at),
                                             chunk, &sent, timeout_ms_);
      if (failed != 0) throw std::runtime_error(std::string("USB write failed: ") + usb_.error_name(failed));
      // Moves on by what the device took, which may be less than the chunk; the next round starts
      // at the first byte not taken.
      at += static_cast<std::size_t>(sent);
    }
  }

  void close() override { release(); }

 private:
  // The interface must be given back while the handle is still open. Clearing `device_` makes a
  // second call do nothing, so the destructor may follow `close`.
  void release() noexcept {
    if (device_ == nullptr) return;
    (void)usb_.release_interface(device_, kInterface);
    usb_.close(device_);
    device_ = nullptr;
  }

  // Refers to the static in `loaded_libusb`, which outlasts a single job.
  const LibUsb& usb_;
  libusb_device_handle* device_;
  unsigned timeout_ms_;
};

class LibUsbBackend final : public UsbBackend {
 public:
  std::unique_ptr<PrinterConnection> open(std::uint16_t vendor_id, std::uint16_t product_id,
                                          const PrinterTimeouts& timeouts) override {
    const auto& usb = loaded_libusb();
    // Null stands for a device that is absent and also for one that could not be opened, for
    // example for want of permission. With several devices of the same ids, libusb opens the first
    // it finds.
    auto* device = usb.open_device_with_vid_pid(usb.context, vendor_id, product_id);
    if (device == nullptr) throw std::runtime_error(fmt::format("no USB device {:04x}:{:04x}", vendor_id, product_id));
    (void)usb.set_auto_detach_kernel_driver(device, 1);
    // The kernel's printer driver may hold the interface. With auto-detach on, claiming takes the
    // driver off and releasing puts it back. The result of that setting is ignored because not
    // every platform supports it; the claim decides.
    if (const auto failed = usb.claim_interface(device, kInterface); failed != 0) {
      // No `UsbConnection` owns the handle yet, so it has to be closed here before the exception
      // leaves.
      usb.close(device);
      throw std::runtime_error(std::string("the USB printer could not be claimed: ") + usb.error_name(failed));
    }
    // From here the connection owns the handle. libusb takes a time-out of 0 as no limit.
    return std::make_unique<UsbConnection>(usb, device, static_cast<unsigned>(timeouts.write.count()));
  }
};

}  // namespace

UsbBackend& libusb_backend() {
  static LibUsbBackend backend;
  return backend;
}

}  // namespace tavrio::printing
