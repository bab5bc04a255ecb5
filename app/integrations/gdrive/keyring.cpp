#include "app/integrations/gdrive/keyring.hpp"

#include "app/core/log.hpp"

namespace tavrio::keyring {

// The encrypted backup vault is not part of this build yet, so there is no data key to wrap.
void remember_password_slot(db::Session&, std::int64_t user_id, const std::string&) {
  log::get("tavrio.keyring")->debug("No backup key ring in this build; nothing to wrap for user {}", user_id);
}

}  // namespace tavrio::keyring
