/*
 * Keeps the single installed invoicer in a mutex-guarded shared pointer and bills quotations
 * through it.
 */
#include "app/core/ports/quotation_invoicing.hpp"

#include <memory>
#include <mutex>
#include <stdexcept>

namespace tavrio::quotation_invoicing {

namespace {

std::mutex& invoicer_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const Invoicer>& installed_invoicer() {
  static std::shared_ptr<const Invoicer> invoicer;
  return invoicer;
}

}  // namespace

void install(Invoicer invoicer) {
  auto installed = std::make_shared<const Invoicer>(std::move(invoicer));
  const std::lock_guard lock(invoicer_mutex());
  installed_invoicer() = std::move(installed);
}

std::int64_t invoice(db::Session& db, const InvoiceRequest& request, const User& user) {
  std::shared_ptr<const Invoicer> invoicer;
  {
    // Only the pointer is copied under the lock. The copy keeps this invoicer alive through the
    // call even if install replaces it meanwhile.
    const std::lock_guard lock(invoicer_mutex());
    invoicer = installed_invoicer();
  }
  // Covers both nothing installed and an empty function installed.
  if (!invoicer || !*invoicer) throw std::logic_error("no quotation invoicer is installed");
  return (*invoicer)(db, request, user);
}

}  // namespace tavrio::quotation_invoicing
