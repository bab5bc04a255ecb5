// The process entry: settings, the log, then server mode or the desktop window.
#include <iostream>

#include "app/config.hpp"
#include "app/core/log.hpp"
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
  tavrio::log::get("tavrio.main")
      ->error("This build has no desktop window yet; start it with DEV_MODE=true to serve in a browser.");
  return 1;
}
