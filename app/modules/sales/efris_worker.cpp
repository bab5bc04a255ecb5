/*
 * Sends queued fiscal documents to EFRIS and records what became of each. An entry passes through
 * three steps: prepare reads its invoice and builds the document or settles the outcome at once,
 * decide makes the network call if there is a document, and apply writes the result. A Decision
 * carries the outcome from the first two steps to the last. process_due_efris_entries reads in one
 * transaction and writes in another, with the call between them, so that none is open while the
 * service answers. process_efris_once runs the same steps on the caller's session.
 */
#include "app/modules/sales/efris_worker.hpp"

#include <chrono>
#include <map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/base/log.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/db/session.hpp"
#include "app/integrations/efris/settings.hpp"
#include "app/modules/sales/after_sale.hpp"

namespace tavrio::sales {

using namespace efris;  // the documents, the queue and the client this worker drives

namespace {

using nlohmann::json;

// Kept as the entry's error and, through apply, as the invoice's fiscal_error.
constexpr std::string_view kVoidedBeforeSubmission = "Invoice was voided before fiscal submission";

// The logger is looked up on the first call and then shared; the language makes the initialisation
// of a local static thread-safe.
const std::shared_ptr<log::Logger>& efris_log() {
  static const auto logger = log::get("tavrio.efris");
  return logger;
}

// ---- Reading the records

std::optional<SalesInvoice> load_invoice(db::Session& db, std::int64_t invoice_id) {
  // find_invoice also wants the business, and the caller has only the invoice id, so the business
  // is read from the invoice row first. No row means the invoice is gone.
  const auto business = db.scalar_int64("SELECT business_id FROM sales_invoices WHERE id = ?", invoice_id);
  if (!business) return std::nullopt;
  return find_invoice(db, *business, invoice_id);
}

std::optional<std::string> business_tin(db::Session& db, std::int64_t business_id) {
  return db.scalar_text("SELECT tin_number FROM businesses WHERE id = ?", business_id);
}

// Turns empty text into nothing, so that a value_or fallback covers a blank column as well as a
// missing one: an empty void reason becomes "Voided".
std::optional<std::string> present(std::optional<std::string> text) {
  return text && !text->empty() ? std::move(text) : std::nullopt;
}

// ---- The clients of one cycle

// The given client for every business, else each business's own, built once per cycle.
class ClientSource {
 public:
  // The given client is not owned and must outlive this object; null selects the clients built per
  // business.
  explicit ClientSource(const EfrisClient* given) : given_(given) {}

  const EfrisClient& for_business(db::Session& db, std::int64_t business_id) {
    if (given_) return *given_;
    auto found = built_.find(business_id);
    if (found == built_.end()) found = built_.emplace(business_id, build_client(db, business_id)).first;
    return found->second;
  }

