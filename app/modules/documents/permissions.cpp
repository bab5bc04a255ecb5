/*
 * Lists the documents permissions as module, action and description; the routes ask for them
 * joined by a dot, such as "documents.view", so a renamed action has to change there too.
 */
#include "app/modules/documents/permissions.hpp"

namespace tavrio::documents {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"documents", "view", "Browse folders and view documents"},
    {"documents", "upload", "Upload documents"},
    {"documents", "delete", "Delete or archive documents"},
    {"documents", "approve", "Approve or reject a document"},
    {"documents", "manage_folders", "Create and manage folders"},
    {"documents", "manage_templates", "Manage document templates"},
};

}  // namespace tavrio::documents
