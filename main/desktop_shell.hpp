#pragma once
// The desktop shell apart from its window: the application's server on a thread of its own, the one-shot
// signals between that thread, the window and the loader, the loader that replaces the start page, and the
// closing. The window itself (GTK) lives in desktop.cpp and reaches this through `Workspace`.

#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "main/application.hpp"
#include "main/bind_address.hpp"

namespace tavrio::web {
class HttpServer;
}

namespace tavrio::desktop {

using SteadyClock = std::chrono::steady_clock;

// The one-shot signals between the shell's threads, each set by one side and waited on by the other. Every
// wait ends early once close is requested: nothing is worth waiting for then.
class ShellSignals {
 public:
  enum class Signal : std::size_t { server_available, window_shown, close_requested };

  void set(Signal signal);
  [[nodiscard]] bool is_set(Signal signal) const;
  // Waits until the signal is set, close is requested or the deadline passes; true when the signal is set.
  bool wait_until(Signal signal, SteadyClock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::array<bool, 3> set_{};
};

// What the server thread built: the application with its HTTP server, or the error that stopped it. Written by
// the server thread before it sets server available; safe to ask from any thread at any time.
class ServerHolder {
 public:
  ServerHolder() = default;
  ServerHolder(const ServerHolder&) = delete;
  ServerHolder& operator=(const ServerHolder&) = delete;
  ~ServerHolder();

  // Takes the server and the application it serves; answers the server, which stays here until the holder goes.
  web::HttpServer& hold(std::unique_ptr<Application> application, std::unique_ptr<web::HttpServer> server);
  void hold_error(std::exception_ptr error);

  [[nodiscard]] bool has_server() const;
  [[nodiscard]] bool server_started() const;
  [[nodiscard]] std::exception_ptr error() const;
  // Tells the server, when there is one, to stop serving. Thread-safe; a no-op once stopped.
  void stop_server();

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<Application> application_;   // outlives the server that serves it
  std::unique_ptr<web::HttpServer> server_;
  std::exception_ptr error_;
};

// The window as the loader sees it. Both may be called from any thread and may throw.
class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual void show_failure_page() = 0;
  virtual void load(const std::string& address) = 0;
};

struct LoaderTiming {
  SteadyClock::duration deadline = std::chrono::seconds(30);
  SteadyClock::duration poll = std::chrono::milliseconds(25);
};

// The loader thread's work: once the window is shown and the server has started, points the window at
// "http://127.0.0.1:{port}" (loopback also when the workspace is shared); shows the failure page when the
// server could not be built, or has not started by the deadline (a start-up that failed included). Does
// nothing when the window was not shown in time, or once close is requested.
void _load_workspace_when_ready(Workspace& window, const ServerHolder& holder, const ShellSignals& signals, int port,
                                LoaderTiming timing = {});

// The server thread's work: builds the application and its server for the bind decision, fills the holder,
// sets server available and serves until told to stop, unless close was requested first. A failure on the way
// goes into the holder and the log.
void serve_workspace(const BindDecision& bind, ServerHolder& holder, ShellSignals& signals,
                     ApplicationOptions application_options);

struct ShellOptions {
  ApplicationOptions application;  // tests add routers of their own
  LoaderTiming loader;
};

// One run of desktop mode apart from the window: the server thread from construction, the loader once the
// window exists, and the closing.
class DesktopShell {
 public:
  explicit DesktopShell(BindDecision bind, ShellOptions options = {});
  // A shell for a start that failed before the shell could begin: no server thread; the holder has the error,
  // so that the loader shows the failure page as soon as the window is shown.
  explicit DesktopShell(std::exception_ptr start_failure, ShellOptions options = {});
  // Closes as finish() does, when that has not run.
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  [[nodiscard]] const BindDecision& bind() const { return bind_; }
  [[nodiscard]] const ServerHolder& holder() const { return holder_; }
  [[nodiscard]] const ShellSignals& signals() const { return signals_; }

  // Starts the loader thread for the window, which must stay usable from other threads until finish().
  void start_loader(std::shared_ptr<Workspace> window);
  // The window is on screen.
  void window_shown();
  // The window closed, or the application is asked to end: close requested, and the server told to stop.
  // Any thread.
  void request_close();
  // After the window loop: requests close and waits for the server thread (whose application shutdown runs
  // meanwhile) for at most SHUTDOWN_GRACE_SECONDS plus 3 s. A server thread still running then ends the process
  // at once with status 0, so that no process without a window keeps the database open. Background passes the
  // shutdown abandoned may still run when this returns: the caller ends the process before the shell goes.
  void finish();

 private:
  BindDecision bind_;
  LoaderTiming loader_timing_;
  ShellSignals signals_;
  ServerHolder holder_;
  std::future<void> server_ended_;
  std::thread server_thread_;
  std::thread loader_thread_;
  bool finished_ = false;
};

// The shell of desktop mode: serving on the bind decision of _server_address(). When the start has already
// failed, or the shell cannot begin (no bind decision can be made), the shell for that failure instead, so that
// the window still opens on its failure page.
[[nodiscard]] std::unique_ptr<DesktopShell> make_desktop_shell(std::exception_ptr start_failure);

}  // namespace tavrio::desktop
