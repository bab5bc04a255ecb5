/*
 * Holds the table of notification types and answers questions about the fixed vocabulary. The
 * lookups scan small constant arrays and compare keys exactly, so case and stray spaces matter. An
 * unknown key gives false or nothing, not an exception.
 */
#include "app/core/notifications/types.hpp"

#include <algorithm>

namespace tavrio::notifications {

// The size here must match the header's declaration. Too few rows would still compile and leave
// entries with empty keys, and is_notification_type would then accept an empty string.
const std::array<NotificationType, 25> NOTIFICATION_TYPES = {{
    {"job_assigned", "Jobs assigned to me"},
    {"job_deadline_approaching", "Job deadlines coming up"},
    {"job_overdue", "Overdue jobs"},
    {"item_request", "Item requests"},
    {"approval_required", "Approvals waiting for me"},
    {"rfq_closing", "Requests for quotation closing"},
    {"quotation_approval", "Quotations to approve"},
    {"po_approval", "Purchase orders to approve"},
    {"delivery_due", "Deliveries due"},
    {"late_delivery", "Late deliveries"},
    {"low_stock", "Low stock"},
    {"invoice_due", "Invoices falling due"},
    {"invoice_overdue", "Overdue invoices"},
    {"supplier_payment_due", "Supplier payments due"},
    {"payment_received", "Payments received"},
    {"approval_approved", "Approvals granted"},
    {"approval_rejected", "Approvals turned down"},
    {"approval_expired", "Approvals that expired"},
    {"approval_escalated", "Approvals passed up"},
    {"payroll_deadline", "Payroll filing deadlines"},
    {"backup_failed", "Backup problems"},
    {"integration_failed", "Failed EFRIS submissions"},
    {"vehicle_expiry", "Vehicle documents expiring"},
    {"document_expiry", "Documents, insurance and warranties expiring"},
    {"stock_variance", "Stock-take variances"},
}};

bool is_notification_type(std::string_view type) {
  return std::ranges::find(NOTIFICATION_TYPES, type, &NotificationType::key) != NOTIFICATION_TYPES.end();
}

bool is_severity(std::string_view severity) { return std::ranges::find(SEVERITIES, severity) != SEVERITIES.end(); }

std::optional<SnoozeChoice> snooze_choice(std::string_view key) {
  const auto found = std::ranges::find(SNOOZE_CHOICES, key, &SnoozeChoice::key);
  if (found == SNOOZE_CHOICES.end()) return std::nullopt;
  // The copy stays usable for the whole run, because its key and label are views of string
  // literals.
  return *found;
}

}  // namespace tavrio::notifications
