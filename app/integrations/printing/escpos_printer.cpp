/*
 * Turns lines of UTF-8 text into one ESC/POS byte string and sends it over a connection opened for
 * that job alone. Receipts and reports both become bytes through escpos_job and leave through
 * send_job, which calls open to pick the transport from the overrides or the installation
 * settings. Failures while opening or writing reach the caller as PrinterError, whatever the
 * transport threw. The state shared between printers is the process-wide USB mutex, held from
 * before the device is opened until the connection is destroyed.
 */
#include "app/integrations/printing/escpos_printer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

#include "app/config.hpp"
#include "app/integrations/printing/layout.hpp"
#include "app/integrations/printing/network.hpp"

namespace tavrio::printing {

namespace {

using namespace std::string_view_literals;

constexpr auto kReset = "\x1b@"sv;
// The sv literal carries its own length, so the final zero byte stays part of the command; read as
// a plain C string it would be lost.
constexpr auto kFeedAndCut = "\x1dV\x42\x00"sv;  // GS V 66 0: feed to the cutter, then cut
constexpr char kMissing = '?';
constexpr char32_t kReplacement = 0xFFFD;

// The characters of PC437 from 0x80 to 0xFF.
constexpr std::array<char32_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0};

// The code point that starts at `at`, and the bytes it takes; a malformed sequence is one byte of U+FFFD.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one, such
  // as a stray continuation byte.
  const std::size_t length = lead < 0x80U ? 1 : (lead >> 5U) == 0x6U ? 2 : (lead >> 4U) == 0xEU ? 3 : (lead >> 3U) == 0x1EU ? 4 : 0;
  if (length == 0 || at + length > text.size()) return {kReplacement, 1};
  if (length == 1) return {lead, 1};
  // The mask keeps the lead byte's payload bits, and each continuation byte adds six. For C3 A9,
  // 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives U+00E9.
  char32_t point = lead & (0x7FU >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0U) != 0x80U) return {kReplacement, 1};
    point = (point << 6U) | (next & 0x3FU);
  }
  return {point, length};
}

char cp437_byte(char32_t point) {
  if (point >= 0x20 && point < 0x7F) return static_cast<char>(point);
  // Control characters become spaces, so an escape or line feed inside a text cannot act as a
  // printer command or break the line.
  if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return ' ';
  const auto* found = std::ranges::find(kCp437High, point);
  if (found == kCp437High.end()) return kMissing;
  // The table index plus 0x80 is the printer's byte: U+00E9 stands at index 2, so it prints as
  // 0x82.
  return static_cast<char>(0x80 + (found - kCp437High.begin()));
}

// Each code point yields exactly one byte, so columns counted in code points stay aligned and the
// output never outgrows the reserved size.
std::string cp437_text(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const auto [point, length] = decode_utf8(utf8, at);
    out += cp437_byte(point);
    at += length;
  }
  return out;
}

// The whole text must parse: "04b8" gives 0x04B8, while an empty text, a "0x" prefix, trailing
// characters or a value above FFFF throws. The plain runtime_error is reworded as PrinterError in
// open.
std::uint16_t hexadecimal_id(const std::string& text) {
  std::uint16_t id = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, id, 16);
  if (error != std::errc{} || stop != end) throw std::runtime_error("USB id '" + text + "' is not a hexadecimal number");
  return id;
}

// One USB job at a time in the process: a second till printing through the installation's USB printer waits its
// turn instead of finding the device busy.
std::mutex& usb_turn() {
  static std::mutex turn;
  return turn;
}

// A connection that holds its turn until the job ends.
class TurnTakingConnection final : public PrinterConnection {
 public:
  TurnTakingConnection(std::unique_lock<std::mutex> turn, std::unique_ptr<PrinterConnection> inner)
      : turn_(std::move(turn)), inner_(std::move(inner)) {}
  void write(std::string_view bytes) override { inner_->write(bytes); }
  // Closing does not give up the turn; that happens when this object is destroyed.
  void close() override { inner_->close(); }

