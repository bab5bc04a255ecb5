#pragma once
// Ending the process once serving has stopped. A background pass abandoned at shutdown may still hold a
// database connection or a file, and a thread that did not stop may still be inside the application:
// tearing the process's objects down under them is not safe, so the process ends at once instead.

namespace tavrio {

// Flushes and closes the log, then ends the process with the status without running any destructor.
[[noreturn]] void end_process_now(int status);

// Ends the process at once with the status when a background pass is still running; otherwise returns.
void end_now_if_passes_still_run(int status);

}  // namespace tavrio
