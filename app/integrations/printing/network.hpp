#pragma once
// The raw TCP stream to a network printer, and the rule for which printers the server may reach: only hosts on
// the shop's own network (loopback, private and link-local addresses). A till's printer host is typed by a
// person, so a host outside that network could turn the server into a way of reaching other machines.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/integrations/printing/connection.hpp"

namespace tavrio::printing {

// Why a typed printer host cannot be stored, or nothing when it can: a host is a host name or an IP literal, and
// an IP literal must be on the shop's network. A host name is checked when it is resolved, at every connect.
[[nodiscard]] std::optional<std::string> printer_host_refusal(std::string_view host);

// Whether a textual IP address is loopback, private (10/8, 172.16/12, 192.168/16, fc00::/7) or link-local.
// Nothing when the text is not an IP literal.
[[nodiscard]] std::optional<bool> is_shop_network_literal(std::string_view address);

// Resolves the host, refuses any address outside the shop's network ("{host} is not on this shop's network") and
// connects within the connect time-out; the job's writes must all be taken within the write time-out.
[[nodiscard]] std::unique_ptr<PrinterConnection> open_network_connection(const std::string& host, int port,
                                                                         const PrinterTimeouts& timeouts);

}  // namespace tavrio::printing
