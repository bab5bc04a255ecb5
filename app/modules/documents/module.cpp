/*
 * Registers what the documents module offers in one chained call: its permissions and routes, a
 * badge count of pending approvals, the generator of expiry notices and the entity that brings
 * document sign-off into the approvals.
 */
#include "app/modules/documents/module.hpp"

#include "app/core/approvals/entity.hpp"
#include "app/core/modules/registrar.hpp"
#include "app/core/notifications/generator.hpp"
#include "app/modules/documents/notices.hpp"
#include "app/modules/documents/permissions.hpp"
#include "app/modules/documents/routes.hpp"
#include "app/modules/documents/store.hpp"

namespace tavrio::documents {

void register_module(modules::Registrar& registrar) {
  registrar.permissions(MODULE_PERMISSIONS)
      .router(router())
      .badge_count("document_approvals", count_document_approvals)
      .notification_generator("document_expiries", document_expiry_notices)
      .approval_entity(sign_off_entity());
}

}  // namespace tavrio::documents
