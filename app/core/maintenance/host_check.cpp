#include "app/core/maintenance/host_check.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/text.hpp"

namespace tavrio {

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// The multicast DNS domain the machines of a small network reach each other under without a name server.
constexpr std::string_view kLocalDomain = ".local";

// ":8000", or nothing at all.
bool is_port_suffix(std::string_view rest) {
  return rest.empty() ||
         (rest.front() == ':' && std::ranges::all_of(rest.substr(1), [](char c) { return c >= '0' && c <= '9'; }));
}

bool is_loopback_name(const std::string& name) {
  if (name == "localhost" || name == "[::1]") return true;
  in_addr address{};  // inet_pton reads only the plain dotted form, four numbers from 0 to 255
  return ::inet_pton(AF_INET, name.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24U) == 127U;
}

// The host name and its ".local" twin, both lower case.
std::vector<std::string> host_name_forms(std::string name) {
  if (name.empty()) return {};
  name = ascii_lower(name);
  if (name.ends_with(kLocalDomain)) name.resize(name.size() - kLocalDomain.size());
  return {name, name + std::string(kLocalDomain)};
}

// The names besides loopback's that this computer answers to, kept between requests. A request that finds them
// stale looks them up again itself; requests meeting it meanwhile go on with the names it replaces rather than
// wait for a lookup that may have to ask a name server.
class AllowedNames {
 public:
  AllowedNames(sharing::AddressSource lan_addresses, MonotonicTimeSource now)
      : lan_addresses_(std::move(lan_addresses)), now_(std::move(now)) {
    snapshot_ = look_up(sharing::load(), now_());
  }

  [[nodiscard]] bool contains(const std::string& name) {
    const auto snapshot = current();
    return std::ranges::find(snapshot->names, name) != snapshot->names.end();
  }

 private:
  struct Snapshot {
    SharingConfig sharing;  // the choice the names were looked up under
    TimePoint taken;
    std::vector<std::string> names;
  };

  [[nodiscard]] std::shared_ptr<const Snapshot> current() {
    const auto sharing = sharing::load();
    const auto now = now_();
    auto snapshot = stored();
    if (snapshot->sharing == sharing && now - snapshot->taken < HOST_NAMES_REFRESH) return snapshot;
    const std::unique_lock refreshing(refresh_mutex_, std::try_to_lock);
    if (!refreshing.owns_lock()) return snapshot;
    snapshot = look_up(sharing, now);
    const std::lock_guard lock(mutex_);
    snapshot_ = snapshot;
    return snapshot;
  }

  [[nodiscard]] std::shared_ptr<const Snapshot> stored() const {
    const std::lock_guard lock(mutex_);
    return snapshot_;
  }

  [[nodiscard]] std::shared_ptr<const Snapshot> look_up(const SharingConfig& sharing, TimePoint now) const {
    auto names = host_name_forms(sharing::host_name());
    const auto addresses = sharing::reachable_addresses(sharing, lan_addresses_);
    names.insert(names.end(), addresses.begin(), addresses.end());
    return std::make_shared<const Snapshot>(Snapshot{sharing, now, std::move(names)});
  }

  const sharing::AddressSource lan_addresses_;
  const MonotonicTimeSource now_;
  mutable std::mutex mutex_;  // guards snapshot_
  std::mutex refresh_mutex_;  // one lookup at a time
  std::shared_ptr<const Snapshot> snapshot_;
};

bool is_answered(std::string_view host_header, AllowedNames& allowed) {
  const auto name = host_name_of(host_header);
  return name && (is_loopback_name(*name) || allowed.contains(*name));
}

}  // namespace

std::optional<std::string> host_name_of(std::string_view header) {
  const bool bracketed = header.starts_with('[');
  const auto name_end = bracketed ? header.find(']') : header.find(':');
  if (bracketed && name_end == std::string_view::npos) return std::nullopt;
  const auto name = header.substr(0, bracketed ? name_end + 1 : name_end);
  if (name.empty() || !is_port_suffix(header.substr(name.size()))) return std::nullopt;
  return ascii_lower(name);
}

web::Middleware host_check_middleware(sharing::AddressSource lan_addresses, MonotonicTimeSource now) {
  auto allowed = std::make_shared<AllowedNames>(std::move(lan_addresses), std::move(now));
  return [allowed](web::Request& request, const web::Next& next) {
    const auto host = request.header("Host");
    if (host.empty() || is_answered(host, *allowed)) return next(request);
    return web::Response::text(std::string(FOREIGN_HOST_MESSAGE), 400);
  };
}

}  // namespace tavrio
