/*
 * Runs the application's server on one thread and, on another, swaps the window's start page for
 * the workspace or the failure page. The server thread puts its result into the holder and then
 * raises server_available; the loader waits for the window and for that signal, then polls until
 * the server has started. Closing raises close_requested, which cuts the loader's waits short, and
 * stops the server if there is one. The holder and the signals each guard their state with a mutex
 * of their own, as the threads share both. finish() joins the loader first, then gives the server
 * thread a limited time to end.
 */
#include "main/desktop_shell.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

#include "app/base/log.hpp"
#include "app/base/scope_exit.hpp"
#include "app/config.hpp"
#include "app/core/maintenance/sharing.hpp"
#include "app/web/server.hpp"
#include "main/process_end.hpp"

namespace tavrio::desktop {

namespace {

using Signal = ShellSignals::Signal;

// How much longer than the application's own shutdown grace the server thread is given to end.
constexpr double kServerStopMarginSeconds = 3.0;

[[nodiscard]] std::shared_ptr<log::Logger> desktop_log() { return log::get("tavrio.desktop"); }

[[nodiscard]] std::string workspace_address(int port) {
  return fmt::format("http://{}:{}", sharing::LOOPBACK_HOST, port);
}

// Call only from inside a catch block: the text comes from the exception being handled.
void log_current_failure(const char* message) {
  desktop_log()->error("{}\n{}", message, log::describe_exception(std::current_exception()));
}

// Swallows what the window throws, because an exception leaving the loader thread would terminate
// the process.
void show_failure_page(Workspace& window) {
  try {
    window.show_failure_page();
  } catch (...) {
    log_current_failure("Could not show the startup error");
  }
}

// Polls until the server reports itself started, the deadline passes or close is requested.
[[nodiscard]] bool wait_for_start(const ServerHolder& holder, const ShellSignals& signals,
                                  SteadyClock::time_point deadline, SteadyClock::duration poll) {
  // Started is tested before the deadline, so a server that is up counts even when the time has
  // just run out.
  while (!holder.server_started()) {
    if (SteadyClock::now() >= deadline || signals.is_set(Signal::close_requested)) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace

// ---- ShellSignals -----------------------------------------------------------------------------------------

void ShellSignals::set(Signal signal) {
  {
    // The flag changes under the mutex, so a waiter cannot test it, miss the change and then sleep
    // through the notification.
    const std::lock_guard lock(mutex_);
    set_.at(static_cast<std::size_t>(signal)) = true;
  }
  changed_.notify_all();
}

bool ShellSignals::is_set(Signal signal) const {
  const std::lock_guard lock(mutex_);
  return set_.at(static_cast<std::size_t>(signal));
}

bool ShellSignals::wait_until(Signal signal, SteadyClock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  const auto index = static_cast<std::size_t>(signal);
  const auto close = static_cast<std::size_t>(Signal::close_requested);
  changed_.wait_until(lock, deadline, [&] { return set_.at(index) || set_.at(close); });
  // Answers for the requested signal alone: a wait for window_shown that close_requested ended
  // returns false.
  return set_.at(index);
}

// ---- ServerHolder -----------------------------------------------------------------------------------------

ServerHolder::~ServerHolder() = default;

web::HttpServer& ServerHolder::hold(std::unique_ptr<Application> application,
                                    std::unique_ptr<web::HttpServer> server) {
  const std::lock_guard lock(mutex_);
  application_ = std::move(application);
  server_ = std::move(server);
  // The reference is used after the lock is released; it stays valid as long as hold() is not
  // called again and the holder lives.
  return *server_;
}

void ServerHolder::hold_error(std::exception_ptr error) {
  const std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

bool ServerHolder::has_server() const {
  const std::lock_guard lock(mutex_);
  return server_ != nullptr;
}

bool ServerHolder::server_started() const {
  const std::lock_guard lock(mutex_);
  return server_ != nullptr && server_->started();
}

std::exception_ptr ServerHolder::error() const {
  const std::lock_guard lock(mutex_);
  return error_;
}

void ServerHolder::stop_server() {
  const std::lock_guard lock(mutex_);
  if (server_) server_->stop();
}

// ---- The loader and the server thread ---------------------------------------------------------------------

void _load_workspace_when_ready(Workspace& window, const ServerHolder& holder, const ShellSignals& signals, int port,
                                LoaderTiming timing) {
  // One deadline covers all the waits together: with the default 30 s, a window shown after 10 s
  // leaves the server 20 s.
  const auto deadline = SteadyClock::now() + timing.deadline;
  if (!signals.wait_until(Signal::window_shown, deadline)) return;
  // The result is not needed: a timeout and a failed build both show up below as a holder without
  // a server.
  signals.wait_until(Signal::server_available, deadline);
  if (signals.is_set(Signal::close_requested)) return;
  if (!holder.has_server()) {
    show_failure_page(window);
    return;
  }
  const bool started = wait_for_start(holder, signals, deadline, timing.poll);
  // Asked again because wait_for_start also returns false on close, which must not bring up the
  // failure page.
  if (signals.is_set(Signal::close_requested)) return;
  try {
    if (started) {
      window.load(workspace_address(port));
    } else {
      window.show_failure_page();
    }
  } catch (...) {
    log_current_failure("Could not replace the startup screen");
  }
}

void serve_workspace(const BindDecision& bind, ServerHolder& holder, ShellSignals& signals,
                     ApplicationOptions application_options) {
  try {
    // Built here rather than before the window opens, so that loading every module overlaps the window's start.
    auto application = build_application(std::move(application_options));
    // The server is built from application->web() before the application moves into the holder;
    // the move hands over the pointer, and the object itself stays where it is.
    auto server = std::make_unique<web::HttpServer>(application->web(),
                                                    web::ServerOptions{.host = bind.host, .port = bind.port});
    web::HttpServer& serving = holder.hold(std::move(application), std::move(server));
    signals.set(Signal::server_available);
    if (bind.shared) {
      desktop_log()->info("Network sharing is on: serving on {}:{} as well as this machine.", bind.host, bind.port);
    }
    // request_close sets its signal before it stops the server. A close that came too early to
    // find a server in the holder is therefore seen here, and serving never begins.
    if (signals.is_set(Signal::close_requested)) return;
    if (!serving.serve()) throw std::runtime_error(fmt::format("could not listen on {}:{}", bind.host, bind.port));
  } catch (...) {
    // The error is stored before the signal, so whoever wakes on server_available finds it.
    // Setting the signal a second time, when serving fails after the build, changes nothing.
    holder.hold_error(std::current_exception());
    signals.set(Signal::server_available);
    log_current_failure("The desktop application server could not be built or started");
  }
}

// ---- DesktopShell -----------------------------------------------------------------------------------------

DesktopShell::DesktopShell(BindDecision bind, ShellOptions options)
    : bind_(std::move(bind)), loader_timing_(options.loader) {
  std::promise<void> ended;
  server_ended_ = ended.get_future();
  server_thread_ = std::thread([this, ended = std::move(ended), application = std::move(options.application)]() mutable {
    // Fulfils the promise on every way out of the thread's work, once serve_workspace has
    // returned; finish() waits on it.
    const ScopeExit report_end([&ended] { ended.set_value(); });
    serve_workspace(bind_, holder_, signals_, std::move(application));
  });
}

DesktopShell::DesktopShell(std::exception_ptr start_failure, ShellOptions options)
    : loader_timing_(options.loader) {
  holder_.hold_error(std::move(start_failure));
  // Raised with no server in the holder, which sends the loader to the failure page without
  // waiting out the deadline.
  signals_.set(Signal::server_available);
}

DesktopShell::~DesktopShell() { finish(); }

void DesktopShell::start_loader(std::shared_ptr<Workspace> window) {
  // The thread holds its own share of the window, so the object outlives the caller's pointer for
  // as long as the loader runs.
  loader_thread_ = std::thread([this, window = std::move(window)] {
    _load_workspace_when_ready(*window, holder_, signals_, bind_.port, loader_timing_);
  });
}

void DesktopShell::window_shown() { signals_.set(Signal::window_shown); }

void DesktopShell::request_close() {
  signals_.set(Signal::close_requested);
  holder_.stop_server();
}

// A failure to begin is logged here and then takes the same path as one passed in; a passed-in
// failure is not logged again.
std::unique_ptr<DesktopShell> make_desktop_shell(std::exception_ptr start_failure) {
  if (!start_failure) {
    try {
      return std::make_unique<DesktopShell>(_server_address());
    } catch (...) {
      start_failure = std::current_exception();
      log_current_failure("The desktop application server could not be built or started");
    }
  }
  return std::make_unique<DesktopShell>(std::move(start_failure));
}

void DesktopShell::finish() {
  // Lets the destructor call finish() again after an explicit call. The flag has no lock, so calls
  // must not overlap.
  if (finished_) return;
  finished_ = true;
  request_close();
  if (loader_thread_.joinable()) loader_thread_.join();
  if (!server_thread_.joinable()) return;  // the shell of a failed start has none
  const std::chrono::duration<double> limit(settings().SHUTDOWN_GRACE_SECONDS + kServerStopMarginSeconds);
  // A thread's join has no time limit, so the wait is on the future instead. A grace of 10 s would
  // give a limit of 13 s; past it the process ends here and the join below is not reached.
  if (server_ended_.wait_for(limit) != std::future_status::ready) {
    desktop_log()->warn("Server thread still running {:.0f}s after close; exiting now rather than leaving the "
                        "database open.",
                        limit.count());
    end_process_now(0);
  }
  server_thread_.join();
}

}  // namespace tavrio::desktop
