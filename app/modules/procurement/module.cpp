/*
 * Hands the registrar what procurement offers: its permissions, its router, two approval entities
 * and two global search targets. The calls are chained on the registrar, and nothing is kept here.
 * Both search queries follow one pattern: ?1 limits the hits to one business, ?2 is matched
 * against the document number, and the columns come back as id, number and status. The RFQ address
 * has a place for the id, while the requisition address is fixed.
 */
#include "app/modules/procurement/module.hpp"

#include "app/core/approvals/entity.hpp"
#include "app/core/modules/registrar.hpp"
#include "app/modules/procurement/permissions.hpp"
#include "app/modules/procurement/rates.hpp"
#include "app/modules/procurement/requisitions.hpp"
#include "app/modules/procurement/routes.hpp"

namespace tavrio::procurement {

void register_module(modules::Registrar& registrar) {
  registrar.permissions(MODULE_PERMISSIONS)
      .router(router())
      .approval_entity(requisition_approval_entity())
      .approval_entity(supplier_award_approval_entity())
      // A requisition hit opens the requisition list: a requisition has no page of its own.
      .search_target({.type = "Requisitions",
                      .kind = "Requisition",
                      .module = "procurement",
                      .permission = "procurement.view",
                      .query = "SELECT id, requisition_number, status FROM requisitions WHERE business_id = ?1 AND "
                               "requisition_number LIKE ?2",
                      .url = "/procurement/requisitions",
                      .icon = "ph-clipboard-text"})
      .search_target({.type = "RFQs",
                      .kind = "RFQ",
                      .module = "procurement",
                      .permission = "procurement.view",
                      .query = "SELECT id, rfq_number, status FROM rfqs WHERE business_id = ?1 AND rfq_number LIKE ?2",
                      .url = "/procurement/rfqs/{id}",
                      .icon = "ph-file-text"});
}

}  // namespace tavrio::procurement
