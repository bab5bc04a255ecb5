#pragma once
// Values read for one business and kept between requests under the version of the business's frame data: the
// database bumps `businesses.frame_version` in the transaction of every change to the rows they are read from
// (modules switched on or off, branches, roles and their codes; see the migration that adds it), and a restore
// starts a new generation of the data.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "app/base/kept_values.hpp"

namespace tavrio {

namespace db {
class Session;
}

struct FrameVersionKey {
  std::uint64_t data_generation = 0;
  std::int64_t business_id = 0;
  std::int64_t frame_version = 0;
  auto operator<=>(const FrameVersionKey&) const = default;
};

// The key of what the session sees of the business now, or nothing outside a read transaction: only a read
// transaction holds the version and the rows in one snapshot of committed data, while a write transaction may
// see a change of its own that is then rolled back.
[[nodiscard]] std::optional<FrameVersionKey> frame_version_key(db::Session& db, std::int64_t business_id);

// `read()` kept under the business's frame version; read afresh outside a read transaction.
template <class Value, class Read>
std::shared_ptr<const Value> kept_per_frame_version(KeptValues<FrameVersionKey, Value>& kept, db::Session& db,
                                                    std::int64_t business_id, Read&& read) {
  const auto key = frame_version_key(db, business_id);
  if (!key) return std::make_shared<const Value>(read());
  return kept.find_or_make(*key, std::forward<Read>(read));
}

}  // namespace tavrio
