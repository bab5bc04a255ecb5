#pragma once
// The installation's key ring: the data key that seals backups, and each user's password-wrapped copy.

#include <cstdint>
#include <string>

namespace tavrio {
namespace db {
class Session;
}
}  // namespace tavrio

namespace tavrio::keyring {

// Writes (or refreshes) the user's password-wrapped copy of the installation's data key, in the caller's
// transaction. Called at sign-in and at password change.
void remember_password_slot(db::Session& db, std::int64_t user_id, const std::string& password);

}  // namespace tavrio::keyring
