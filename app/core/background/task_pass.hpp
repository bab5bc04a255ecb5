#pragma once
// The shape of one pass of a background task, as a module hands its work for a task of the task table to the
// registrar (modules::Registrar::task_body) and the task's scheduler runs it.

#include <functional>

namespace tavrio::db {
class Engine;
}

namespace tavrio {

// A probe a pass calls between units of work: true once shutdown has begun. Without an event it is
// always false.
using StopCheck = std::function<bool()>;

// One pass over the engine; it opens its own sessions and commits per unit of work.
using TaskPass = std::function<void(db::Engine& engine, const StopCheck& stop)>;

}  // namespace tavrio
