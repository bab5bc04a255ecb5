/*
 * Runs the web server without a window and turns the outcome into an exit status. The calling
 * thread builds the application and serves, while a second thread sits in sigwait and stops the
 * server when SIGINT or SIGTERM arrives. Both signals have to be blocked before any thread starts,
 * because sigwait is meant for signals that are blocked.
 */
#include "main/server_mode.hpp"

#include <csignal>
#include <exception>
#include <pthread.h>
#include <thread>

#include "app/base/log.hpp"
#include "app/base/scope_exit.hpp"
#include "app/web/server.hpp"
#include "main/application.hpp"
#include "main/process_end.hpp"
#include "main/start_failure.hpp"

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

void block_stop_signals() {
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void unblock_stop_signals() {
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

int run_server_mode() {
  const auto logger = log::get("tavrio.main");
  try {
    const auto application = build_application();
    web::HttpServer server(application->web(), {.host = "127.0.0.1", .port = kServerModePort});
    // A signal that arrived while the application was being built has waited, blocked, for this thread.
    std::jthread signal_waiter([&server] {
      const sigset_t signals = stop_signals();
      int received = 0;
      sigwait(&signals, &received);
      server.stop();
    });
    // However serving ends, wake the waiter so that it can be joined.
    const ScopeExit wake_waiter([&signal_waiter] { pthread_kill(signal_waiter.native_handle(), SIGTERM); });
    logger->info("Server mode: Tavrio will answer on http://127.0.0.1:{} once it has started", kServerModePort);
    // Holds this thread until the server is stopped; false means that the port could not be
    // listened on.
    const bool served = server.serve();
    if (!served) logger->error("Could not listen on 127.0.0.1:{}; is another program using that port?", kServerModePort);
    // Has to come before the return, which would destroy the server and the application while an
    // abandoned pass may still be using them.
    end_now_if_passes_still_run(served ? 0 : 1);
    return served ? 0 : 1;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    logger->critical("Tavrio could not start\n{}", log::describe_exception(error));
    return report_start_failure(error);
  }
}

}  // namespace tavrio
