#pragma once
// The two pages the desktop window shows before the application can: the start page while the server
// starts, and the failure page when it does not become ready. Both are whole documents, shown inline.

#include <string>
#include <string_view>

namespace tavrio::desktop {

// "Starting {product}": the product's mark and name over "Preparing your workspace…" and a sliding progress
// bar, announced to assistive technology as a polite status.
[[nodiscard]] std::string start_page_html(std::string_view product_name);

// "Tavrio could not finish starting", with what to do next.
[[nodiscard]] std::string failure_page_html();

}  // namespace tavrio::desktop
