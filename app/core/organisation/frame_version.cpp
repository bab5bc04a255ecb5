/*
 * Builds the key for a business's kept values, which yields a new key once the version or
 * generation moves.
 */
#include "app/core/organisation/frame_version.hpp"

#include "app/db/engine.hpp"
#include "app/db/session.hpp"

namespace tavrio {

std::optional<FrameVersionKey> frame_version_key(db::Session& db, std::int64_t business_id) {
  if (db.transaction_mode() != db::TxMode::Read) return std::nullopt;
  // A business without a row counts as version 0.
  const auto version = db.scalar_int64("SELECT frame_version FROM businesses WHERE id = ?", business_id);
  return FrameVersionKey{db.engine().generation(), business_id, version.value_or(0)};
}

}  // namespace tavrio
