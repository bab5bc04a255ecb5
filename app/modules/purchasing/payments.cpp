/*
 * Pays a supplier and settles the chosen invoices. pay_supplier finds the account to pay from,
 * plans the split without writing, then inserts the payment, applies each allocation to its
 * invoice and posts one balanced journal entry. Because the plan comes first, its refusals leave
 * no rows behind. The planned amounts add up to the payment exactly, since any remainder is
 * refused.
 */
#include "app/modules/purchasing/payments.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/session.hpp"
#include "app/modules/purchasing/invoices.hpp"
#include "app/modules/purchasing/postings.hpp"
#include "app/modules/purchasing/tables.hpp"

namespace tavrio::purchasing {

namespace {

using accounting::SystemAccount;

// The allocations the amount makes over the invoices, before anything is written.
std::vector<PaymentAllocationResult> plan_allocations(db::Session& db, std::int64_t supplier_id, Money amount,
                                                      const std::vector<std::int64_t>& invoice_ids,
                                                      const User& user) {
  // Paying 100 over two invoices with 60 and 70 due plans 60 for the first and 40 for the second.
  std::vector<PaymentAllocationResult> plan{};
  std::map<std::int64_t, Money> planned{};  // an id ticked twice is settled once
  Money remaining = amount;
  // Used only in the refusal below. Money is then left over, so the loop has run to its end and
  // this sum covers every invoice that could take a share.
  Money payable = 0;
  for (const auto id : invoice_ids) {
    // Leaves later invoices unread once the money is used up, so a disputed one that the amount
    // does not reach cannot block the payment.
    if (remaining == 0) break;
    const auto invoice = supplier_invoice_by_id(db, id);
    if (!invoice || invoice->business_id != user.business_id || invoice->supplier_id != supplier_id) continue;
    // planned[id] starts at 0. An invoice with 60 due that is listed twice gives 60 the first time
    // and 60 - 60 = 0 the second, and is then skipped.
    const auto due = checked_sub(invoice->balance_due, planned[id]);
    if (due <= 0) continue;
    // Comes after the due test, so a disputed invoice with nothing left to pay is passed over
    // instead of refused.
    if (invoice->status == INVOICE_DISPUTED) {
      throw ValueError(fmt::format("invoice {} is disputed ({}); resolve the dispute before paying it",
                                   invoice->label(), invoice->dispute_reason.value_or("")));
    }
    const auto allocated = std::min(remaining, due);
    plan.push_back({.invoice_id = id, .amount_allocated = allocated});
    planned[id] = checked_add(planned[id], allocated);
    payable = checked_add(payable, due);
    remaining = checked_sub(remaining, allocated);
  }
  if (remaining > 0) {
    throw PaymentExceedsDue(fmt::format("The payment is more than the {} still due on the ticked invoices.",
                                        format_money(payable)));
  }
  return plan;
}

// Moves the allocation from the balance due to the amount paid. Taking 40 from an invoice with 70
// due leaves 30 and INVOICE_PARTIAL; taking all 70 leaves 0 and INVOICE_PAID.
void allocate(db::Session& db, std::int64_t payment_id, const PaymentAllocationResult& allocation,
              const User& user, const std::string& now) {
  db.execute("INSERT INTO supplier_payment_allocations (payment_id, supplier_invoice_id, amount_allocated) "
             "VALUES (?, ?, ?)",
             payment_id, allocation.invoice_id, allocation.amount_allocated);
  const auto invoice = supplier_invoice_by_id(db, allocation.invoice_id).value();
  const auto paid = checked_add(invoice.amount_paid, allocation.amount_allocated);
  const auto due = checked_sub(invoice.balance_due, allocation.amount_allocated);
  db.execute("UPDATE supplier_invoices SET amount_paid = ?, balance_due = ?, status = ?, updated_by = ?, "
             "updated_at = ? WHERE id = ?",
             paid, due, due <= 0 ? INVOICE_PAID : INVOICE_PARTIAL, user.id, now, invoice.id);
}

}  // namespace

SystemAccount _payment_system_account(std::string_view method) {
  // The method text must match exactly, case included.
  const auto found = std::ranges::find(PAYMENT_METHOD_ACCOUNTS, method, &decltype(PAYMENT_METHOD_ACCOUNTS)::value_type::first);
  if (found == PAYMENT_METHOD_ACCOUNTS.end()) {
    throw ValueError(fmt::format("no GL account mapping for payment method '{}'", method));
  }
  return found->second;
}

SupplierPayment pay_supplier(db::Session& db, std::int64_t supplier_id, Money amount, const std::string& method,
                             const std::vector<std::int64_t>& invoice_ids, const User& user) {
  const auto paid_from = _payment_system_account(method);
  if (amount <= 0) throw ValueError("a payment amount must be greater than zero");
  const auto plan = plan_allocations(db, supplier_id, amount, invoice_ids, user);

  const auto number = next_business_number(db, "supplier_payment", user.business_id);
  // One instant serves both the stored time and the ledger date. The ledger takes the local day of
  // the business: 22:30 UTC is already the next day in a zone three hours ahead.
  const auto paid_at = utc_now();
  const auto now = format_utc(paid_at);
  db.execute("INSERT INTO supplier_payments (business_id, payment_number, supplier_id, amount, payment_method, "
             "paid_at, user_id, created_by, updated_by, created_at, updated_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             user.business_id, number, supplier_id, amount, method, now, user.id, user.id, user.id, now, now);
  const auto payment_id = db.last_insert_rowid();
  for (const auto& allocation : plan) allocate(db, payment_id, allocation, user, now);

  // Both lines carry the full amount, so the entry balances however many invoices were settled.
  PostingLines lines(db, user.business_id);
  lines.debit(SystemAccount::ACCOUNTS_PAYABLE, amount, "Payment to supplier");
  lines.credit(paid_from, amount, "Paid out");
  (void)accounting::post(db, lines.lines(),
                         {.source_module = std::string(SOURCE_MODULE),
                          .source_id = payment_id,
                          .date = local_date_of(paid_at, settings().BUSINESS_TZ),
                          .description = fmt::format("Supplier payment {}", number),
                          .user_id = user.id,
                          .source_type = "supplier_payment"});
  return {.id = payment_id,
          .business_id = user.business_id,
          .payment_number = number,
          .supplier_id = supplier_id,
          .amount = amount,
          .payment_method = method,
          .paid_at = now};
}

}  // namespace tavrio::purchasing
