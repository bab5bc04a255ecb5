#pragma once
// Supplier payments: one amount handed to a supplier, spread over the ticked invoices in the order the payer chose,
// each settled as far as the amount reaches. A payment is written once with its allocations and posted against
// payables out of the account its method pays from, on the business day it was made.
//
// The operation runs in the caller's transaction, flushes and never commits; refusals are ValueErrors, and the
// ledger's reach the caller as they are.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/errors.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/accounting/ledger.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::purchasing {

// The payment methods and the account each pays out of, in the order the payments form offers them.
inline constexpr std::array<std::pair<std::string_view, accounting::SystemAccount>, 5> PAYMENT_METHOD_ACCOUNTS{{
    {"cash", accounting::SystemAccount::CASH},
    {"momo", accounting::SystemAccount::MOBILE_MONEY},
    {"airtel", accounting::SystemAccount::MOBILE_MONEY},
    {"card", accounting::SystemAccount::BANK},
    {"bank", accounting::SystemAccount::BANK},
}};

struct SupplierPayment {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::string> payment_number{};
  std::int64_t supplier_id = 0;
  Money amount = 0;
  std::optional<std::string> payment_method{};
  std::optional<std::string> paid_at{};
};

struct PaymentAllocationResult {
  std::int64_t invoice_id = 0;
  Money amount_allocated = 0;
};

// A payment larger than the ticked invoices can take: "The payment is more than the {amount} still due on the
// ticked invoices." A sentence for the person, which the payments form shows.
class PaymentExceedsDue : public BusinessRuleError {
 public:
  using BusinessRuleError::BusinessRuleError;
};

// Pays the supplier `amount` over the invoices, in the order given; ids that are not the user's business's invoices
// of this supplier with something due are passed over. Refuses, writing nothing, an unknown method, an amount of 0
// or less, a disputed invoice the amount reaches, and an amount the invoices cannot take in full.
SupplierPayment pay_supplier(db::Session& db, std::int64_t supplier_id, Money amount, const std::string& method,
                             const std::vector<std::int64_t>& invoice_ids, const User& user);

// The account role the method pays out of; "no GL account mapping for payment method '{method}'" for any other.
[[nodiscard]] accounting::SystemAccount _payment_system_account(std::string_view method);

}  // namespace tavrio::purchasing
