#pragma once
// The document store's service unit: the tables, the business's upload settings and every decision about whether a
// file is written. `upload_document` is the only way a file enters the store; identical content is stored once per
// business; a document can be versioned, soft-deleted, linked to one record of another module and sent for
// sign-off through the approval engine (entity "document", whose id is the sign-off row's).
//
// Every operation adds and flushes in the caller's transaction and never commits. Lookups by id are confined to one
// business (the acting user's where a user is passed): a record of another business is treated exactly as a
// missing one, with the same sentence. Refusals are ValueErrors (ApprovalRequired among them) or StorageErrors.
//
// For other modules: build an UploadedFile from the upload, call upload_document inside the request's transaction
// with the module's key and the record's id, keep the returned document's id, and show the sentence of a
// ValueError or StorageError to the person.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/access/tables.hpp"
#include "app/core/approvals/entity.hpp"
#include "app/modules/documents/storage.hpp"
#include "app/modules/documents/tables.hpp"

namespace tavrio::documents {

inline constexpr std::string_view MAX_UPLOAD_SETTING = "documents.max_upload_size_bytes";
inline constexpr std::string_view QUOTA_SETTING = "documents.storage_quota_bytes";
inline constexpr std::string_view SIGN_OFF_ENTITY = "document";
// The largest document a template merge may produce.
inline constexpr std::size_t MAX_MERGED_BYTES = 10u * 1024u * 1024u;

[[nodiscard]] std::int64_t max_upload_size_bytes(db::Session& db, std::int64_t business_id);
[[nodiscard]] std::int64_t storage_quota_bytes(db::Session& db, std::int64_t business_id);

struct QuotaStatus {
  std::int64_t used_bytes = 0;
  std::int64_t quota_bytes = 0;
  double percent_used = 0.0;  // one decimal; 0.0 when the quota is 0
  bool warning = false;       // from STORAGE_WARNING_THRESHOLD_PERCENT up
};
[[nodiscard]] QuotaStatus storage_quota_status(db::Session& db, std::int64_t business_id);

// An upload made ready for the store without touching the database: its size within the limit, its content
// checked (type, then extension, on the bytes as uploaded), a photo shrunk, and the stored bytes hashed. Slow for a
// large file: a screen prepares outside its write transaction (db::TransactionPause).
struct PreparedUpload {
  std::string file_name;  // as uploaded
  std::string bytes;      // to be stored
  std::string mime_type;  // of the stored bytes
  std::string content_hash;
};
// `refuse_empty`: a new upload refuses empty content with its own sentence; a new version leaves it to the check.
[[nodiscard]] PreparedUpload prepare_upload(const UploadedFile& file, std::int64_t max_bytes, bool refuse_empty = true);

[[nodiscard]] std::optional<Folder> find_folder(db::Session& db, std::int64_t business_id, std::int64_t folder_id);
// The business's folders by name: one flat list.
[[nodiscard]] std::vector<Folder> business_folders(db::Session& db, std::int64_t business_id);
Folder create_folder(db::Session& db, std::int64_t business_id, const std::string& name, const User& user,
                     std::optional<std::int64_t> parent_folder_id = std::nullopt,
                     const std::optional<std::string>& module = std::nullopt);

// The document of the business, soft-deleted or not.
[[nodiscard]] std::optional<Document> find_document(db::Session& db, std::int64_t business_id,
                                                    std::int64_t document_id);

struct UploadTarget {
  std::optional<std::int64_t> folder_id = {};
  std::optional<std::string> linked_module = {};
  std::optional<std::int64_t> linked_record_id = {};
  std::optional<std::chrono::year_month_day> expires_at = {};
};
Document upload_document(db::Session& db, const UploadedFile& file, const UploadTarget& target, const User& user);
Document upload_document(db::Session& db, const PreparedUpload& upload, const UploadTarget& target, const User& user);

Document new_version(db::Session& db, std::int64_t document_id, const UploadedFile& file, const User& user);
Document new_version(db::Session& db, std::int64_t document_id, const PreparedUpload& upload, const User& user);

struct VersionEntry {
  std::int64_t version = 1;
  std::string file_path;
  std::optional<std::int64_t> uploaded_by;
  std::optional<std::string> uploaded_at;
  bool is_current = false;
};
// The superseded versions by ascending version, then the current one.
[[nodiscard]] std::vector<VersionEntry> version_history(db::Session& db, std::int64_t business_id,
                                                        std::int64_t document_id);

Document attach_to_record(db::Session& db, std::int64_t business_id, std::int64_t document_id,
                          const std::string& module, std::int64_t record_id);
// The business's live documents attached to the record, newest first.
[[nodiscard]] std::vector<Document> documents_for(db::Session& db, std::int64_t business_id, std::string_view module,
                                                  std::int64_t record_id);
Document soft_delete_document(db::Session& db, std::int64_t document_id, const User& user);

DocumentApproval request_approval(db::Session& db, std::int64_t document_id, std::int64_t approver_id,
                                  const User& user);
DocumentApproval approve(db::Session& db, std::int64_t approval_id, const User& user,
                         const std::optional<std::string>& comments = std::nullopt);
DocumentApproval reject(db::Session& db, std::int64_t approval_id, const User& user, const std::string& comments);
// The document's newest sign-off row, whatever its status.
[[nodiscard]] std::optional<DocumentApproval> latest_approval(db::Session& db, std::int64_t document_id);
// The document's first pending sign-off row.
[[nodiscard]] std::optional<DocumentApproval> pending_approval(db::Session& db, std::int64_t document_id);

struct QueuedApproval {
  DocumentApproval approval;
  Document document;
};
// The pending sign-off rows of the business's documents (soft-deleted ones included), oldest request first.
[[nodiscard]] std::vector<QueuedApproval> approval_queue(db::Session& db, std::int64_t business_id);

// The entity "document" of the approval engine, with the hooks that apply the queue's decisions to the row.
[[nodiscard]] approvals::EntityHandler sign_off_entity();

[[nodiscard]] std::vector<DocumentTemplate> business_templates(db::Session& db, std::int64_t business_id);
DocumentTemplate create_template(db::Session& db, std::int64_t business_id, const std::string& name,
                                 const std::string& text, const User& user,
                                 const std::optional<std::string>& template_type = std::nullopt,
                                 const std::optional<std::string>& module = std::nullopt,
                                 const std::optional<std::string>& variables_json = std::nullopt);
// Field name → the posted text.
using MergeContext = std::map<std::string, std::string, std::less<>>;
Document generate_from_template(db::Session& db, std::int64_t template_id, const MergeContext& context,
                                const User& user);

}  // namespace tavrio::documents