 private:
  const EfrisClient* given_;
  // A std::map leaves its elements in place when others are added. That is needed here, because an
  // EntryWork keeps a pointer to its client while later entries may add more.
  std::map<std::int64_t, EfrisClient> built_;
};

// ---- What becomes of one entry

enum class EntryChange { Retry, Fail, Submit };

// Everything one entry's handling writes, decided before anything is written.
struct Decision {
  // Submit must come with a result, because apply reads it without a check; call is the one place
  // that makes such a decision.
  EntryChange change = EntryChange::Retry;
  std::string message{};  // the error of a retry or a failure
  std::string_view error_class = ERROR_TEMPORARY;
  std::optional<AttemptRecord> attempt{};  // nothing for the outcomes that write no attempt row
  std::optional<EfrisResult> result{};     // an acknowledgement
};

// A document built and ready to be sent.
struct PreparedCall {
  using Payload = std::variant<EfrisInvoicePayload, EfrisCreditNotePayload, EfrisCancellationPayload>;
  // The type held selects the client's method in submit, so a new kind of document needs a branch
  // there as well as in prepare_document.
  Payload payload;
  std::string interface_code;
  std::string digest;
};

// An entry as its handling goes: its invoice's kind, the client and environment of the business.
struct EntryWork {
  EfrisQueueEntry entry;
  std::string kind{};
  std::optional<std::int64_t> invoice_id{};  // nothing: the invoice no longer exists
  // Stays null when the invoice is gone. That case carries a Decision, so call, which dereferences
  // the pointer, is not reached.
  const EfrisClient* client = nullptr;
  std::string environment{ENVIRONMENT_SANDBOX};
  // Starts as a default Decision, a temporary retry without a message, until prepare replaces it.
  std::variant<Decision, PreparedCall> next{};
};

// A caller that wants an attempt row adds it to the decision returned. This matters beyond the row
// itself: apply marks an invoice as failed only when the failure has an attempt.
Decision failed_without_attempt(std::string message) {
  return {.change = EntryChange::Fail, .message = std::move(message)};
}

// Copies the environment from the work, so that must be set beforehand. The duration is not filled
// in here; call adds it for documents handed to the client.
AttemptRecord attempt_of(const EntryWork& work, std::string_view interface_code, std::string_view digest,
                         std::string_view outcome, std::optional<std::string> summary,
                         std::optional<std::string> response_code = std::nullopt) {
  return {.environment = work.environment,
          .interface_code = std::string(interface_code),
          .request_digest = std::string(digest),
          .outcome = std::string(outcome),
          .response_code = std::move(response_code),
          .response_summary = std::move(summary)};
}

EfrisCancellationPayload build_cancellation(db::Session& db, const SalesInvoice& invoice) {
  const auto reason = present(db.scalar_text("SELECT void_reason FROM sales_invoices WHERE id = ?", invoice.id));
  return {.fiscal_number = invoice.fiscal_number.value_or(""),
          .reason = reason.value_or("Voided"),
          .business_tin = std::nullopt};
}

template <class Payload>
PreparedCall prepared(Payload payload, std::string_view interface_code) {
  // The digest has to be taken before the payload is moved into the result, or it would describe a
  // moved-from document.
  auto digest_text = digest(payload);
  return {
      .payload = std::move(payload), .interface_code = std::string(interface_code), .digest = std::move(digest_text)};
}

// Builds the entry's document, or decides its outcome when there is nothing to send.
std::variant<Decision, PreparedCall> prepare_document(db::Session& db, const EntryWork& work,
                                                      const SalesInvoice& invoice) {
  // Nothing is sent for an invoice voided while it waited. The attempt row is written all the
  // same, with NO_CALL in place of a digest, and its presence makes apply mark the invoice as
  // failed too.
  if (work.kind == KIND_INVOICE && invoice.voided_at) {
    auto decision = failed_without_attempt(std::string(kVoidedBeforeSubmission));
    decision.attempt = attempt_of(work, INTERFACE_UPLOAD_INVOICE, NO_CALL, OUTCOME_PERMANENT_ERROR,
                                  "voided before submission");
    return decision;
  }
  // The cancellation names its document by fiscal number, so without one there is nothing to refer
  // to. The entry fails without an attempt row.
  if (work.kind == KIND_CANCELLATION && !invoice.fiscal_number) {
    return failed_without_attempt("Nothing to cancel: the invoice was never fiscalised");
  }
  // Building can fail as well as sending. A permanent error, such as a sales return that is gone,
  // fails the entry; a temporary one, such as a credit note whose invoice has no fiscal number
  // yet, leaves it for a later try. Both record NO_CALL for the interface and the digest, because
  // no document was sent.
  try {
    if (work.kind == KIND_INVOICE) return prepared(efris_invoice_payload(db, invoice), INTERFACE_UPLOAD_INVOICE);
    if (work.kind == KIND_CREDIT_NOTE) {
      return prepared(efris_credit_note_payload(db, work.entry, invoice), INTERFACE_CREDIT_NOTE);
    }
    if (work.kind == KIND_CANCELLATION) return prepared(build_cancellation(db, invoice), INTERFACE_CANCEL_CREDIT_NOTE);
  } catch (const EfrisPermanentError& refused) {
    auto decision = failed_without_attempt(refused.what());
    decision.attempt = attempt_of(work, NO_CALL, NO_CALL, OUTCOME_PERMANENT_ERROR, refused.what(), refused.code());
    return decision;
  } catch (const EfrisTemporaryError& waiting) {
    return Decision{.change = EntryChange::Retry,
                    .message = waiting.what(),
                    .attempt = attempt_of(work, NO_CALL, NO_CALL, OUTCOME_TEMPORARY_ERROR, waiting.what())};
  }
  // Reached when the kind is none of the three above; another try would end the same way, so the
  // entry fails at once.
  return failed_without_attempt(fmt::format("Unknown document kind {}", work.kind));
}

// Reads what the entry's handling needs and builds its document (or decides it needs none).
EntryWork prepare(db::Session& db, EfrisQueueEntry entry, ClientSource& clients) {
  EntryWork work{.entry = std::move(entry)};
  // An entry with an empty kind is handled as an invoice. Later steps must compare work.kind, not
  // the entry's own field, to keep to that.
  work.kind = work.entry.kind.empty() ? std::string(KIND_INVOICE) : work.entry.kind;
  const auto invoice = load_invoice(db, work.entry.invoice_id);
  if (!invoice) {
    work.next = failed_without_attempt("Invoice no longer exists");
    return work;
  }
  work.invoice_id = invoice->id;
  // The order matters: the environment comes from the client, and prepare_document copies it into
  // the attempts it makes.
  work.client = &clients.for_business(db, invoice->business_id);
  work.environment = work.client->environment();
  work.next = prepare_document(db, work, *invoice);
  return work;
}

EfrisResult submit(const EfrisClient& client, const PreparedCall::Payload& payload) {
  return std::visit(
      [&client](const auto& document) {
        using Document = std::decay_t<decltype(document)>;
        // Each document type compiles to just its own return. std::visit needs the same result
        // type from all of them.
        if constexpr (std::is_same_v<Document, EfrisInvoicePayload>) return client.submit_invoice(document);
        if constexpr (std::is_same_v<Document, EfrisCreditNotePayload>) return client.submit_credit_note(document);
        if constexpr (std::is_same_v<Document, EfrisCancellationPayload>) return client.cancel_document(document);
      },
      payload);
}

// Sends the document, with no transaction open, and decides what its answer means.
Decision call(const EntryWork& work, const PreparedCall& document) {
  // A steady clock, so that a change of the system time during the call cannot distort the
  // duration.
  const auto started = std::chrono::steady_clock::now();
  // Applied on success and on failure alike, so a call that ended in an exception also records how
  // long it took.
  const auto timed = [&](AttemptRecord attempt) {
    attempt.duration_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return attempt;
  };
  const auto invoice = work.entry.invoice_id;
  try {
    auto result = submit(*work.client, document.payload);
    // The attempt takes its copies of the fiscal number and response code before the next
    // statement moves the result away; the two must not be swapped.
    auto attempt = timed(attempt_of(work, document.interface_code, document.digest, OUTCOME_ACKNOWLEDGED,
                                    result.fiscal_number, result.response_code));
    return {.change = EntryChange::Submit, .attempt = std::move(attempt), .result = std::move(result)};
  } catch (const EfrisNotConfiguredError& unconfigured) {
    // Missing configuration is no verdict on the document, so the entry is retried, under an error
    // class of its own instead of the default temporary one.
    return {.change = EntryChange::Retry,
            .message = unconfigured.what(),
            .error_class = ERROR_NOT_CONFIGURED,
            .attempt = timed(attempt_of(work, document.interface_code, document.digest, OUTCOME_NOT_CONFIGURED,
                                        unconfigured.what()))};
  } catch (const EfrisPermanentError& refused) {
    // A refusal is final for the entry. The code that came with it is kept on the attempt, the
    // text on both the attempt and the entry.
    efris_log()->warn("EFRIS rejected {} for invoice {}: {}", work.kind, invoice, refused.what());
    return {.change = EntryChange::Fail,
            .message = refused.what(),
            .attempt = timed(attempt_of(work, document.interface_code, document.digest, OUTCOME_PERMANENT_ERROR,
                                        refused.what(), refused.code()))};
  } catch (const std::exception& failed) {
    // Any other std::exception, a lost connection for example, counts as passing and leads to a
    // retry. The first handler that matches is the one that runs, so the specific ones stand above
    // this.
    efris_log()->warn("EFRIS submission of {} for invoice {} failed, will retry: {}", work.kind, invoice,
                      failed.what());
    return {.change = EntryChange::Retry,
            .message = failed.what(),
            .attempt = timed(
                attempt_of(work, document.interface_code, document.digest, OUTCOME_TEMPORARY_ERROR, failed.what()))};
  }
}

Decision decide(const EntryWork& work) {
  // An outcome already settled by prepare is passed on without a call. Otherwise the variant holds
  // its only other alternative, a PreparedCall.
  if (const auto* decided = std::get_if<Decision>(&work.next)) return *decided;
  return call(work, std::get<PreparedCall>(work.next));
}

void mark_invoice_failed(db::Session& db, std::int64_t invoice_id, const std::string& error, UtcTime now) {
  // The reason is kept on the invoice until an acknowledgement clears it, as
  // mark_invoice_submitted sets fiscal_error to NULL.
  db.execute("UPDATE sales_invoices SET fiscal_status = ?, fiscal_error = ?, updated_at = ? WHERE id = ?",
             FISCAL_FAILED, error, format_utc(now), invoice_id);
}

// The acknowledged invoice gets its number. Read again inside this write: when it was voided during the call, the
// authority now holds a document that must be cancelled, as the void would have queued had it come after.
void mark_invoice_submitted(db::Session& db, std::int64_t invoice_id, const EfrisResult& result, UtcTime now) {
  // The number is stored before a cancellation is queued, because prepare_document fails a
  // cancellation whose invoice has none.
  db.execute("UPDATE sales_invoices SET fiscal_status = ?, fiscal_number = ?, fiscal_submitted_at = ?, "
             "fiscal_error = NULL, updated_at = ? WHERE id = ?",
             FISCAL_SUBMITTED, result.fiscal_number, format_utc(now), format_utc(now), invoice_id);
  // Gives 1 for a voided invoice, 0 for another and nothing when the row is gone; only 1 queues
  // the cancellation. In the worker's write transaction the number and the new entry are committed
  // together.
  const auto voided = db.scalar_int64("SELECT voided_at IS NOT NULL FROM sales_invoices WHERE id = ?", invoice_id);
  if (voided.value_or(0) != 0) (void)enqueue(db, KIND_CANCELLATION, invoice_id);
}

// Writes the decision: the entry, its attempt row and, for an invoice, the invoice's fiscal columns.
void apply(db::Session& db, EfrisQueueEntry& entry, const EntryWork& work, const Decision& decision, UtcTime now) {
  // The mark functions get no session: they change the entry in memory, and save_entry below
  // stores it.
  switch (decision.change) {
    case EntryChange::Retry:
      mark_retry(entry, decision.message, now, decision.error_class);
      break;
    case EntryChange::Fail:
      mark_failed(entry, decision.message, now);
      break;
    case EntryChange::Submit:
      mark_submitted(entry,
                     {.fiscal_number = decision.result->fiscal_number,
                      .verification_code = decision.result->verification_code,
                      .acknowledgement_json = decision.result->acknowledgement
                                                  ? std::optional(decision.result->acknowledgement->dump())
                                                  : std::nullopt,
                      .environment = work.environment},
                     now);
      break;
  }
  save_entry(db, entry);
  if (decision.attempt) (void)record_attempt(db, entry, *decision.attempt, now);
  // Credit notes and cancellations stop here, so their outcome leaves the invoice's fiscal columns
  // as they were. A retry of an invoice changes none of them either.
  if (work.kind != KIND_INVOICE || !work.invoice_id) return;
  const bool refused_invoice = decision.change == EntryChange::Fail && decision.attempt.has_value();
  if (refused_invoice) mark_invoice_failed(db, *work.invoice_id, decision.message, now);
  if (decision.change == EntryChange::Submit) mark_invoice_submitted(db, *work.invoice_id, *decision.result, now);
}

// Runs the work inside a transaction of the session, committed when it returns.
template <class Work>
auto in_transaction(db::Session& db, db::TxMode mode, Work work) {
  db.begin(mode);
  // A void result cannot be held in a variable while the commit runs, hence the two branches. In
  // both, an exception from the work skips the commit and passes to the caller.
  if constexpr (std::is_void_v<decltype(work())>) {
    work();
    db.commit();
  } else {
    auto result = work();
    db.commit();
    return result;
  }
}

}  // namespace

std::vector<EfrisInvoiceLine> efris_invoice_lines(const std::vector<SalesInvoiceItem>& lines) {
  std::vector<EfrisInvoiceLine> out;
  out.reserve(lines.size());
  for (const auto& line : lines) {
    // The product name is the one stored on the invoice line. The VAT rate is written with two
    // decimals, 18 as 18.00, and left out when the line has none.
    out.push_back({.product_name = line.product_name_snapshot,
                   .quantity = quantity_text(line.quantity),
                   .unit_price = line.unit_price,
                   .vat_amount = line.vat_amount,
                   .line_total = line.line_total,
                   .vat_rate = line.vat_rate ? std::optional(line.vat_rate->to_fixed(2)) : std::nullopt});
  }
  return out;
}

EfrisInvoicePayload efris_invoice_payload(db::Session& db, const SalesInvoice& invoice) {
  // The customer fields start empty and stay so for a sale without a customer, or when the
  // customer's row is not found.
  EfrisInvoicePayload payload{.invoice_number = invoice.invoice_number.value_or(""),
                              .sale_date = format_date(invoice.sale_date),
                              .business_tin = business_tin(db, invoice.business_id),
                              .customer_tin = std::nullopt,
                              .subtotal = invoice.subtotal,
                              .vat_amount = invoice.vat_amount,
                              .total = invoice.total,
                              .lines = efris_invoice_lines(invoice_items(db, invoice.id))};
  if (invoice.customer_id) {
    auto customer = db.query("SELECT tin_number, business_name, contact_person FROM customers WHERE id = ?",
                             *invoice.customer_id);
    if (customer.next()) {
      payload.customer_tin = customer.optional_text(0);
      payload.customer_name = present(customer.optional_text(1));
      // The contact person stands in only when the business name is missing or blank.
      if (!payload.customer_name) payload.customer_name = present(customer.optional_text(2));
    }
  }
  return payload;
}

EfrisCreditNotePayload efris_credit_note_payload(db::Session& db, const EfrisQueueEntry& entry,
                                                 const SalesInvoice& invoice) {
  const auto return_id = entry.return_id.value_or(0);
  auto row = db.query("SELECT return_number, reason, created_at, total_amount FROM sales_returns WHERE id = ?",
                      return_id);
  // A return that is gone will not appear on a later try, so the error is permanent. Its code
  // marks a refusal made here and not by the service.
  if (!row.next()) throw EfrisPermanentError(fmt::format("sales return {} no longer exists", return_id), "LOCAL");
  // The number is written once the invoice's own entry is acknowledged, so the credit note waits
  // for it with a temporary error instead of failing.
  if (!invoice.fiscal_number) {
    throw EfrisTemporaryError("the original invoice has no fiscal number yet; waiting for it");
  }
  const auto created = row.optional_text(2) ? parse_utc(*row.optional_text(2)) : std::nullopt;
  // A return without a number is named after its id, RET-42 for id 42. When its creation time is
  // missing or cannot be parsed, the current day is used as the issue date.
  EfrisCreditNotePayload payload{
      .credit_note_number = present(row.optional_text(0)).value_or(fmt::format("RET-{}", return_id)),
      .original_fiscal_number = *invoice.fiscal_number,
      .original_invoice_number = invoice.invoice_number.value_or(""),
      // The day the customer brought the goods back, as the business counts its days.
      .issue_date = format_date(created ? local_date_of(*created, settings().BUSINESS_TZ) : local_today()),
      .reason = present(row.optional_text(1)).value_or("Goods returned"),
      .business_tin = business_tin(db, invoice.business_id),
      .total = row.optional_int64(3).value_or(0)};
  for (const auto& returned : returned_lines(db, return_id)) {
    const auto& line = returned.invoice_line;
    // When the original invoice line is not found, the product is named by its id, as in "product
    // #7", and no VAT rate is given.
    payload.lines.push_back(
        {.product_name = line ? line->product_name_snapshot
                              : fmt::format("product #{}", returned.item.product_id.value_or(0)),
         .quantity = quantity_text(returned.item.quantity),
         .unit_price = returned.item.unit_price,
         .vat_amount = returned.vat,
         .line_total = returned.net + returned.vat,
         .vat_rate = line && line->vat_rate ? std::optional(line->vat_rate->to_fixed(2)) : std::nullopt});
    payload.vat_amount += returned.vat;
  }
  // Taken from the return's stored total less the summed VAT of its lines, so that subtotal and
  // VAT add up to the total: 11800 with 1800 VAT leaves 10000.
  payload.subtotal = payload.total - payload.vat_amount;
  return payload;
}

int process_efris_once(db::Session& db, const EfrisClient& client, UtcTime now, std::size_t limit) {
  ClientSource clients(&client);
  int attempted = 0;
  // Opens no transaction itself, so the caller decides what surrounds the reads, the call and the
  // writes. The listed entry is written back without being read again.
  for (auto& entry : due_entries(db, now, limit)) {
    ++attempted;
    auto work = prepare(db, std::move(entry), clients);
    apply(db, work.entry, work, decide(work), now);
  }
  return attempted;
}

int process_due_efris_entries(db::Engine& engine, const EfrisClient* client, const StopCheck& stop,
                              std::size_t batch_size) {
  db::Session db(engine);
  ClientSource clients(client);
  // One time serves the whole pass: it selects the entries that are due and stamps their outcomes,
  // however long the calls take.
  const auto now = utc_now();
  const auto due = in_transaction(db, db::TxMode::Read, [&] { return due_entries(db, now, batch_size); });
  int attempted = 0;
  for (const auto& listed : due) {
    // Checked only between entries, so one that has been started is carried through to its write.
    // An empty stop means the pass is not interrupted.
    if (stop && stop()) break;
    ++attempted;
    auto work = in_transaction(db, db::TxMode::Read, [&] { return prepare(db, listed, clients); });
    const auto decision = decide(work);
    // The outcome goes onto the entry as read again in this transaction, not onto the copy listed
    // earlier, so that apply does not save stale fields over newer ones.
    in_transaction(db, db::TxMode::Write, [&] {
      // Only this worker moves a pending entry; one that is no longer pending was settled elsewhere meanwhile.
      auto current = find_entry(db, listed.id);
      if (!current || current->status != STATUS_PENDING) return;
      apply(db, *current, work, decision, now);
    });
  }
  return attempted;
}

// Makes a single pass and returns. The null client makes ClientSource build one for each business
// it meets.
void run_efris_worker(db::Engine& engine, const StopCheck& stop) {
  (void)process_due_efris_entries(engine, nullptr, stop);
}

}  // namespace tavrio::sales
