#pragma once
// Records of the document store's tables and their row mapping. Instants are kept in their stored text form, UTC
// without a zone; the expiry as a date.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.hpp"

namespace tavrio::documents {

inline constexpr std::string_view SIGN_OFF_PENDING = "pending";
inline constexpr std::string_view SIGN_OFF_APPROVED = "approved";
inline constexpr std::string_view SIGN_OFF_REJECTED = "rejected";

struct Folder {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> parent_folder_id;
  std::string name;
  std::optional<std::string> module;
  bool is_system_folder = false;
};

struct Document {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> folder_id;
  std::string file_name;
  std::string file_path;
  std::optional<std::int64_t> file_size;
  std::optional<std::string> mime_type;
  std::optional<std::int64_t> version;
  std::optional<std::int64_t> uploaded_by;
  std::optional<std::string> uploaded_at;
  std::optional<std::string> linked_module;
  std::optional<std::int64_t> linked_record_id;
  bool is_archived = false;
  std::optional<std::chrono::year_month_day> expires_at;
  std::optional<std::string> content_hash;
  std::optional<std::string> deleted_at;
  std::optional<std::int64_t> deleted_by;

  [[nodiscard]] bool is_deleted() const { return deleted_at.has_value(); }
  // The version number, 1 when the row holds none.
  [[nodiscard]] std::int64_t current_version() const { return version.value_or(1); }
};

struct DocumentVersion {
  std::int64_t id = 0;
  std::int64_t document_id = 0;
  std::optional<std::int64_t> version;
  std::string file_path;
  std::optional<std::int64_t> uploaded_by;
  std::optional<std::string> uploaded_at;
};

struct DocumentTemplate {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string name;
  std::optional<std::string> template_type;
  std::optional<std::string> file_path;
  std::optional<std::string> module;
  std::optional<std::string> variables_json;
};

// A document's sign-off row (table `approvals`).
struct DocumentApproval {
  std::int64_t id = 0;
  std::int64_t document_id = 0;
  std::optional<std::int64_t> approver_id;
  std::string status{SIGN_OFF_PENDING};
  std::optional<std::string> comments;
  std::optional<std::string> requested_at;
  std::optional<std::string> actioned_at;

  [[nodiscard]] bool is_pending() const { return status == SIGN_OFF_PENDING; }
};

// "SELECT {columns} FROM {table} {alias} ", to be followed by the condition; read with the matching *_from_row.
extern const char* const FOLDER_SELECT;
[[nodiscard]] Folder folder_from_row(const db::Query& row);
extern const char* const DOCUMENT_SELECT;  // alias d
[[nodiscard]] Document document_from_row(const db::Query& row);
extern const char* const VERSION_SELECT;
[[nodiscard]] DocumentVersion version_from_row(const db::Query& row);
extern const char* const TEMPLATE_SELECT;
[[nodiscard]] DocumentTemplate template_from_row(const db::Query& row);
extern const char* const APPROVAL_SELECT;  // alias a
[[nodiscard]] DocumentApproval approval_from_row(const db::Query& row);

// Every row of a query, mapped.
template <class Row, class Map, class... Args>
std::vector<Row> rows_of(db::Session& db, Map map, std::string_view sql, const Args&... args) {
  std::vector<Row> rows;
  auto query = db.query(sql, args...);
  while (query.next()) rows.push_back(map(query));
  return rows;
}

}  // namespace tavrio::documents
