/*
 * Keeps the machine's network-sharing choice in a JSON file and works out the addresses other
 * machines can use. Loading goes through one cache shared by the process, and the bind address and
 * proxy setting follow from the loaded values. Address discovery joins two sources, the kernel's
 * routing choice and the resolver's entries for the host name, then filters them into one list. A
 * source that fails adds nothing and does not stop the other. URLs are built from that list, and
 * only while sharing is on.
 */
#include "app/core/maintenance/sharing.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "app/base/cached_file.hpp"
#include "app/base/files.hpp"
#include "app/base/json_values.hpp"
#include "app/base/scope_exit.hpp"
#include "app/config.hpp"

namespace tavrio::sharing {

namespace {

// Ports below 1024 are reserved for privileged processes on Unix-like systems, so the saved port
// starts above them.
constexpr int LOWEST_PORT = 1024;
constexpr int HIGHEST_PORT = 65535;

// The route probe connects a UDP socket, which sends nothing, towards an address of the documentation range
// (TEST-NET-1): the system still picks the interface its default route leaves through.
constexpr const char* ROUTE_PROBE_ADDRESS = "192.0.2.1";
constexpr std::uint16_t ROUTE_PROBE_PORT = 80;

SharingConfig from_object(const nlohmann::json& object) {
  return SharingConfig{
      .enabled = counts_as_true(member_or_null(object, "enabled")),
      .port = whole_number_between(member_or_null(object, "port"), LOWEST_PORT, HIGHEST_PORT).value_or(DEFAULT_PORT),
      .trust_proxy = counts_as_true(member_or_null(object, "trust_proxy"))};
}

SharingConfig read_sharing(const std::filesystem::path& file) {
  const auto object = read_json_object_file(file, "network sharing stays off.");
  return object ? from_object(*object) : SharingConfig{};
}

// The static is built on the first call, once even if several threads arrive together, and each
// later call shares the same cache.
CachedFile<SharingConfig>& saved_choice() {
  static CachedFile<SharingConfig> cache(read_sharing);
  return cache;
}

// INET_ADDRSTRLEN is 16, room for the longest dotted form of 15 characters and its closing zero.
std::optional<std::string> ipv4_text(const in_addr& address) {
  std::array<char, INET_ADDRSTRLEN> text{};
  if (::inet_ntop(AF_INET, &address, text.data(), text.size()) == nullptr) return std::nullopt;
  return std::string(text.data());
}

// Connecting makes the kernel choose the socket's local address, and getsockname reads that choice
// back. Without a usable route connect fails and the answer is nothing.
std::optional<std::string> routed_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Set up as soon as the descriptor exists, so that each early return below closes it too.
  const ScopeExit close_socket([fd] { ::close(fd); });
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(ROUTE_PROBE_PORT);
  if (::inet_pton(AF_INET, ROUTE_PROBE_ADDRESS, &target.sin_addr) != 1) return std::nullopt;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) return std::nullopt;
  sockaddr_in own{};
  socklen_t length = sizeof own;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0) return std::nullopt;
  return ipv4_text(own.sin_addr);
}

struct AddrinfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// Asks the resolver for the IPv4 entries of the machine's own name. An unknown name or a failed
// lookup gives an empty list, which lan_addresses treats as no further candidates.
std::vector<std::string> host_name_addresses() {
  const auto name = host_name();
  if (name.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address rather than one per socket type
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return {};
  // Takes ownership only after the lookup succeeded, since a failed one leaves no list to free.
  // The deleter releases the whole chain, so entries must not be used once this goes out of scope.
  const std::unique_ptr<addrinfo, AddrinfoDeleter> list(found);
  std::vector<std::string> addresses;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    // The length test keeps the copy below within the entry's own address.
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in address{};
    // Copied rather than read through a cast pointer, which avoids relying on the alignment and
    // type of the resolver's storage.
    std::memcpy(&address, entry->ai_addr, sizeof address);
    if (auto text = ipv4_text(address.sin_addr)) addresses.push_back(std::move(*text));
  }
  return addresses;
}

// The whole 127 block is loopback, not just LOOPBACK_HOST; some systems register the host name
// under another address of it.
bool is_loopback(std::string_view address) { return address.starts_with("127."); }

}  // namespace

std::filesystem::path file_path() { return settings().data_dir() / "sharing.json"; }

SharingConfig load() { return *saved_choice().get(file_path()); }

void save(const SharingConfig& config) {
  nlohmann::ordered_json object;
  object["enabled"] = config.enabled;
  // Written as given; the range is checked on reading, so a saved port of 80 comes back from load
  // as 8770.
  object["port"] = config.port;
  object["trust_proxy"] = config.trust_proxy;
  write_file_atomically(file_path(), to_spaced_json(object));
}

std::string bind_host(const SharingConfig& config) {
  return std::string(config.enabled ? ALL_INTERFACES_HOST : LOOPBACK_HOST);
}

bool trusts_proxy_headers() { return load().trust_proxy; }

std::vector<std::string> lan_addresses() {
  std::vector<std::string> candidates;
  // Goes in first because the order of candidates is the order of the result, which puts the
  // default route's address at the head.
  if (auto routed = routed_address()) candidates.push_back(std::move(*routed));
  auto registered = host_name_addresses();
  candidates.insert(candidates.end(), std::make_move_iterator(registered.begin()),
                    std::make_move_iterator(registered.end()));
  std::vector<std::string> addresses;
  for (auto& candidate : candidates) {
    // The check comes before the move, while the candidate still holds its text. A routed address
    // that is registered again beside a loopback entry makes three candidates and one result.
    if (is_loopback(candidate) || std::ranges::find(addresses, candidate) != addresses.end()) continue;
    addresses.push_back(std::move(candidate));
  }
  return addresses;
}

std::vector<std::string> reachable_addresses(const SharingConfig& config, const AddressSource& addresses) {
  // The source is called only when sharing is on, so switched-off sharing costs no socket and no
  // name lookup.
  return config.enabled ? addresses() : std::vector<std::string>{};
}

std::vector<std::string> reachable_urls(const SharingConfig& config, const AddressSource& addresses) {
  std::vector<std::string> urls;
  for (const auto& address : reachable_addresses(config, addresses)) {
    urls.push_back(fmt::format("http://{}:{}", address, config.port));
  }
  return urls;
}

std::string host_name() {
  std::array<char, 256> name{};  // zero-filled: gethostname need not end a truncated name
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return std::string(name.data());
}

}  // namespace tavrio::sharing
