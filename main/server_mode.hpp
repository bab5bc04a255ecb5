#pragma once

namespace tavrio {

// Serves the application on 127.0.0.1 port 8000 without a window until SIGINT or SIGTERM. Returns the
// process's exit status.
int run_server_mode();

}  // namespace tavrio
