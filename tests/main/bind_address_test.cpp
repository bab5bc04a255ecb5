// Where the desktop server listens: this machine only, unless sharing is on and its port is free.
#include "app/config.hpp"
#include "main/bind_address.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "app/base/log.hpp"
#include "app/core/maintenance/sharing.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::desktop {
namespace {

// A TCP socket of the test's own, closed when it goes.
class TestSocket {
 public:
  // The socket starts unbound and holds no port, so the cases with no other program can create it
  // without affecting the decision.
  TestSocket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~TestSocket() { ::close(fd_); }
  // A copy would close the same descriptor a second time, by which point the number may belong to
  // another file or socket.
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;

  // Call this before listen_on: SO_REUSEPORT has to be set before bind to have an effect on it.
  void set_option(int option) const {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, option, &on, sizeof on);
  }
  void listen_on(const std::string& host, int port) const {
    const sockaddr_in address = address_of(host, port);
    ASSERT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << host << ":" << port;
    ASSERT_EQ(::listen(fd_, 4), 0);
  }
  static sockaddr_in address_of(const std::string& host, int port) {
    // The braces zero the whole structure, padding included, before the fields are filled in.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
  }

 private:
  int fd_;
};

// Who holds the sharing port while the decision is made.
enum class PortTaker { nobody, server_on_every_interface, server_on_loopback };

struct BindCase {
  std::string name;
  bool sharing_on;
  PortTaker taker;
  bool expect_shared;
  bool expect_warning;
};

void PrintTo(const BindCase& c, std::ostream* out) { *out << c.name; }

// Runs one row of the table through a fixed order: save the sharing choice, let the other program
// take the port, ask for the decision, then read the log. The temporary home is a member, so it
// exists before SetUp asks the settings for the log folder.
class ServerAddress : public ::testing::TestWithParam<BindCase> {
 protected:
  void SetUp() override { log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, true); }
  [[nodiscard]] std::string log_text() const { return testing::read_file(home_.data_dir() / "logs" / "tavrio.log"); }

  testing::TempHome home_;
};

TEST_P(ServerAddress, FollowsTheSharingChoiceAndThePortsAvailability) {
  const BindCase& c = GetParam();
  // The kernel gives out ephemeral ports on its own, so one from that range could be taken by an
  // unrelated socket before the decision is made.
  const int sharing_port = testing::unused_port_outside_ephemeral_range();
  sharing::save({.enabled = c.sharing_on, .port = sharing_port});

  // Declared at test scope so that the port stays held until after the decision and its checks.
  const TestSocket other_program;
  if (c.taker == PortTaker::server_on_every_interface) {
    // Linux lets two sockets bind the same port when both set this option, so a successful bind
    // alone would not prove the port free. The case expects it to count as taken.
    other_program.set_option(SO_REUSEPORT);  // as a server of the same kind as ours would
    other_program.listen_on("0.0.0.0", sharing_port);
  } else if (c.taker == PortTaker::server_on_loopback) {
    other_program.listen_on("127.0.0.1", sharing_port);
  }

  const BindDecision decision = _server_address();
  EXPECT_EQ(decision.shared, c.expect_shared);
  if (c.expect_shared) {
    EXPECT_EQ(decision, (BindDecision{.host = "0.0.0.0", .port = sharing_port, .shared = true}));
  } else {
    EXPECT_EQ(decision.host, "127.0.0.1");
    // The fallback port is not known in advance, so only its properties are checked: it differs
    // from the sharing port and can still be bound.
    EXPECT_NE(decision.port, sharing_port);
    EXPECT_TRUE(_port_is_free("127.0.0.1", decision.port));
  }
  // The log has to reach the disk before log_text reads the file.
  log::flush_and_close();
  const std::string warning = "Network sharing is on but port " + std::to_string(sharing_port) +
                              " is already in use; starting on loopback instead. Free that port (or choose another "
                              "in Settings > Network sharing) and restart to share again.";
  EXPECT_EQ(log_text().find(warning) != std::string::npos, c.expect_warning) << log_text();
}

INSTANTIATE_TEST_SUITE_P(
    DesktopBind, ServerAddress,
    ::testing::Values(BindCase{"SharingOff", false, PortTaker::nobody, false, false},
                      BindCase{"SharingOffWhateverHoldsThePort", false, PortTaker::server_on_every_interface, false,
                               false},
                      BindCase{"SharingOnPortFree", true, PortTaker::nobody, true, false},
                      BindCase{"SharingOnPortTakenOnEveryInterface", true, PortTaker::server_on_every_interface,
                               false, true},
                      BindCase{"SharingOnPortTakenOnLoopback", true, PortTaker::server_on_loopback, false, true}),
    [](const ::testing::TestParamInfo<BindCase>& param_info) { return param_info.param.name; });

TEST(DesktopBind, WithoutASharingFileTheServerStaysOnLoopback) {
  const testing::TempHome home;
  const BindDecision decision = _server_address();
  EXPECT_EQ(decision.host, "127.0.0.1");
  EXPECT_FALSE(decision.shared);
  EXPECT_GT(decision.port, 0);
}

// Cut to 16 bits, 70000 would become 4464, which may well be free, so the range has to be judged
// on the full number.
TEST(DesktopBind, AnAddressThatIsNotIpv4OrAPortOutOfRangeIsNeverFree) {
  EXPECT_FALSE(_port_is_free("not an address", 9000));
  EXPECT_FALSE(_port_is_free("127.0.0.1", 70000));
}

}  // namespace
}  // namespace tavrio::desktop
