/*
 * Keeps the database rows for documents, folders, versions, sign-offs and templates, and has the
 * storage functions hold the bytes. An upload is first prepared without the database (size, type,
 * shrinking, hash), then given a stored file, new or shared, and only then written as a row. A
 * sign-off lives both in an approvals row and in a request of the approval engine, joined by the
 * row's id; the handler built by sign_off_entity carries the engine's decisions back to the row.
 * No statement here begins or commits a transaction, although several operations write more than
 * one row.
 */
#include "app/modules/documents/store.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/number_text.hpp"
#include "app/base/text.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/core/organisation/business_settings.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/template_engine.hpp"

namespace tavrio::documents {

namespace {

constexpr double kBytesPerMegabyte = 1048576.0;
constexpr std::string_view kTemplateFolder = "templates";
constexpr std::string_view kGeneratedFolder = "generated";
constexpr std::string_view kMergedType = "text/plain";
constexpr std::string_view kApprovedInQueue = "Approved in the approval queue";

std::string now_text() { return format_utc(utc_now()); }

// Text that does not parse as a whole number gives the fallback. A number that does parse is used
// without a range check, so callers must cope with whatever value was set.
std::int64_t setting_int(db::Session& db, std::int64_t business_id, std::string_view key, std::int64_t fallback) {
  return parse_int64(trim(_get_setting(db, business_id, key))).value_or(fallback);
}

// Returns the error for the caller to throw. The lookups filter by business, so an id of another
// business gets the same message as one that does not exist.
ValueError unknown(std::string_view what, std::int64_t id) {
  return ValueError(fmt::format("unknown {}: {}", what, id));
}

// A soft-deleted document still counts as existing; code that must not touch one uses
// live_document instead.
Document existing_document(db::Session& db, std::int64_t business_id, std::int64_t document_id) {
  auto document = find_document(db, business_id, document_id);
  if (!document) throw unknown("document_id", document_id);
  return *document;
}

// A document that may take a new version.
Document live_document(db::Session& db, std::int64_t business_id, std::int64_t document_id) {
  auto document = existing_document(db, business_id, document_id);
  if (document.is_deleted()) throw ValueError(fmt::format("document {} has been deleted", document_id));
  return document;
}

// The business is checked through the document the row belongs to, hence the join; an approval of
// another business comes back as nothing.
std::optional<DocumentApproval> find_approval(db::Session& db, std::int64_t business_id, std::int64_t approval_id) {
  auto rows = rows_of<DocumentApproval>(
      db, approval_from_row,
      std::string(APPROVAL_SELECT) + "JOIN documents d ON d.id = a.document_id WHERE a.id = ? AND d.business_id = ?",
      approval_id, business_id);
  return rows.empty() ? std::nullopt : std::optional(std::move(rows.front()));
}

// The gate before decide: a row that already has its outcome is refused here, so an approval
// cannot later be turned into a rejection or the reverse.
DocumentApproval pending_row(db::Session& db, std::int64_t approval_id, const User& user) {
  auto approval = find_approval(db, user.business_id, approval_id);
  if (!approval) throw unknown("approval_id", approval_id);
  if (!approval->is_pending())
    throw ValueError(fmt::format("approval {} is already {}", approval_id, approval->status));
  return *approval;
}

// The UPDATE does not look at the present status, so callers must pass a row fresh from
// pending_row. Its old status is also needed afterwards, for the audit entry's pair of old and new
// values.
DocumentApproval decide(db::Session& db, const DocumentApproval& row, std::string_view status,
                        const std::optional<std::string>& comments, const User& user) {
  db.execute("UPDATE approvals SET status = ?, comments = ?, actioned_at = ? WHERE id = ?", status, comments,
             now_text(), row.id);
  // The row cannot say who decided: the audit trail does.
  _audit(db, "approvals", row.id, std::string(status), nlohmann::json{{"status", {row.status, status}}}, user.id);
  return find_approval(db, user.business_id, row.id).value();
}

// Megabytes are counted as 1048576 bytes: 157286400 bytes against a limit of 104857600 reads "the
// file (150.0MB) exceeds the maximum upload size of 100MB".
std::string size_sentence(std::size_t size, std::int64_t limit) {
  return fmt::format("the file ({:.1f}MB) exceeds the maximum upload size of {:.0f}MB",
                     static_cast<double>(size) / kBytesPerMegabyte, static_cast<double>(limit) / kBytesPerMegabyte);
}

// "photo.png" stored as JPEG bytes is kept as "photo.jpg", so its extension says what it holds.
std::string jpeg_storage_name(std::string_view file_name) {
  // Without a separator, find_last_of gives npos and adding 1 wraps it to 0, so the whole name is
  // kept. For "scans/photo.png" the slash is at 5 and the base starts at 6. A name without a dot
  // simply gains ".jpg".
  const auto base = file_name.substr(std::min(file_name.size(), file_name.find_last_of("/\\") + 1));
  const auto dot = base.rfind('.');
  return std::string(base.substr(0, dot)) + ".jpg";
}

// The stored file of prepared content: the newest file of the business holding the same checked bytes, else a
// new one in the module's folder.
StoredFile stored_content(db::Session& db, std::int64_t business_id, const PreparedUpload& upload,
                          const std::optional<std::string>& module) {
  // Soft-deleted documents are searched too, and the file found stays in the folder it was first
  // written to, whatever module is asked for now. Several documents and past versions may
  // therefore share one path, so removing a file from disk can affect more rows than the one at
  // hand.
  auto reused = db.query(
      "SELECT file_path, file_size FROM documents WHERE content_hash = ? AND business_id = ? AND mime_type = ? "
      "ORDER BY id DESC LIMIT 1",
      upload.content_hash, business_id, upload.mime_type);
  if (reused.next()) return {reused.text(0), reused.optional_int64(1).value_or(0)};
  // A shrunk "photo.png" now holds JPEG bytes, and save_file would refuse it because the extension
  // no longer matches. Only the name used for storage changes; the document row keeps the name as
  // uploaded.
  const auto storage_name = upload.mime_type == JPEG_TYPE ? jpeg_storage_name(upload.file_name) : upload.file_name;
  return save_file(upload.bytes, storage_name, module.value_or(""));
}

// Gives the id of the session's latest insert, so it must be read straight after the INSERT it
// belongs to, before anything else can add a row.
std::int64_t flushed_id(db::Session& db) { return db.last_insert_rowid(); }

}  // namespace

std::int64_t max_upload_size_bytes(db::Session& db, std::int64_t business_id) {
  return setting_int(db, business_id, MAX_UPLOAD_SETTING, DEFAULT_MAX_UPLOAD_SIZE_BYTES);
}

std::int64_t storage_quota_bytes(db::Session& db, std::int64_t business_id) {
  return setting_int(db, business_id, QUOTA_SETTING, DEFAULT_STORAGE_QUOTA_BYTES);
}

QuotaStatus storage_quota_status(db::Session& db, std::int64_t business_id) {
  QuotaStatus status{.used_bytes = disk_usage_bytes(), .quota_bytes = storage_quota_bytes(db, business_id)};
  // A quota of 0 skips the division and leaves percent_used at its initial value.
  if (status.quota_bytes != 0) {
    const auto percent = static_cast<double>(status.used_bytes) / static_cast<double>(status.quota_bytes) * 100.0;
    // Rounded to one decimal before the warning is decided: 79.96 becomes 799.6, then 800, then
    // 80.0, and so already reaches the threshold of 80.
    status.percent_used = std::nearbyint(percent * 10.0) / 10.0;
  }
  status.warning = status.percent_used >= STORAGE_WARNING_THRESHOLD_PERCENT;
  return status;
}

PreparedUpload prepare_upload(const UploadedFile& file, std::int64_t max_bytes, bool refuse_empty) {
  // With refuse_empty off, empty content is still refused, but by validate_upload_content, because
  // no signature matches it. The flag only changes which error the person sees.
  if (refuse_empty && file.content.empty()) throw ValueError("the uploaded file is empty");
  // The limit applies to the bytes as uploaded, before any shrinking, and a file of exactly
  // max_bytes passes. cmp_greater compares the unsigned size with the signed limit by value; a
  // plain comparison would turn a negative limit into a huge one.
  if (std::cmp_greater(file.content.size(), max_bytes)) throw ValueError(size_sentence(file.content.size(), max_bytes));
  const auto detected = validate_upload_content(file.content, file.filename);
  auto shrunk = resize_image_if_needed(file.content, file.content_type);
  // Moving out of *shrunk leaves the optional itself engaged, so the test of shrunk that chooses
  // the MIME type below still tells whether the photo was re-encoded.
  auto bytes = shrunk ? std::move(*shrunk) : file.content;
  // The hash covers the bytes that will be stored, not those uploaded, because stored_content
  // compares it with the hashes of stored files. It has to be taken before bytes is moved into the
  // result.
  auto content_hash = compute_sha256(bytes);
  return {.file_name = file.filename,
          .bytes = std::move(bytes),
          .mime_type = std::string(shrunk ? JPEG_TYPE : detected),
          .content_hash = std::move(content_hash)};
}

std::optional<Folder> find_folder(db::Session& db, std::int64_t business_id, std::int64_t folder_id) {
  auto rows = rows_of<Folder>(db, folder_from_row, std::string(FOLDER_SELECT) + "WHERE id = ? AND business_id = ?",
                              folder_id, business_id);
  return rows.empty() ? std::nullopt : std::optional(std::move(rows.front()));
}

// The id breaks ties, so folders with equal names keep a steady order; business_templates does the
// same.
std::vector<Folder> business_folders(db::Session& db, std::int64_t business_id) {
  return rows_of<Folder>(db, folder_from_row, std::string(FOLDER_SELECT) + "WHERE business_id = ? ORDER BY name, id",
                         business_id);
}

// The name is trimmed only for the check and stored as given. The parent must be a folder of the
// same business, so a folder tree cannot cross from one business into another.
Folder create_folder(db::Session& db, std::int64_t business_id, const std::string& name, const User& user,
                     std::optional<std::int64_t> parent_folder_id, const std::optional<std::string>& module) {
  if (trim(name).empty()) throw ValueError("name is required");
  if (parent_folder_id && !find_folder(db, business_id, *parent_folder_id)) {
    throw unknown("parent_folder_id", *parent_folder_id);
  }
  db.execute("INSERT INTO folders (business_id, parent_folder_id, name, module, created_by) VALUES (?, ?, ?, ?, ?)",
             business_id, parent_folder_id, name, module, user.id);
  return find_folder(db, business_id, flushed_id(db)).value();
}

// Filters by business but not by deletion, so a caller that must leave out deleted documents has
// to test is_deleted() itself.
std::optional<Document> find_document(db::Session& db, std::int64_t business_id, std::int64_t document_id) {
  auto rows = rows_of<Document>(db, document_from_row,
                                std::string(DOCUMENT_SELECT) + "WHERE d.id = ? AND d.business_id = ?", document_id,
                                business_id);
  return rows.empty() ? std::nullopt : std::optional(std::move(rows.front()));
}

Document upload_document(db::Session& db, const UploadedFile& file, const UploadTarget& target, const User& user) {
  return upload_document(db, prepare_upload(file, max_upload_size_bytes(db, user.business_id)), target, user);
}

Document upload_document(db::Session& db, const PreparedUpload& upload, const UploadTarget& target, const User& user) {
  // Checked before any file is written, so an unknown folder leaves nothing behind on disk.
  if (target.folder_id && !find_folder(db, user.business_id, *target.folder_id)) {
    throw unknown("folder_id", *target.folder_id);
  }
  const auto stored = stored_content(db, user.business_id, upload, target.linked_module);
  const auto now = now_text();
  db.execute("INSERT INTO documents (business_id, folder_id, file_name, file_path, file_size, mime_type, version, "
             "uploaded_by, uploaded_at, linked_module, linked_record_id, expires_at, content_hash, created_by) "
             "VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, ?, ?)",
             user.business_id, target.folder_id, upload.file_name, stored.file_path, stored.file_size, upload.mime_type,
             user.id, now, target.linked_module, target.linked_record_id,
             target.expires_at ? std::optional(format_date(*target.expires_at)) : std::nullopt, upload.content_hash,
             user.id);
  return find_document(db, user.business_id, flushed_id(db)).value();
}

// The document is looked up before the file is prepared, so an unknown or deleted one is refused
// before the bytes are decoded and hashed. The other overload checks again, since it can also be
// called directly.
Document new_version(db::Session& db, std::int64_t document_id, const UploadedFile& file, const User& user) {
  const auto document = live_document(db, user.business_id, document_id);
  return new_version(db, document_id,
                     prepare_upload(file, max_upload_size_bytes(db, document.business_id), /*refuse_empty=*/false),
                     user);
}

Document new_version(db::Session& db, std::int64_t document_id, const PreparedUpload& upload, const User& user) {
  const auto document = live_document(db, user.business_id, document_id);
  // The current state must be copied before the UPDATE below overwrites it. With the document at
  // version 2, this adds a history row for version 2 and the document row becomes version 3. Only
  // the path, number, uploader and time are kept; the earlier file name, type and hash are not.
  db.execute("INSERT INTO document_versions (document_id, version, file_path, uploaded_by, uploaded_at) "
             "VALUES (?, ?, ?, ?, ?)",
             document.id, document.version, document.file_path, document.uploaded_by, document.uploaded_at);
  // Uploading the same bytes again finds the document's own file, so the path stays as it was
  // while the version number still rises.
  const auto stored = stored_content(db, document.business_id, upload, document.linked_module);
  db.execute(
      "UPDATE documents SET file_name = ?, file_path = ?, file_size = ?, mime_type = ?, content_hash = ?, "
      "version = ?, uploaded_by = ?, updated_by = ?, uploaded_at = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
      upload.file_name, stored.file_path, stored.file_size, upload.mime_type, upload.content_hash,
      document.current_version() + 1, user.id, user.id, now_text(), document.id);
  return find_document(db, document.business_id, document.id).value();
}

// Past versions come from their own table and the current one from the document row, so the two
// are joined here. A document at version 3 gives 1, 2 and 3 in that order, with only the last
// marked as current.
std::vector<VersionEntry> version_history(db::Session& db, std::int64_t business_id, std::int64_t document_id) {
  const auto document = existing_document(db, business_id, document_id);
  std::vector<VersionEntry> entries;
  for (const auto& past : rows_of<DocumentVersion>(
           db, version_from_row, std::string(VERSION_SELECT) + "WHERE document_id = ? ORDER BY version, id",
           document_id)) {
    entries.push_back({past.version.value_or(1), past.file_path, past.uploaded_by, past.uploaded_at, false});
  }
  entries.push_back({document.current_version(), document.file_path, document.uploaded_by, document.uploaded_at, true});
  return entries;
}

// A document holds a single link, so a second call replaces the first. Only the document is
// checked against the business; the module and record id are written as given.
Document attach_to_record(db::Session& db, std::int64_t business_id, std::int64_t document_id,
                          const std::string& module, std::int64_t record_id) {
  (void)existing_document(db, business_id, document_id);
  db.execute("UPDATE documents SET linked_module = ?, linked_record_id = ?, updated_at = CURRENT_TIMESTAMP "
             "WHERE id = ?",
             module, record_id, document_id);
  return find_document(db, business_id, document_id).value();
}

std::vector<Document> documents_for(db::Session& db, std::int64_t business_id, std::string_view module,
                                    std::int64_t record_id) {
  return rows_of<Document>(db, document_from_row,
                           std::string(DOCUMENT_SELECT) +
                               "WHERE d.business_id = ? AND d.linked_module = ? AND d.linked_record_id = ? "
                               "AND d.deleted_at IS NULL ORDER BY d.id DESC",
                           business_id, module, record_id);
}

// Only the row is marked: the file, the history and the sign-offs stay, and other documents may
// share that file. A second deletion is refused, which preserves who deleted the document first
// and when.
Document soft_delete_document(db::Session& db, std::int64_t document_id, const User& user) {
  const auto document = existing_document(db, user.business_id, document_id);
  if (document.is_deleted()) throw ValueError(fmt::format("document {} is already deleted", document_id));
  db.execute("UPDATE documents SET deleted_at = ?, deleted_by = ?, updated_by = ?, updated_at = CURRENT_TIMESTAMP "
             "WHERE id = ?",
             now_text(), user.id, user.id, document_id);
  return find_document(db, user.business_id, document_id).value();
}

DocumentApproval request_approval(db::Session& db, std::int64_t document_id, std::int64_t approver_id,
                                  const User& user) {
  const auto document = existing_document(db, user.business_id, document_id);
  // The approver must be an active user of the same business; all three failures give one message,
  // so it does not reveal that an id belongs to another business.
  const auto approver = load_user(db, approver_id);
  if (!approver || approver->business_id != user.business_id || !approver->is_active) {
    throw ValueError(fmt::format("approver_id {} is not an active user of this business", approver_id));
  }
  db.execute("INSERT INTO approvals (document_id, approver_id, status, requested_at) VALUES (?, ?, ?, ?)", document.id,
             approver_id, SIGN_OFF_PENDING, now_text());
  // Read before the engine is called, because inserts made there could change the last row id. The
  // approvals row has to exist first, as its id is what the engine's request refers to.
  const auto row_id = flushed_id(db);
  const approvals::RequestDetails details{
      .title = fmt::format("Document — {} (v{})", document.file_name, document.current_version()),
      .link = fmt::format("/documents/{}", document.id),
      .context_json = nlohmann::json{{"document_id", document.id}, {"named_approver_id", approver_id}}.dump()};
  (void)approvals::request_approval(db, SIGN_OFF_ENTITY, row_id, 0, user, details);
  return find_approval(db, user.business_id, row_id).value();
}

// The engine is asked before the row changes, so if require_approved throws, the row stays pending
// and no audit entry is written.
DocumentApproval approve(db::Session& db, std::int64_t approval_id, const User& user,
                         const std::optional<std::string>& comments) {
  const auto row = pending_row(db, approval_id, user);
  (void)approvals::require_approved(db, SIGN_OFF_ENTITY, row.id, std::string(SIGN_OFF_ENTITY));
  return decide(db, row, SIGN_OFF_APPROVED, comments ? text_or_null(*comments) : std::nullopt, user);
}

DocumentApproval reject(db::Session& db, std::int64_t approval_id, const User& user, const std::string& comments) {
  const auto row = pending_row(db, approval_id, user);
  if (trim(comments).empty()) throw ValueError("a reason is required to reject a document");
  // The row is decided before the engine's request is cancelled. Should control come back through
  // on_rejected, it finds the row no longer pending and stops there instead of rejecting twice.
  auto decided = decide(db, row, SIGN_OFF_REJECTED, comments, user);
  (void)approvals::cancel(db, SIGN_OFF_ENTITY, row.id, &user, comments);
  return decided;
}

// Takes the highest id whatever its status, while pending_approval takes the lowest id still
// pending. With request 4 decided and 6 and 9 pending, this gives 9 and the other gives 6. Neither
// checks the business, so the document must already have been looked up for the user's own.
std::optional<DocumentApproval> latest_approval(db::Session& db, std::int64_t document_id) {
  auto rows = rows_of<DocumentApproval>(
      db, approval_from_row, std::string(APPROVAL_SELECT) + "WHERE a.document_id = ? ORDER BY a.id DESC LIMIT 1",
      document_id);
  return rows.empty() ? std::nullopt : std::optional(std::move(rows.front()));
}

std::optional<DocumentApproval> pending_approval(db::Session& db, std::int64_t document_id) {
  auto rows = rows_of<DocumentApproval>(
      db, approval_from_row,
      std::string(APPROVAL_SELECT) + "WHERE a.document_id = ? AND a.status = ? ORDER BY a.id LIMIT 1", document_id,
      SIGN_OFF_PENDING);
  return rows.empty() ? std::nullopt : std::optional(std::move(rows.front()));
}

std::vector<QueuedApproval> approval_queue(db::Session& db, std::int64_t business_id) {
  std::vector<QueuedApproval> queue;
  for (auto& row : rows_of<DocumentApproval>(
           db, approval_from_row,
           std::string(APPROVAL_SELECT) +
               "JOIN documents d ON d.id = a.document_id WHERE d.business_id = ? AND a.status = ? "
               "ORDER BY a.requested_at, a.id",
           business_id, SIGN_OFF_PENDING)) {
    // The join above has already shown that this document exists in the business, so value() has
    // something to return. The document is fetched before row is moved into the queue, since its
    // document_id is still needed here.
    auto document = find_document(db, business_id, row.document_id).value();
    queue.push_back({std::move(row), std::move(document)});
  }
  return queue;
}

// Ties the engine's requests to the approvals rows: entity_id is the row id that request_approval
// handed over. Approval runs through approve with its full checks, so a row already decided makes
// it throw.
approvals::EntityHandler sign_off_entity() {
  return {
      .entity_type = std::string(SIGN_OFF_ENTITY),
      .label = "Document sign-off",
      .on_approved =
          [](db::Session& db, const approvals::ApprovalRequest& request, const User& user) {
            (void)approve(db, request.entity_id, user, std::string(kApprovedInQueue));
          },
      .on_rejected =
          [](db::Session& db, const approvals::ApprovalRequest& request, const User& user, const std::string& reason) {
            // A missing or already decided row is passed over without an error, because reject
            // itself cancels the request after deciding the row.
            const auto row = find_approval(db, user.business_id, request.entity_id);
            if (row && row->is_pending()) (void)reject(db, row->id, user, reason);
          },
      .amount_hint = "No amount; use the Always condition",
  };
}

std::vector<DocumentTemplate> business_templates(db::Session& db, std::int64_t business_id) {
  return rows_of<DocumentTemplate>(
      db, template_from_row, std::string(TEMPLATE_SELECT) + "WHERE business_id = ? ORDER BY name, id", business_id);
}

DocumentTemplate create_template(db::Session& db, std::int64_t business_id, const std::string& name,
                                 const std::string& text, const User& user,
                                 const std::optional<std::string>& template_type,
                                 const std::optional<std::string>& module,
                                 const std::optional<std::string>& variables_json) {
  if (trim(name).empty()) throw ValueError("name is required");
  // Plain text matches none of the admitted signatures, so save_file would refuse it; hence the
  // unchecked variant. Adding ".txt" fixes the extension even for a name with dots: "Offer v1.2"
  // is stored with ".txt", not ".2".
  const auto stored = save_unchecked(text, name + ".txt", kTemplateFolder);
  db.execute("INSERT INTO document_templates (business_id, name, template_type, file_path, module, variables_json, "
             "created_by) VALUES (?, ?, ?, ?, ?, ?, ?)",
             business_id, name, template_type, stored.file_path, module, variables_json, user.id);
  return rows_of<DocumentTemplate>(db, template_from_row, std::string(TEMPLATE_SELECT) + "WHERE id = ?", flushed_id(db))
      .front();
}

// Reads the template's text, fills in the context and stores the result as a new document at
// version 1, without a folder, a link or an expiry date. Each call writes its own file, even when
// the merged text is the same as before.
Document generate_from_template(db::Session& db, std::int64_t template_id, const MergeContext& context,
                                const User& user) {
  auto found = rows_of<DocumentTemplate>(db, template_from_row,
                                         std::string(TEMPLATE_SELECT) + "WHERE id = ? AND business_id = ?", template_id,
                                         user.business_id);
  if (found.empty()) throw unknown("template_id", template_id);
  const auto& source = found.front();
  if (!source.file_path) throw ValueError(fmt::format("template {} has no content to merge", template_id));
  // Starts as an object so that an empty context reaches merge_text as {} and not as null.
  nlohmann::json values = nlohmann::json::object();
  for (const auto& [field, value] : context) values[field] = value;
  std::string merged;
  try {
    // The size cap is given to the merge itself, and its exception is turned into a ValueError
    // worded for the person. A template file that cannot be read leaves as the StorageError of
    // read_file.
    merged = merge_text(read_file(*source.file_path), values, MAX_MERGED_BYTES);
  } catch (const TemplateOutputTooLarge&) {
    throw ValueError(fmt::format("the merged document would be larger than {} MB",
                                 MAX_MERGED_BYTES / static_cast<std::size_t>(kBytesPerMegabyte)));
  }
  const auto file_name = source.name + ".txt";
  // Without a module the file goes to the "generated" folder; a module whose name is not plain
  // ends up in "general", as storage_folder decides.
  const auto stored = save_unchecked(merged, file_name,
                                     source.module ? std::string_view(*source.module) : kGeneratedFolder);
  const auto now = now_text();
  // The hash is stored as for uploads, but stored_content also compares the MIME type, so an
  // upload detected as a PDF, image or office file does not pick up this text file.
  db.execute("INSERT INTO documents (business_id, file_name, file_path, file_size, mime_type, version, uploaded_by, "
             "uploaded_at, content_hash, created_by) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?, ?)",
             source.business_id, file_name, stored.file_path, stored.file_size, kMergedType, user.id, now,
             compute_sha256(merged), user.id);
  return find_document(db, source.business_id, flushed_id(db)).value();
}

}  // namespace tavrio::documents
