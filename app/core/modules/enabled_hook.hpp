#pragma once
// What a module's switch-on hook is: the seeding it does for a business when the module is switched on (by the
// modules screen or the setup wizard), in the caller's transaction.

#include <cstdint>
#include <functional>

namespace tavrio::db {
class Session;
}

namespace tavrio::modules {

using ModuleEnabledHook = std::function<void(db::Session& db, std::int64_t business_id)>;

}  // namespace tavrio::modules
