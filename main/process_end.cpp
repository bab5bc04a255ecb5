/*
 * Leaves through std::_Exit, which runs no destructors or exit handlers, so the log must be
 * flushed first or its last lines could be lost.
 */
#include "main/process_end.hpp"

#include <cstdlib>

#include "app/base/log.hpp"
#include "app/core/background/background.hpp"

namespace tavrio {

void end_process_now(int status) {
  log::flush_and_close();
  std::_Exit(status);
}

void end_now_if_passes_still_run(int status) {
  const int running = running_daemon_passes();
  if (running == 0) return;
  log::get("tavrio.main")->warn("Ending now, without waiting for {} background pass(es) still running.", running);
  end_process_now(status);
}

}  // namespace tavrio