 private:
  std::unique_lock<std::mutex> turn_;  // released after the inner connection, which is destroyed first
  std::unique_ptr<PrinterConnection> inner_;
};

}  // namespace

std::string escpos_job(const std::vector<std::string>& lines) {
  std::string job(kReset);
  for (const auto& line : lines) {
    job += cp437_text(line);
    job += '\n';
  }
  job += kFeedAndCut;
  return job;
}

// The backend is kept by reference, so it must outlive the printer.
EscposPrinter::EscposPrinter(PrinterOverrides overrides, PrinterTimeouts timeouts, UsbBackend& usb)
    : overrides_(std::move(overrides)), timeouts_(timeouts), usb_(usb) {}

std::unique_ptr<PrinterConnection> EscposPrinter::open_usb() const {
  const auto& installed = settings();
  const bool configured = installed.PRINTER_USB_VENDOR_ID && !installed.PRINTER_USB_VENDOR_ID->empty() &&
                          installed.PRINTER_USB_PRODUCT_ID && !installed.PRINTER_USB_PRODUCT_ID->empty();
  if (!configured) throw PrinterError("USB printer selected but vendor/product id is not configured");
  const auto vendor_id = hexadecimal_id(*installed.PRINTER_USB_VENDOR_ID);
  const auto product_id = hexadecimal_id(*installed.PRINTER_USB_PRODUCT_ID);
  // The turn is taken before the device is opened, and this wait is not bounded by the timeouts.
  // If opening throws, the local lock still owns the mutex and releases it on unwinding.
  std::unique_lock turn(usb_turn());
  return std::make_unique<TurnTakingConnection>(std::move(turn), usb_.open(vendor_id, product_id, timeouts_));
}

std::unique_ptr<PrinterConnection> EscposPrinter::open_network() const {
  const auto& installed = settings();
  const auto host = overrides_.host && !overrides_.host->empty() ? overrides_.host : installed.PRINTER_NETWORK_HOST;
  if (!host || host->empty()) throw PrinterError("Network printer selected but no host is configured");
  const auto port = overrides_.port && *overrides_.port != 0 ? *overrides_.port : installed.PRINTER_NETWORK_PORT;
  return open_network_connection(*host, port, timeouts_);
}

std::unique_ptr<PrinterConnection> EscposPrinter::open() const {
  const auto kind = overrides_.connection.value_or(settings().PRINTER_CONNECTION);
  try {
    if (kind == "dummy") return std::make_unique<CaptureConnection>();
    if (kind == "usb") return open_usb();
    if (kind == "network") return open_network();
  } catch (const PrinterError&) {
    throw;
  } catch (const std::exception& failure) {
    throw PrinterError(std::string("Could not open the printer: ") + failure.what());
  }
  throw PrinterError("No printer configured (PRINTER_CONNECTION='" + kind + "')");
}

// The connection lives outside both try blocks, so it is destroyed, and any USB turn released,
// even when the write throws.
void EscposPrinter::send_job(const std::string& job) const {
  const auto connection = open();
  try {
    connection->write(job);
  } catch (const std::exception& failure) {
    throw PrinterError(std::string("Print job failed: ") + failure.what());
  }
  try {
    connection->close();
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): a failed close loses nothing already sent
  }
}

void EscposPrinter::print_receipt(const Receipt& receipt) {
  const auto job = escpos_job(receipt.lines);
  // Out-of-range counts are pulled in: 0 prints one copy, 25 prints ten.
  const auto copies = std::clamp(receipt.copies, 1, MAX_RECEIPT_COPIES);
  // Each copy opens its own connection, so another till's USB job may print between two copies.
  for (int copy = 0; copy < copies; ++copy) send_job(job);
}

void EscposPrinter::print_report(std::string_view title, const std::vector<std::string>& body) {
  send_job(escpos_job(build_report_lines(title, body)));
}

// Really opens the connection but writes nothing. On USB it first waits for a running job to
// finish; "dummy" answers true, and an unknown kind answers false.
bool EscposPrinter::is_available() {
  try {
    const auto connection = open();
    try {
      connection->close();
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): opening is what was asked
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tavrio::printing
