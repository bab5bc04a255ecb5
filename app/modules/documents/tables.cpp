/*
 * Maps rows of the document tables to plain records. Each SELECT text fixes a column order, and
 * the function below it reads those columns by position from 0, so the two must change together.
 * The texts hold no condition: restricting rows to one business, or leaving out soft-deleted
 * documents, is up to the query that appends to them.
 */
#include "app/modules/documents/tables.hpp"

#include "app/base/clock.hpp"
#include "app/db/session.hpp"

namespace tavrio::documents {

const char* const FOLDER_SELECT =
    "SELECT id, business_id, parent_folder_id, name, module, is_system_folder FROM folders ";

// The designated initialisers must keep the order in which the struct declares its fields, or the
// code will not compile.
Folder folder_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .parent_folder_id = row.optional_int64(2),
          .name = row.text(3),
          .module = row.optional_text(4),
          .is_system_folder = row.boolean(5)};
}

// Columns carry the alias because a join with approvals would otherwise make id ambiguous. A new
// column belongs at the end, after position 16; inserted earlier, it shifts each later index.
const char* const DOCUMENT_SELECT =
    "SELECT d.id, d.business_id, d.folder_id, d.file_name, d.file_path, d.file_size, d.mime_type, d.version, "
    "d.uploaded_by, d.uploaded_at, d.linked_module, d.linked_record_id, d.is_archived, d.expires_at, d.content_hash, "
    "d.deleted_at, d.deleted_by FROM documents d ";

Document document_from_row(const db::Query& row) {
  // A NULL expiry skips the parsing and leaves expires_at empty.
  const auto expiry = row.optional_text(13);
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .folder_id = row.optional_int64(2),
          .file_name = row.text(3),
          .file_path = row.text(4),
          .file_size = row.optional_int64(5),
          .mime_type = row.optional_text(6),
          .version = row.optional_int64(7),
          .uploaded_by = row.optional_int64(8),
          .uploaded_at = row.optional_text(9),
          .linked_module = row.optional_text(10),
          .linked_record_id = row.optional_int64(11),
          .is_archived = row.boolean(12),
          .expires_at = expiry ? parse_date(*expiry) : std::nullopt,
          .content_hash = row.optional_text(14),
          .deleted_at = row.optional_text(15),
          .deleted_by = row.optional_int64(16)};
}

const char* const VERSION_SELECT =
    "SELECT id, document_id, version, file_path, uploaded_by, uploaded_at FROM document_versions ";

// A NULL version stays empty here; no default of 1 is filled in.
DocumentVersion version_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .document_id = row.int64(1),
          .version = row.optional_int64(2),
          .file_path = row.text(3),
          .uploaded_by = row.optional_int64(4),
          .uploaded_at = row.optional_text(5)};
}

const char* const TEMPLATE_SELECT =
    "SELECT id, business_id, name, template_type, file_path, module, variables_json FROM document_templates ";

DocumentTemplate template_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .name = row.text(2),
          .template_type = row.optional_text(3),
          .file_path = row.optional_text(4),
          .module = row.optional_text(5),
          .variables_json = row.optional_text(6)};
}

// The alias keeps id distinct from documents.id when the two tables are joined.
const char* const APPROVAL_SELECT =
    "SELECT a.id, a.document_id, a.approver_id, a.status, a.comments, a.requested_at, a.actioned_at FROM approvals a ";

// The status text is copied unchecked, so is_pending holds only for an exact match with
// SIGN_OFF_PENDING.
DocumentApproval approval_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .document_id = row.int64(1),
          .approver_id = row.optional_int64(2),
          .status = row.text(3),
          .comments = row.optional_text(4),
          .requested_at = row.optional_text(5),
          .actioned_at = row.optional_text(6)};
}

}  // namespace tavrio::documents
