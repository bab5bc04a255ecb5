#pragma once
// The one interface through which receipts and short text reports are printed, and its error. Nothing outside
// this folder makes a concrete printer: callers ask the factory (factory.hpp). A failed print raises PrinterError
// and is never swallowed here; the caller, which has already committed its work, catches it around its one print
// call and reports it.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrio::printing {

// Why a print failed, in one sentence for the person at the till.
class PrinterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// However many copies a business asks for, a receipt prints at most this many.
inline constexpr int MAX_RECEIPT_COPIES = 10;

// A receipt laid out and ready to go: its text lines and how many copies to print (1 to MAX_RECEIPT_COPIES), each
// copy a job of its own.
struct Receipt {
  std::vector<std::string> lines;
  int copies = 1;
};

class ReceiptPrinter {
 public:
  virtual ~ReceiptPrinter() = default;
  // Prints every copy; when a later copy fails, the earlier ones have printed and the error is raised.
  virtual void print_receipt(const Receipt& receipt) = 0;
  // The title centred over the body lines, at the installation's paper width.
  virtual void print_report(std::string_view title, const std::vector<std::string>& body) = 0;
  // Whether the printer can be opened now; never raises.
  [[nodiscard]] virtual bool is_available() = 0;
};

}  // namespace tavrio::printing
