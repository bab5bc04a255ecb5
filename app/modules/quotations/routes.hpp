#pragma once
// The quotation screens under "/quotations": the register, the quotation form with its JSON lines, the detail page
// with its actions (revise, send, accept, reject, deliver, invoice), the A4 PDF, and the leads with their statuses
// and activities.

#include <string>
#include <vector>

#include "app/modules/quotations/services.hpp"
#include "app/web/router.hpp"

namespace tavrio::quotations {

[[nodiscard]] web::Router router();

// The lines of the form's `lines_json`: a JSON array of objects. Refuses (ValueError) text that is not JSON, a value
// that is not an array, an element that is not an object, more than MAX_QUOTATION_LINES lines, money that is not a
// JSON integer within 64 bits, and a quantity or mark-up that is not a number.
[[nodiscard]] std::vector<QuotationLineInput> parse_lines_json(const std::string& text);

}  // namespace tavrio::quotations
