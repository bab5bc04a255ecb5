#pragma once

namespace tavrio {

// Desktop mode: the application in a native window of its own, served by an in-process server on loopback
// (or on the shop network when sharing is on), until the window closes or the application is asked to end.
// Returns the process's exit status; may end the process itself when the server does not stop in time.
int run_desktop();

}  // namespace tavrio
