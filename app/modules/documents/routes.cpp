/*
 * Serves the pages under /documents: browsing, uploading, sign-off, templates, the attachment
 * widget and the single document. A handler checks its permission first, then reads path and form,
 * calls the store, and after a change commits before it answers. Files pass through read_upload,
 * which trims them, and prepared, which processes them, before the store records them. Refusals
 * take one of two ways: refusing ends the request with an error, while answer_form_post draws the
 * upload form or widget again with the sentence.
 */
#include "app/modules/documents/routes.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/number_text.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/modules/registry.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/modules/documents/attach_targets.hpp"
#include "app/modules/documents/store.hpp"

namespace tavrio::documents {

namespace {

using nlohmann::json;

// These codes join the module and action of the entries in permissions.cpp, so {"documents",
// "view"} is "documents.view" here. A code changed on one side only would no longer match.
constexpr const char* kView = "documents.view";
constexpr const char* kUpload = "documents.upload";
constexpr const char* kDelete = "documents.delete";
constexpr const char* kApprove = "documents.approve";
constexpr const char* kManageFolders = "documents.manage_folders";
constexpr const char* kManageTemplates = "documents.manage_templates";
// Kept out of both the merge context and the fields a template asks for.
constexpr const char* kCsrfField = "csrf_token";
constexpr std::string_view kInvalidTarget = "Choose a valid record to link";
constexpr double kBytesPerMegabyte = 1048576.0;
constexpr double kBytesPerKilobyte = 1024.0;
// The upload routes keep at most this much of a file; an upload past it is read to its end and dropped, so the
// person still reads the size sentence. A business limit set higher is held to it.
constexpr std::size_t kUploadCeilingBytes = static_cast<std::size_t>(DEFAULT_MAX_UPLOAD_SIZE_BYTES);

std::string document_url(std::int64_t id) { return fmt::format("/documents/{}", id); }

// A refusal of a post that is not the upload form: rolled back, and answered 400 with the sentence shown.
web::Response refusing(const std::function<web::Response()>& work) {
  // Only these two exception types are translated. An exception of another kind passes through
  // with its own status and text.
  try {
    return work();
  } catch (const ValueError& refusal) {
    throw BusinessRuleError(refusal.what());
  } catch (const StorageError& refusal) {
    throw BusinessRuleError(refusal.what());
  }
}

// The store's StorageError read as a refusal of the form that posted the file.
std::function<web::Response()> storing(const std::function<web::Response()>& work) {
  // Captures work by value because the returned function outlives this call. The translation to
  // ValueError is what lets answer_form_post treat a storage refusal like a wrong form field.
  return [work] {
    try {
      return work();
    } catch (const StorageError& refusal) {
      throw ValueError(refusal.what());
    }
  };
}

// A missing size gives an empty text, and 0 gives "0.0 KB". 1536 bytes read "1.5 KB" and 1048576
// read "1.0 MB". The unit is chosen before rounding, so 1048575 bytes read "1024.0 KB".
std::string size_text(std::optional<std::int64_t> bytes) {
  if (!bytes) return "";
  const auto size = static_cast<double>(*bytes);
  return size < kBytesPerMegabyte ? fmt::format("{:.1f} KB", size / kBytesPerKilobyte)
                                  : fmt::format("{:.1f} MB", size / kBytesPerMegabyte);
}

// A missing time stays JSON null rather than an empty text, so a template can test for it.
json shown_instant_json(const std::optional<std::string>& stored) {
  return stored ? json(shown_time(*stored)) : json(nullptr);
}

// The one shape in which the browser, the approvals queue, the widget and the detail page receive
// a document; a key renamed here has to change in the templates of all four. Missing values become
// null, and the stored file path is left out, since a page reaches the file through file_url.
json document_json(const Document& document) {
  return {{"id", document.id},
          {"url", document_url(document.id)},
          {"file_url", document_url(document.id) + "/file"},
          {"file_name", document.file_name},
          {"size_text", size_text(document.file_size)},
          {"mime_type", json_text_or_null(document.mime_type)},
          {"version", document.current_version()},
          {"uploaded_at", shown_instant_json(document.uploaded_at)},
          {"linked_module", json_text_or_null(document.linked_module)},
          {"linked_module_name",
           document.linked_module ? json(modules::module_name(*document.linked_module)) : json(nullptr)},
          {"linked_record_id", document.linked_record_id ? json(*document.linked_record_id) : json(nullptr)},
          {"expires_at", document.expires_at ? json(format_date(*document.expires_at)) : json(nullptr)},
          {"is_deleted", document.is_deleted()},
          {"deleted_at", shown_instant_json(document.deleted_at)}};
}

json documents_json(const std::vector<Document>& documents) {
  auto rows = json::array();
  for (const auto& document : documents) rows.push_back(document_json(document));
  return rows;
}

// Compares an optional with an id: without a selected folder no row is marked, because an empty
// optional equals no number.
json folders_json(const std::vector<Folder>& folders, std::optional<std::int64_t> selected) {
  auto rows = json::array();
  for (const auto& folder : folders) {
    rows.push_back({{"id", folder.id}, {"name", folder.name}, {"selected", selected == folder.id}});
  }
  return rows;
}

json approval_json(const DocumentApproval& approval) {
  return {{"id", approval.id},
          {"document_id", approval.document_id},
          {"approver_id", approval.approver_id ? json(*approval.approver_id) : json(nullptr)},
          {"status", approval.status},
          {"status_text", status_words(approval.status)},
          {"comments", json_text_or_null(approval.comments)},
          {"requested_at", shown_instant_json(approval.requested_at)}};
}

// An optional whole number of the form, refused with the field named when it is not one.
std::optional<std::int64_t> form_number(const web::Request& request, const std::string& name) {
  const auto text = text_or_null(web::form_text(request, name));
  // An absent value is no error: the field is optional, and the caller gets no number. A text such
  // as "abc" is refused below rather than taken as absent, so a mistyped folder does not silently
  // become no folder.
  if (!text) return std::nullopt;
  const auto number = parse_int64(*text);
  if (!number) throw ValueError(fmt::format("{} must be a whole number: '{}'", name, *text));
  return number;
}

// Works like form_number: an absent date means no expiry, and a text that is not a date throws
// ValueError naming the field.
std::optional<std::chrono::year_month_day> form_expiry(const web::Request& request) {
  const auto text = text_or_null(web::form_text(request, "expires_at"));
  if (!text) return std::nullopt;
  const auto day = parse_date(*text);
  if (!day) throw ValueError(fmt::format("expires_at must be a date written YYYY-MM-DD: '{}'", *text));
  return day;
}

std::int64_t max_size_bytes(web::Request& request, const User& user) {
  return max_upload_size_bytes(request.db(), user.business_id);
}

// The posted file as the store takes it: at most one byte more than the business's limit, so a larger upload is
// refused for its size without being held whole.
UploadedFile read_upload(const web::Request& request, std::int64_t max_bytes) {
  const auto& part = web::required_form_file(request, "file");
  // The extra byte is what shows that a file is too large. With a limit of 100 a file of 250 bytes
  // is cut to 101, still over the limit, while one of 80 is kept whole. Cutting to exactly 100
  // would make the large file look like one that fits. A negative limit counts as 0.
  const auto kept = static_cast<std::size_t>(std::max<std::int64_t>(max_bytes, 0)) + 1;
  return {.filename = part.filename.empty() ? std::string("upload") : part.filename,
          .content_type = text_or_null(part.content_type),
          .content = part.content.substr(0, std::min(kept, part.content.size()))};
}

// Checks, shrinks and hashes the upload outside the request's write transaction.
PreparedUpload prepared(web::Request& request, const UploadedFile& file, std::int64_t max_bytes, bool refuse_empty) {
  // The pause lasts until this function is left, by return or by exception, so it covers the whole
  // of prepare_upload. The limit was read before it and comes in as a plain value, so the work in
  // between needs no query for it.
  const db::TransactionPause unlocked(request.db());
  return prepare_upload(file, max_bytes, refuse_empty);
}

// The lookup is tied to the user's business, so a document of another business gets the same 404
// as one that does not exist. Deletion is not checked here; document_file does that itself.
Document own_document(web::Request& request, const User& user) {
  auto document = find_document(request.db(), user.business_id, web::path_int(request, "document_id"));
  if (!document) throw HttpError(404, "Document not found");
  return *document;
}

// ---- The browser and the upload form

web::Response documents_home(web::Request& request) {
  (void)require_permission(request, kView);
  return web::Response::redirect("/documents/browse");
}

// The SQL compares the folder with IS instead of =, because IS also matches NULL with NULL.
// Without folder_id in the query the page lists the documents that lie in no folder; with = that
// list would be empty.
web::Response browse(web::Request& request) {
  const auto user = require_permission(request, kView);
  auto& db = request.db();
  const auto folder_id = web::optional_query_int(request, "folder_id");
  const auto documents = rows_of<Document>(
      db, document_from_row,
      std::string(DOCUMENT_SELECT) +
          "WHERE d.business_id = ?1 AND d.deleted_at IS NULL AND d.folder_id IS ?2 ORDER BY d.file_name, d.id",
      user.business_id, folder_id);
  const auto quota = storage_quota_status(db, user.business_id);
  return templates()->render(request, "documents/browse.html",
                             {{"title", "Documents"},
                              {"folders", folders_json(business_folders(db, user.business_id), folder_id)},
                              {"documents", documents_json(documents)},
                              {"folder_id", folder_id ? json(*folder_id) : json(nullptr)},
                              {"quota",
                               {{"used_bytes", quota.used_bytes},
                                {"quota_bytes", quota.quota_bytes},
                                {"used_text", size_text(quota.used_bytes)},
                                {"quota_text", size_text(quota.quota_bytes)},
                                {"percent_used", fmt::format("{:.1f}", quota.percent_used)},
                                {"warning", quota.warning}}},
                              {"can_upload", has_permission(db, user, kUpload)},
                              {"can_manage_folders", has_permission(db, user, kManageFolders)}});
}

web::Response folder_new_submit(web::Request& request) {
  const auto user = require_permission(request, kManageFolders);
  return refusing([&] {
    const auto name = web::required_form_text(request, "name");
    (void)create_folder(request.db(), user.business_id, name, user, form_number(request, "parent_folder_id"));
    // Comes after create_folder has returned, so a refused name or parent leaves nothing
    // committed.
    request.db().commit();
    return web::Response::redirect("/documents/browse");
  });
}

// Draws the empty form as well as the form after a refusal; an empty error becomes null for the
// template. The limit is given as a number and as text: 26214400 bytes are 25.0 and "25".
web::Response upload_page(web::Request& request, const User& user, std::optional<std::int64_t> folder_id,
                          const std::string& error, int status = 200) {
  auto& db = request.db();
  return templates()->render(
      request, "documents/upload.html",
      {{"title", "Upload a document"},
       {"folders", folders_json(business_folders(db, user.business_id), folder_id)},
       {"folder_id", folder_id ? json(*folder_id) : json(nullptr)},
       {"max_size_mb", static_cast<double>(max_size_bytes(request, user)) / kBytesPerMegabyte},
       {"max_size_text", fmt::format("{:.0f}", static_cast<double>(max_size_bytes(request, user)) / kBytesPerMegabyte)},
       {"error", error.empty() ? json(nullptr) : json(error)}},
      status);
}

web::Response upload_form(web::Request& request) {
  const auto user = require_permission(request, kUpload);
  return upload_page(request, user, web::optional_query_int(request, "folder_id"), "");
}

web::Response upload_submit(web::Request& request) {
  const auto user = require_permission(request, kUpload);
  return answer_form_post(
      request, storing([&] {
        // The same limit serves read_upload and prepare_upload. The trimming leaves one byte above
        // it, which works only if both use the same value.
        const auto limit = max_size_bytes(request, user);
        const auto file = read_upload(request, limit);
        // The form fields are parsed before the file is processed, so a wrong folder number or
        // date is refused without first shrinking and hashing the file.
        const UploadTarget target{.folder_id = form_number(request, "folder_id"),
                                  .linked_module = text_or_null(web::form_text(request, "linked_module")),
                                  .linked_record_id = form_number(request, "linked_record_id"),
                                  .expires_at = form_expiry(request)};
        const auto upload = prepared(request, file, limit, /*refuse_empty=*/true);
        const auto document = upload_document(request.db(), upload, target, user);
        // The document has to be committed before the redirect, as the browser asks for its page
        // in a new request.
        request.db().commit();
        return web::Response::redirect(document_url(document.id));
      }),
      [&](const std::string& error) {
        // Reads the folder again with parse_int64 and not form_number: the refusal may be about
        // this very field, and form_number would throw a second time while the form is being
        // drawn. An unreadable folder leaves none selected.
        const auto folder_text = text_or_null(web::form_text(request, "folder_id"));
        return upload_page(request, user, folder_text ? parse_int64(*folder_text) : std::nullopt, error);
      });
}

// ---- Sign-off

web::Response approvals_queue(web::Request& request) {
  const auto user = require_permission(request, kApprove);
  auto rows = json::array();
  // Each row carries the approval together with its document, so the page needs no lookup per row.
  for (const auto& queued : approval_queue(request.db(), user.business_id)) {
    rows.push_back({{"approval", approval_json(queued.approval)}, {"document", document_json(queued.document)}});
  }
  return templates()->render(request, "documents/approvals.html",
                             {{"title", "Document approvals"}, {"rows", std::move(rows)}});
}

// The comment is optional for an approval, whereas approval_reject_submit requires one. The
// approval is named by its own id in the path, not by its document's.
web::Response approval_approve_submit(web::Request& request) {
  const auto user = require_permission(request, kApprove);
  return refusing([&] {
    (void)approve(request.db(), web::path_int(request, "approval_id"), user,
                  text_or_null(web::form_text(request, "comments")));
    request.db().commit();
    return web::Response::redirect("/documents/approvals");
  });
}

web::Response approval_reject_submit(web::Request& request) {
  const auto user = require_permission(request, kApprove);
  return refusing([&] {
    (void)reject(request.db(), web::path_int(request, "approval_id"), user,
                 web::required_form_text(request, "comments"));
    request.db().commit();
    return web::Response::redirect("/documents/approvals");
  });
}

// ---- Templates

// The names a template's placeholders and sections use, in the order of first use: the fields its merge form asks
// for. A text that cannot be read asks for none.
json placeholder_fields(const DocumentTemplate& stored) {
  auto fields = json::array();
  std::string text;
  try {
    // A template without a file leaves the text empty, and the loop below then finds no names.
    if (stored.file_path) text = read_file(*stored.file_path);
  } catch (const StorageError&) {
    // Answers the empty list instead of failing, so one unreadable file does not take down the
    // whole templates page.
    return fields;
  }
  std::vector<std::string> names;
  constexpr std::string_view kNotAField = "/>!={&";
  // Walks the tags from left to right. For "{{#items}}{{name}}{{/items}}{{name}}" the result is
  // "items" and "name": the section's opening tag gives its name, the closing tag is skipped and
  // the second "name" is already known.
  for (auto open = text.find("{{"); open != std::string::npos; open = text.find("{{", open + 2)) {
    const auto close = text.find("}}", open + 2);
    // A tag that is never closed ends the search; the names found up to there are kept.
    if (close == std::string::npos) break;
    auto name = trimmed(std::string_view(text).substr(open + 2, close - open - 2));
    // Opening tags of sections, "#" and inverted "^", name a value as well, so the mark is cut off
    // and the rest is trimmed again: "{{# items }}" gives "items".
    if (!name.empty() && (name.front() == '#' || name.front() == '^')) name = trimmed(name.substr(1));
    // Skips tags that ask for no field: empty ones, "." for the current item, the CSRF token, and
    // those that begin with one of the marks in kNotAField, such as the closing "/" or the comment
    // "!".
    if (name.empty() || name == "." || name == kCsrfField || kNotAField.find(name.front()) != std::string_view::npos) {
      continue;
    }
    // A linear search in a vector rather than a set, because the order of first use has to
    // survive.
    if (std::ranges::find(names, name) == names.end()) names.push_back(name);
  }
  for (const auto& name : names) fields.push_back({{"name", name}});
  return fields;
}

web::Response templates_list(web::Request& request) {
  const auto user = require_permission(request, kManageTemplates);
  auto rows = json::array();
  // Reads the file of each template to find its fields, so the cost of this page grows with the
  // number and size of the templates.
  for (const auto& stored : business_templates(request.db(), user.business_id)) {
    rows.push_back({{"id", stored.id},
                    {"name", stored.name},
                    {"template_type", json_text_or_null(stored.template_type)},
                    {"module", stored.module ? json(modules::module_name(*stored.module)) : json(nullptr)},
                    {"fields", placeholder_fields(stored)}});
  }
  return templates()->render(request, "documents/templates.html",
                             {{"title", "Document templates"}, {"templates", std::move(rows)}});
}

web::Response template_new_submit(web::Request& request) {
  // Name and content are required, while type and module may be left out. The commit stands after
  // the try block and is reached only when the template was created.
  const auto user = require_permission(request, kManageTemplates);
  try {
    (void)create_template(request.db(), user.business_id, web::required_form_text(request, "name"),
                          web::required_form_text(request, "content"), user,
                          text_or_null(web::form_text(request, "template_type")),
                          text_or_null(web::form_text(request, "module")));
  } catch (const ValueError& refusal) {
    throw BusinessRuleError(refusal.what());
  }
  request.db().commit();
  return web::Response::redirect("/documents/templates");
}

// Every posted field but the CSRF token, which must never be written into a document.
MergeContext merge_context(const web::Request& request) {
  // Other fields are passed on even when the template has no use for them; nothing is matched
  // against placeholder_fields here.
  MergeContext context;
  for (const auto& [name, value] : request.form()) {
    if (name != kCsrfField) context.emplace(name, value);
  }
  return context;
}

web::Response template_generate_submit(web::Request& request) {
  const auto user = require_permission(request, kManageTemplates);
  // Declared outside the try block because the redirect after the commit still needs the id.
  std::int64_t document_id = 0;
  try {
    document_id =
        generate_from_template(request.db(), web::path_int(request, "template_id"), merge_context(request), user).id;
  } catch (const ValueError& refusal) {
    throw BusinessRuleError(refusal.what());
  }
  request.db().commit();
  return web::Response::redirect(document_url(document_id));
}

// ---- The attachment widget

web::Response widget_fragment(web::Request& request, const User& user, const std::string& error = "",
                              int status = 200) {
  auto& db = request.db();
  // The plain name goes to the lookup and the template; only the widget URL gets it
  // percent-encoded, since a character such as "/" would otherwise split the path.
  const auto module_name = request.path_params.at("module_name");
  const auto record_id = web::path_int(request, "record_id");
  return templates()->render(
      request, "documents/_widget.html",
      {{"module_name", module_name},
       {"record_id", record_id},
       {"widget_url", fmt::format("/documents/widget/{}/{}", web::percent_encode(module_name), record_id)},
       {"documents", documents_json(documents_for(db, user.business_id, module_name, record_id))},
       {"can_upload", has_permission(db, user, kUpload)},
       {"can_delete", has_permission(db, user, kDelete)},
       {"error", error.empty() ? json(nullptr) : json(error)}},
      status);
}

web::Response widget(web::Request& request) {
  const auto user = require_permission(request, kView);
  return widget_fragment(request, user);
}

// A widget post: the refreshed fragment, or on a refusal the fragment as it was with the sentence, at 400.
web::Response widget_post(web::Request& request, const User& user, const std::function<void()>& work) {
  // The fragment is drawn after the commit, so it lists the documents as they now stand, including
  // the one just added and without the one just removed. When work throws, the commit is skipped
  // and the second function draws the fragment with the error. Both functions hold references to
  // this call's arguments, so they must not be kept beyond it.
  return answer_form_post(request, storing([&] {
                            work();
                            request.db().commit();
                            return widget_fragment(request, user);
                          }),
                          [&](const std::string& error) { return widget_fragment(request, user, error); });
}

// The link comes from the path and not from the form, so the document is attached to the record
// whose widget was used. Folder and expiry stay unset, unlike in upload_submit.
web::Response widget_upload(web::Request& request) {
  const auto user = require_permission(request, kUpload);
  return widget_post(request, user, [&] {
    const auto limit = max_size_bytes(request, user);
    const auto upload = prepared(request, read_upload(request, limit), limit, /*refuse_empty=*/true);
    (void)upload_document(request.db(), upload,
                          {.linked_module = request.path_params.at("module_name"),
                           .linked_record_id = web::path_int(request, "record_id")},
                          user);
  });
}

// Soft-deletes the document itself and does not merely undo its link to the record. The module and
// record in the path serve to draw the refreshed fragment.
web::Response widget_remove(web::Request& request) {
  const auto user = require_permission(request, kDelete);
  return widget_post(request, user,
                     [&] { (void)soft_delete_document(request.db(), web::path_int(request, "document_id"), user); });
}

// ---- One document

json users_json(db::Session& db, std::int64_t business_id) {
  auto rows = json::array();
  for (const auto& person : load_business_users(db, business_id)) {
    // Inactive people are left out of the list the detail page offers.
    if (person.is_active) rows.push_back({{"id", person.id}, {"name", person.display_name()}});
  }
  return rows;
}

json history_json(const std::vector<VersionEntry>& history) {
  auto rows = json::array();
  for (const auto& entry : history) {
    rows.push_back({{"version", entry.version},
                    {"uploaded_at", shown_instant_json(entry.uploaded_at)},
                    {"is_current", entry.is_current}});
  }
  return rows;
}

web::Response document_detail(web::Request& request) {
  const auto user = require_permission(request, kView);
  auto& db = request.db();
  const auto document = own_document(request, user);
  const bool can_upload = has_permission(db, user, kUpload);
  auto targets = json::array();
  // Targets are loaded only for users who may upload, the permission document_attach asks for. It
  // spares the others four queries with up to 400 rows in all.
  if (can_upload) {
    for (const auto& target : attachment_targets(db, user.business_id)) {
      // The value, such as "crm:12", is the text chosen_target later takes apart. Module and id
      // must both match for a target to be selected; a document without a link matches none.
      targets.push_back(
          {{"value", target.value},
           {"label", target.label},
           {"selected", document.linked_module == target.module && document.linked_record_id == target.record_id}});
    }
  }
  const auto pending = pending_approval(db, document.id);
  const auto latest = latest_approval(db, document.id);
  // The entry has_attachment_targets must stay ahead of attachment_targets: a braced list is
  // evaluated from left to right, and the later entry moves the array away. In the other order the
  // flag would be read from a moved-from value.
  return templates()->render(request, "documents/detail.html",
                             {{"title", document.file_name},
                              {"document", document_json(document)},
                              {"history", history_json(version_history(db, user.business_id, document.id))},
                              {"pending_approval", pending ? approval_json(*pending) : json(nullptr)},
                              {"sign_off", latest ? approval_json(*latest) : json(nullptr)},
                              {"can_upload", can_upload},
                              {"can_delete", has_permission(db, user, kDelete)},
                              {"can_approve", has_permission(db, user, kApprove)},
                              {"users", users_json(db, user.business_id)},
                              {"has_attachment_targets", !targets.empty()},
                              {"attachment_targets", std::move(targets)}});
}

// Types shown in place; anything else stored is offered as a download of bytes.
bool shown_inline(std::string_view type) {
  // The comparison is exact, so a stored type with a parameter, such as "text/plain;
  // charset=utf-8", counts as not listed and is downloaded.
  return type == PDF_TYPE || type == JPEG_TYPE || type == PNG_TYPE || type == DOCX_TYPE || type == XLSX_TYPE ||
         type == "text/plain";
}

web::Response document_file(web::Request& request) {
  const auto user = require_permission(request, kView);
  const auto document = own_document(request, user);
  // A deleted document keeps its detail page, but its file is answered with 404, as is one whose
  // stored path absolute_path does not accept.
  if (document.is_deleted() || !absolute_path(document.file_path)) throw HttpError(404, "Document not found");
  // A missing type becomes an empty text, which is not in the inline list, so the file goes out as
  // a download.
  const auto type = document.mime_type.value_or("");
  const bool inline_type = shown_inline(type);
  web::Response answer;
  // Loads the whole file into memory before the answer is sent.
  answer.body = read_file(document.file_path);
  // Type and disposition are chosen by the same flag and have to agree: an unlisted type goes out
  // as plain bytes and as an attachment, so the browser does not open it in place.
  answer.content_type = inline_type ? type : "application/octet-stream";
  answer.set_header("Content-Disposition",
                    web::content_disposition(inline_type ? "inline" : "attachment", document.file_name));
  // Tells the browser to keep to the declared type instead of guessing another from the bytes.
  answer.set_header("X-Content-Type-Options", "nosniff");
  return answer;
}

web::Response document_new_version(web::Request& request) {
  const auto user = require_permission(request, kUpload);
  return refusing([&] {
    // Looks the document up first, so an unknown id is answered before the file is processed.
    const auto document = own_document(request, user);
    const auto limit = max_size_bytes(request, user);
    // Unlike the two upload routes this one passes false for refuse_empty.
    const auto upload = prepared(request, read_upload(request, limit), limit, /*refuse_empty=*/false);
    (void)new_version(request.db(), document.id, upload, user);
    request.db().commit();
    return web::Response::redirect(document_url(document.id));
  });
}

// Goes back to the browser and not to the document, as the listing there leaves deleted documents
// out.
web::Response document_delete(web::Request& request) {
  const auto user = require_permission(request, kDelete);
  return refusing([&] {
    (void)soft_delete_document(request.db(), web::path_int(request, "document_id"), user);
    request.db().commit();
    return web::Response::redirect("/documents/browse");
  });
}

// The record the form names: `target` as "{module}:{id}", else the `module` and `record_id` fields; it must be one
// of the user's attach targets.
AttachTarget chosen_target(web::Request& request, const User& user) {
  std::string module;
  std::optional<std::int64_t> record_id;
  // A target takes precedence: when it is filled in, the separate fields are not read, even if the
  // target turns out to be malformed. "crm:12" gives module "crm" and id 12. A target without a
  // colon leaves the module empty and is refused below.
  if (const auto target = text_or_null(web::form_text(request, "target"))) {
    const auto colon = target->find(':');
    if (colon != std::string::npos) {
      module = target->substr(0, colon);
      record_id = parse_int64(std::string_view(*target).substr(colon + 1));
    }
  } else {
    module = trimmed(web::form_text(request, "module"));
    record_id = parse_int64(trim(web::form_text(request, "record_id")));
  }
  // Stops an empty module or an unreadable id before any query runs, and makes it sound to
  // dereference record_id in the search below.
  if (module.empty() || !record_id) throw BusinessRuleError(std::string(kInvalidTarget));
  // The list is built afresh and the posted pair must be in it, so the link is held to the
  // business's own records. It reaches only as far back as attachment_targets does: a record older
  // than the newest 100 of its kind is refused like an unknown one.
  const auto targets = attachment_targets(request.db(), user.business_id);
  const auto found = std::ranges::find_if(targets, [&](const AttachTarget& candidate) {
    return candidate.module == module && candidate.record_id == *record_id;
  });
  if (found == targets.end()) throw BusinessRuleError(std::string(kInvalidTarget));
  // Returns a copy, since the list the iterator points into ends with this function.
  return *found;
}

web::Response document_attach(web::Request& request) {
  const auto user = require_permission(request, kUpload);
  const auto document = own_document(request, user);
  // Stands outside refusing because chosen_target already throws BusinessRuleError with the
  // sentence to show.
  const auto target = chosen_target(request, user);
  return refusing([&] {
    (void)attach_to_record(request.db(), user.business_id, document.id, target.module, target.record_id);
    request.db().commit();
    return web::Response::redirect(document_url(document.id));
  });
}

// Asking for a sign-off needs the upload permission, not the approve one. The approver is a
// required number of the form, and the redirect goes back to the same document.
web::Response document_request_approval(web::Request& request) {
  const auto user = require_permission(request, kUpload);
  return refusing([&] {
    (void)request_approval(request.db(), web::path_int(request, "document_id"),
                           web::required_form_int(request, "approver_id"), user);
    request.db().commit();
    return web::Response::redirect(document_url(web::path_int(request, "document_id")));
  });
}

}  // namespace

// The paths are relative to /documents, while the redirects in the handlers spell the full path; a
// change of the prefix has to reach those as well.
web::Router router() {
  web::Router routes;
  // Fixed paths first: "/{document_id}" would take them otherwise.
  routes.get("/", documents_home);  // "/documents" itself
  routes.get("/browse", browse);
  routes.post("/folders/new", folder_new_submit);
  routes.get("/upload", upload_form);
  // The limit acts while the body is being read, whereas read_upload trims a file that is already
  // in memory. The widget upload and the new-version route carry the same limit, and a further
  // route that takes a file needs it too.
  routes.post("/upload", upload_submit).body_limit(kUploadCeilingBytes, web::BodyOverflow::KeepHead);
  routes.get("/approvals", approvals_queue);
  routes.post("/approvals/{approval_id:int}/approve", approval_approve_submit);
  routes.post("/approvals/{approval_id:int}/reject", approval_reject_submit);
  routes.get("/templates", templates_list);
  routes.post("/templates/new", template_new_submit);
  routes.post("/templates/{template_id:int}/generate", template_generate_submit);
  routes.get("/widget/{module_name}/{record_id:int}", widget);
  routes.post("/widget/{module_name}/{record_id:int}/upload", widget_upload)
      .body_limit(kUploadCeilingBytes, web::BodyOverflow::KeepHead);
  routes.post("/widget/{module_name}/{record_id:int}/{document_id:int}/remove", widget_remove);
  // The ":int" paths hand their number to path_int in the handlers under the same name, so a
  // renamed parameter has to change in both places.
  routes.get("/{document_id:int}", document_detail);
  routes.get("/{document_id:int}/file", document_file);
  routes.post("/{document_id:int}/new-version", document_new_version)
      .body_limit(kUploadCeilingBytes, web::BodyOverflow::KeepHead);
  routes.post("/{document_id:int}/delete", document_delete);
  routes.post("/{document_id:int}/attach", document_attach);
  routes.post("/{document_id:int}/request-approval", document_request_approval);
  return routes;
}

}  // namespace tavrio::documents
