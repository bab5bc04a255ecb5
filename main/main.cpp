// The process entry: settings, the log, then server mode or the desktop window.
#include <iostream>

#include "app/config.hpp"
#include "app/core/log.hpp"
#include "main/desktop.hpp"
#include "main/server_mode.hpp"

int main() {
  try {
    tavrio::install_settings(tavrio::load_settings());
  } catch (const tavrio::SettingsError& e) {
    std::cerr << "Tavrio cannot start: " << e.what() << '\n';
    return 2;
  }
  tavrio::log::configure_logging();
  if (tavrio::settings().DEV_MODE) return tavrio::run_server_mode();
  return tavrio::run_desktop();
}
