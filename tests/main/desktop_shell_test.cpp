// The desktop shell apart from its window: the server thread, the loader that replaces the start page, and
// the closing, with a window that records what it is asked to show.
#include "main/desktop_shell.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/base/log.hpp"
#include "app/config.hpp"
#include "app/core/background/background.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::desktop {
namespace {

using namespace std::chrono_literals;
using Signal = ShellSignals::Signal;

constexpr const char* kFailurePage = "failure page";

// A window that records what the loader asks of it.
class RecordingWindow : public Workspace {
 public:
  void show_failure_page() override { record(kFailurePage); }
  void load(const std::string& address) override { record("load " + address); }

  // The first request, waiting for it at most the timeout.
  [[nodiscard]] std::optional<std::string> first_request(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, timeout, [this] { return !requests_.empty(); });
    return requests_.empty() ? std::nullopt : std::optional(requests_.front());
  }
  [[nodiscard]] std::vector<std::string> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void record(std::string request) {
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    arrived_.notify_all();
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> requests_;
};

[[nodiscard]] bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

[[nodiscard]] std::string loaded(int port) { return fmt::format("load http://127.0.0.1:{}", port); }

// Whether the kernel lists a socket listening on every interface on the port.
[[nodiscard]] bool listens_on_every_interface(int port) {
  std::ifstream table("/proc/net/tcp");
  const std::string wanted = fmt::format("00000000:{:04X}", port);
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

using testing::eventually;

[[nodiscard]] double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// ---- The loader, before any server exists ---------------------------------------------------------------

struct LoaderCase {
  std::string name;
  bool window_shown;
  bool build_failed;  // the server thread filled the holder with an error and set server available
  bool close_requested;
  std::vector<std::string> expected;
};

void PrintTo(const LoaderCase& c, std::ostream* out) { *out << c.name; }

class LoaderWithoutAServer : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(LoaderWithoutAServer, ShowsTheFailurePageOnlyWhenTheWindowCanShowIt) {
  const LoaderCase& c = GetParam();
  ShellSignals signals;
  ServerHolder holder;
  if (c.build_failed) {
    holder.hold_error(std::make_exception_ptr(std::runtime_error("no application")));
    signals.set(Signal::server_available);
  }
  if (c.window_shown) signals.set(Signal::window_shown);
  if (c.close_requested) signals.set(Signal::close_requested);
  RecordingWindow window;

  _load_workspace_when_ready(window, holder, signals, 8123, {.deadline = 300ms, .poll = 25ms});
  EXPECT_EQ(window.requests(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    DesktopShell, LoaderWithoutAServer,
    ::testing::Values(LoaderCase{"ServerCouldNotBeBuilt", true, true, false, {kFailurePage}},
                      LoaderCase{"ServerNotAvailableByTheDeadline", true, false, false, {kFailurePage}},
                      LoaderCase{"WindowNotShownByTheDeadline", false, true, false, {}},
                      LoaderCase{"CloseRequested", true, true, true, {}}),
    [](const ::testing::TestParamInfo<LoaderCase>& param_info) { return param_info.param.name; });

TEST(DesktopShellLoader, AServerThatCouldNotBeBuiltShowsTheFailurePageAtOnce) {
  ShellSignals signals;
  ServerHolder holder;
  RecordingWindow window;
  std::thread loader([&] { _load_workspace_when_ready(window, holder, signals, 8123); });
  signals.set(Signal::window_shown);
  holder.hold_error(std::make_exception_ptr(std::runtime_error("no application")));
  signals.set(Signal::server_available);
  EXPECT_EQ(window.first_request(15s), kFailurePage);  // well before the 30-second deadline, even on a busy computer
  loader.join();
}

// ---- The shell of a start that failed before the shell could begin -------------------------------------------

// The window of such a shell opens on the failure page at once, and nothing is ever served.
void expect_only_the_failure_page(DesktopShell& shell) {
  const auto window = std::make_shared<RecordingWindow>();
  shell.start_loader(window);
  shell.window_shown();
  EXPECT_EQ(window->first_request(15s), kFailurePage);  // well before the 30-second deadline
  shell.finish();
  EXPECT_FALSE(shell.holder().has_server());
  EXPECT_NE(shell.holder().error(), nullptr);
  EXPECT_EQ(window->requests(), std::vector<std::string>{kFailurePage});
}

TEST(DesktopShellOfAFailedStart, AFailureBeforeTheShellShowsTheFailurePage) {
  const auto shell = make_desktop_shell(std::make_exception_ptr(std::runtime_error("the log cannot be opened")));
  expect_only_the_failure_page(*shell);
}

TEST(DesktopShellOfAFailedStart, ADataFolderThatCannotBeMadeShowsTheFailurePage) {
  // The sharing choice is read from the data folder, which cannot be made under a regular file.
  const testing::TempFolder folder;
  std::ofstream(folder.path() / "a-file") << "not a folder";
  const testing::TempHome home({{"HOME", (folder.path() / "a-file" / "home").string()}});
  const auto shell = make_desktop_shell(nullptr);
  expect_only_the_failure_page(*shell);
}

// ---- The whole shell with the real application --------------------------------------------------------------

class DesktopShellRun : public ::testing::Test {
 protected:
  void SetUp() override { log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, true); }
  void TearDown() override {
    if (shell_) shell_->finish();
    // The application goes with the shell: not while a pass of its own still runs.
    EXPECT_TRUE(eventually([] { return running_daemon_passes() == 0; }, 70s));
    shell_.reset();
  }

  DesktopShell& start(BindDecision bind, ShellOptions options = {}) {
    shell_ = std::make_unique<DesktopShell>(std::move(bind), std::move(options));
    shell_->start_loader(window_);
    shell_->window_shown();
    return *shell_;
  }
  static BindDecision loopback() { return {.host = "127.0.0.1", .port = _free_port(), .shared = false}; }
  [[nodiscard]] std::string log_text() const {
    log::get("tavrio.desktop")->flush();
    return testing::read_file(home_.data_dir() / "logs" / "tavrio.log");
  }

  testing::TempHome home_{{"SHUTDOWN_GRACE_SECONDS", "1"}};
  std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();
  std::unique_ptr<DesktopShell> shell_;
};

TEST_F(DesktopShellRun, ServesOnLoopbackAndPointsTheWindowAtItOnceStarted) {
  DesktopShell& shell = start(loopback());
  const int port = shell.bind().port;
  ASSERT_EQ(window_->first_request(30s), loaded(port));
  EXPECT_TRUE(shell.holder().server_started());
  testing::TestClient client(port);
  EXPECT_EQ(client.get("/").status, 303);

  shell.finish();
  EXPECT_FALSE(shell.holder().server_started());
  EXPECT_EQ(window_->requests(), std::vector<std::string>{loaded(port)});
}

TEST_F(DesktopShellRun, ASharedWorkspaceListensOnEveryInterfaceWhileTheWindowStaysOnLoopback) {
  const int port = testing::unused_port_outside_ephemeral_range();
  start({.host = "0.0.0.0", .port = port, .shared = true});
  ASSERT_EQ(window_->first_request(30s), loaded(port));
  EXPECT_TRUE(listens_on_every_interface(port));
  EXPECT_TRUE(contains(log_text(), fmt::format("Network sharing is on: serving on 0.0.0.0:{} as well as this machine.",
                                               port)));
}

TEST_F(DesktopShellRun, AStartUpThatFailsShowsTheFailurePageAtTheDeadlineNotBefore) {
  // Not a database: the backup before the migration fails, and with it the start-up.
  std::filesystem::create_directories(home_.data_dir());
  std::ofstream(home_.data_dir() / "tavrio.db") << "this is not a database file, though it has the name of one";
  ShellOptions options;
  options.loader.deadline = 1500ms;
  const auto begun = SteadyClock::now();
  start(loopback(), std::move(options));

  ASSERT_EQ(window_->first_request(30s), kFailurePage);
  EXPECT_GE(seconds_since(begun), 1.5);
  EXPECT_TRUE(eventually([this] { return shell_->holder().error() != nullptr; }));
  EXPECT_TRUE(contains(log_text(), "The desktop application server could not be built or started"));
  EXPECT_TRUE(contains(log_text(), "Startup backup failed"));
}

TEST_F(DesktopShellRun, ClosingWhileTheServerIsStillBeingBuiltServesNothing) {
  DesktopShell& shell = start(loopback());
  shell.request_close();
  shell.finish();
  EXPECT_TRUE(window_->requests().empty());
  const std::string log = log_text();
  EXPECT_FALSE(contains(log, "Database schema is already at head")) << log;
  EXPECT_FALSE(contains(log, "Startup backup written")) << log;
}

TEST_F(DesktopShellRun, ABackgroundPassThatHangsDoesNotHoldUpTheClose) {
  DesktopShell& shell = start(loopback());
  ASSERT_EQ(window_->first_request(30s), loaded(shell.bind().port));
  // Another writer holds the database, so the catalogue seeding a second after start-up waits for it.
  db::Engine other_writer(settings().database_url());
  auto holding = std::make_unique<db::Session>(other_writer);
  holding->begin(db::TxMode::Write);
  ASSERT_TRUE(eventually([] { return running_daemon_passes() > 0; }));

  const auto closing = SteadyClock::now();
  shell.finish();
  EXPECT_LT(seconds_since(closing), 1.0 + 3.0);
  // What is left is a pass that still runs: the process is to end at once rather than tear down under it.
  EXPECT_GT(running_daemon_passes(), 0);
  EXPECT_TRUE(contains(log_text(), "catalogues"));
  holding.reset();
}

// The start-up waits for a database another writer holds: a server thread in that state cannot stop.
void close_while_another_writer_holds_the_database(DesktopShell& shell) {
  std::this_thread::sleep_for(500ms);
  if (shell.holder().server_started()) std::_Exit(2);
  shell.finish();
}

TEST_F(DesktopShellRun, AServerThreadThatDoesNotStopEndsTheProcessAfterTheGracePeriodPlusThreeSeconds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto begun = SteadyClock::now();
  EXPECT_EXIT(
      {
        db::Engine other_writer(settings().database_url());
        db::Session holding(other_writer);
        holding.begin(db::TxMode::Write);
        close_while_another_writer_holds_the_database(start(loopback()));
      },
      ::testing::ExitedWithCode(0),
      "Server thread still running 4s after close; exiting now rather than leaving the database open.");
  EXPECT_GE(seconds_since(begun), 4.0);
}

}  // namespace
}  // namespace tavrio::desktop
