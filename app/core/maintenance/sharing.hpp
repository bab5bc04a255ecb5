#pragma once
// Network sharing: whether other machines on the shop network may reach this one. Kept in "sharing.json" in
// the data folder, a fact about this machine rather than a business setting, and read before the server starts
// (the database is not open yet then). Until sharing is switched on the server listens on loopback only.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrio {

namespace sharing {
inline constexpr std::string_view LOOPBACK_HOST = "127.0.0.1";
inline constexpr std::string_view ALL_INTERFACES_HOST = "0.0.0.0";
inline constexpr int DEFAULT_PORT = 8770;
}  // namespace sharing

struct SharingConfig {
  bool enabled = false;
  int port = sharing::DEFAULT_PORT;  // 1024 to 65535
  bool trust_proxy = false;          // whether a reverse proxy's forwarded client address may be believed

  friend bool operator==(const SharingConfig&, const SharingConfig&) = default;
};

namespace sharing {

// Where the choice is kept: "sharing.json" in the data folder.
[[nodiscard]] std::filesystem::path file_path();

// The saved choice. Without a file, or with one that is unreadable, not JSON or not a JSON object, sharing is
// off with no trusted proxy (an unreadable or non-JSON file also logs a warning), so every failure leaves the
// server on loopback. "enabled" and "trust_proxy" are on when their values count as true; a port that is not
// a whole number from 1024 to 65535 falls back to DEFAULT_PORT. The file is parsed again only when it has
// changed (CachedFile), so every call follows the file as it is now.
[[nodiscard]] SharingConfig load();

// Replaces the file's contents (atomically); a failure to write throws std::filesystem::filesystem_error.
void save(const SharingConfig& config);

// The address the server listens on: all interfaces when sharing is on, loopback otherwise.
[[nodiscard]] std::string bind_host(const SharingConfig& config);

// The trust_proxy of the file as it is now (through load), so a saved change applies to the next request.
[[nodiscard]] bool trusts_proxy_headers();

// This machine's IPv4 addresses on the shop network, best effort and never failing: first the address of the
// interface the default route leaves through, then every address registered for the host name; loopback
// addresses and repeats left out, in first-seen order. Possibly none.
[[nodiscard]] std::vector<std::string> lan_addresses();

// Where this machine's addresses come from: lan_addresses, or a test's own list.
using AddressSource = std::function<std::vector<std::string>()>;

// The addresses other machines reach this one under: those of the source when sharing is on, none when off.
[[nodiscard]] std::vector<std::string> reachable_addresses(const SharingConfig& config,
                                                           const AddressSource& addresses = lan_addresses);

// "http://{address}:{port}" for each of reachable_addresses() in order; none when sharing is off.
[[nodiscard]] std::vector<std::string> reachable_urls(const SharingConfig& config,
                                                      const AddressSource& addresses = lan_addresses);

// This machine's host name as the system reports it, or "" when it cannot tell.
[[nodiscard]] std::string host_name();

}  // namespace sharing
}  // namespace tavrio
