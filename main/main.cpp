// The process entry: the stop signals, the settings, the log, then server mode or the desktop window.
#include <exception>

#include "app/base/files.hpp"
#include "app/base/log.hpp"
#include "app/config.hpp"
#include "main/desktop.hpp"
#include "main/server_mode.hpp"
#include "main/start_failure.hpp"

namespace {

// The log is configured before anything else runs. A log that cannot be set up (its folder or file cannot be
// made) is a failed start, which desktop mode still shows in its window.
std::exception_ptr configure_the_log() noexcept {
  try {
    tavrio::log::configure_logging(tavrio::settings().logs_dir());
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace

int main() {
  // Before any file is made: the data folder's files are the owner's alone.
  tavrio::restrict_new_files_to_owner();
  // Before any thread exists, so that every thread inherits the block (see server_mode.hpp).
  tavrio::block_stop_signals();
  try {
    tavrio::install_settings(tavrio::load_settings());
  } catch (...) {
    return tavrio::report_start_failure(std::current_exception());
  }
  const std::exception_ptr log_failure = configure_the_log();
  if (tavrio::settings().DEV_MODE) {
    return log_failure ? tavrio::report_start_failure(log_failure) : tavrio::run_server_mode();
  }
  tavrio::unblock_stop_signals();
  return tavrio::run_desktop(log_failure);
}
