#pragma once
// Supplied by the sales module (its manifest installs the invoicer); called by the quotations module.
//
// How the quotation screens bill an accepted quotation without depending on the sales module: the sales module
// installs the one invoicer behind this (from its manifest), which makes the invoice through the sale transaction
// from the quotation's stored lines.
//
//   const auto invoice_id = quotation_invoicing::invoice(db, {.quotation_id = id, .branch_id = branch}, user);
//
// Runs in the caller's write transaction and never commits; the invoicer's refusals (ValueErrors) pass through.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::quotation_invoicing {

struct Tender {
  std::string payment_method{};
  Money amount = 0;
};

struct InvoiceRequest {
  std::int64_t quotation_id = 0;
  std::vector<Tender> payments{};
  std::int64_t branch_id = 0;
  std::optional<std::int64_t> delivery_note_id{};  // the note that may already have moved the goods
  bool allow_below_margin = false;
};

// Answers the id of the new invoice.
using Invoicer = std::function<std::int64_t(db::Session& db, const InvoiceRequest& request, const User& user)>;

// Replaces the installed invoicer.
void install(Invoicer invoicer);

// Bills through the installed invoicer; std::logic_error when none is installed.
std::int64_t invoice(db::Session& db, const InvoiceRequest& request, const User& user);

}  // namespace tavrio::quotation_invoicing
