#pragma once
// The EFRIS worker drains the queue: each cycle takes up to EFRIS_BATCH_SIZE due entries, builds each document's
// payload afresh from the stored sale, return or void, submits it through the client the business's settings allow,
// records the attempt and moves the entry and, for an invoice, the invoice's fiscal columns. It changes nothing
// else: the sale or return was saved before the worker ever saw it and stays valid whatever happens here.
//
// No transaction is held across a call to the authority. The due entries are read and each payload built in short
// read transactions, each call runs with no transaction open, and each outcome (the entry, its attempt row, the
// invoice's columns) is committed at once in its own write transaction: the tills' one writer is never kept
// waiting on the network, and a stop or a crash between entries keeps every acknowledgement already received.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/base/clock.hpp"
#include "app/core/background/background.hpp"
#include "app/integrations/efris/client.hpp"
#include "app/integrations/efris/queue.hpp"
#include "app/modules/sales/tables.hpp"

namespace tavrio::db {
class Engine;
class Session;
}  // namespace tavrio::db

namespace tavrio::sales {

inline constexpr std::size_t EFRIS_BATCH_SIZE = 200;

// One cycle on a session of its own, committing each entry's outcome by itself; a client given is used for every
// business, else each business gets build_client's. Stops before the next entry once `stop` says so. Answers the
// number of entries attempted.
int process_due_efris_entries(db::Engine& engine, const efris::EfrisClient* client = nullptr,
                              const StopCheck& stop = {}, std::size_t batch_size = EFRIS_BATCH_SIZE);

// One cycle inside the caller's transaction and with the caller's client, leaving the commit to the caller.
int process_efris_once(db::Session& db, const efris::EfrisClient& client, UtcTime now = utc_now(),
                       std::size_t limit = EFRIS_BATCH_SIZE);

// The background task's pass: one cycle with each business's own client.
void run_efris_worker(db::Engine& engine, const StopCheck& stop);

// The payloads as the worker builds them from the stored records.
[[nodiscard]] efris::EfrisInvoicePayload efris_invoice_payload(db::Session& db, const SalesInvoice& invoice);
// Throws EfrisPermanentError (code "LOCAL") when the return is gone, EfrisTemporaryError while the original invoice
// has no fiscal number.
[[nodiscard]] efris::EfrisCreditNotePayload efris_credit_note_payload(db::Session& db,
                                                                      const efris::EfrisQueueEntry& entry,
                                                                      const SalesInvoice& invoice);
[[nodiscard]] std::vector<efris::EfrisInvoiceLine> efris_invoice_lines(const std::vector<SalesInvoiceItem>& lines);

}  // namespace tavrio::sales
