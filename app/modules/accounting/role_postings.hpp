#pragma once
// The accounting module's poster behind ledger_port::post_by_role: each line's role resolved to the business's
// account, then one entry through `post`.

#include <cstdint>
#include <optional>

#include "app/core/ports/ledger_port.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

// The entry's id, or nothing (nothing posted) when a role of the lines has no account of the business.
std::optional<std::int64_t> post_by_role(db::Session& db, const ledger_port::RolePosting& posting);

}  // namespace tavrio::accounting
