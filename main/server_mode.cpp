#include "main/server_mode.hpp"

#include <csignal>
#include <pthread.h>
#include <thread>

#include "app/core/log.hpp"
#include "app/core/scope_exit.hpp"
#include "app/web/server.hpp"
#include "main/application.hpp"
#include "main/process_end.hpp"

namespace tavrio {

namespace {

constexpr int kServerModePort = 8000;

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

int run_server_mode() {
  const auto logger = log::get("tavrio.main");
  // Every thread started from here on inherits the blocked signals; one thread waits for them.
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    const auto application = build_application();
    web::HttpServer server(application->web(), {.host = "127.0.0.1", .port = kServerModePort});
    std::jthread signal_waiter([&server, signals] {
      int received = 0;
      sigwait(&signals, &received);
      server.stop();
    });
    // However serving ends, wake the waiter so that it can be joined.
    const ScopeExit wake_waiter([&signal_waiter] { pthread_kill(signal_waiter.native_handle(), SIGTERM); });
    logger->info("Server mode: Tavrio will answer on http://127.0.0.1:{} once it has started", kServerModePort);
    const bool served = server.serve();
    if (!served) logger->error("Could not listen on 127.0.0.1:{}; is another program using that port?", kServerModePort);
    end_now_if_passes_still_run(served ? 0 : 1);
    return served ? 0 : 1;
  } catch (...) {
    logger->critical("Tavrio could not start\n{}", log::describe_exception(std::current_exception()));
    return 1;
  }
}

}  // namespace tavrio
