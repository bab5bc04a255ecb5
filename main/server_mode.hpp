#pragma once

namespace tavrio {

// Blocks SIGINT and SIGTERM in the calling thread, and with it in every thread started from it later. The
// process does this first thing, before any thread exists: server mode takes these signals on one thread of
// its own to stop serving, and any thread that left them unblocked would let them end the process at once,
// without its shutdown.
void block_stop_signals();
// Gives SIGINT and SIGTERM back their ordinary effect, for the calling thread and those it starts later.
void unblock_stop_signals();

// Serves the application on 127.0.0.1 port 8000 without a window until SIGINT or SIGTERM, which must have been
// blocked since the process began (block_stop_signals). Returns the process's exit status.
int run_server_mode();

}  // namespace tavrio
