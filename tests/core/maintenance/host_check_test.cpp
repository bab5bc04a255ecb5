// The Host check: only the names this computer is reached by are answered, before setup as after, and the names
// other than loopback's are looked up once and then again only when sharing.json or the interval says so.
#include "app/config.hpp"
#include "app/core/maintenance/host_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app/base/log.hpp"
#include "app/core/access/security.hpp"
#include "app/core/maintenance/sharing.hpp"
#include "app/db/session.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

using testing::TestClient;

constexpr const char* kLanAddress = "192.168.1.20";

std::string with_port(const std::string& name, int port) { return name + ":" + std::to_string(port); }

// The whole application, its network addresses given by the test rather than the machine's interfaces.
class HostCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);
    ApplicationOptions options;
    options.lan_addresses = [] { return std::vector<std::string>{kLanAddress}; };
    server_ = std::make_unique<testing::TestServer>(std::move(options));
    ASSERT_TRUE(server_->started()) << server_->startup_error().value_or("did not start");
  }

  std::int64_t count(const std::string& sql) {
    db::Session s(server_->app().engine());
    return s.scalar_int64(sql).value_or(-1);
  }
  void add_owner() {
    db::Session s(server_->app().engine());
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO businesses (business_name, country) VALUES ('Kato Hardware', 'Uganda')");
    s.execute("INSERT INTO users (business_id, first_name, last_name, username, password_hash) "
              "VALUES ((SELECT id FROM businesses), 'Amina', 'Nakato', 'amina', 'x')");
    s.commit();
  }
  // The status of a GET of the sign-in page under a Host.
  int status_under(const std::string& host) { return TestClient(server_->port()).get("/login", {{"Host", host}}).status; }

  testing::TempHome home_;
  std::unique_ptr<testing::TestServer> server_;
};

TEST_F(HostCheckTest, BeforeSetupAPageUnderAForeignNameCannotReachTheWizard) {
  // A page of evil.example whose name now resolves to 127.0.0.1: its requests come from this computer's browser.
  TestClient browser(server_->port());
  ASSERT_EQ(browser.get("/setup/business").status, 200);
  const std::map<std::string, std::string> business = {{"business_name", "Not yours"},
                                                       {"csrf_token", *browser.cookie(CSRF_COOKIE_NAME)}};
  const std::map<std::string, std::string> rebound = {{"Host", "evil.example:8770"}};

  for (const auto* path : {"/setup/owner", "/setup", "/static/css/tavrio.css"}) {
    const auto answer = browser.get(path, rebound);
    EXPECT_EQ(answer.status, 400) << path;
    EXPECT_EQ(answer.body, FOREIGN_HOST_MESSAGE) << path;
    EXPECT_TRUE(answer.header("Content-Type").starts_with("text/plain")) << answer.header("Content-Type");
  }
  EXPECT_EQ(browser.post_form("/setup/business", business, rebound).status, 400);
  EXPECT_EQ(count("SELECT count(*) FROM businesses"), 0);

  // The desktop window asks under the loopback address and port it was given.
  EXPECT_EQ(browser.post_form("/setup/business", business,
                              {{"Host", with_port(std::string(sharing::LOOPBACK_HOST), server_->port())}})
                .status,
            303);
  EXPECT_EQ(count("SELECT count(*) FROM businesses"), 1);
}

TEST_F(HostCheckTest, LoopbackNamesTheHostNameAndWithSharingOnTheSharedAddressesAreServed) {
  add_owner();
  const auto host_name = sharing::host_name();
  ASSERT_FALSE(host_name.empty());
  struct Case {
    std::string host;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:8000", 200},
      {"localhost:8000", 200},
      {"LocalHost", 200},
      {"127.45.6.7", 200},
      {"[::1]:8000", 200},
      {host_name, 200},
      {with_port(host_name + ".local", 8770), 200},
      {"evil.example", 400},
      {"localhost.evil.example", 400},
      {"127.0.0.1.evil.example:8000", 400},
      {"127.0.0.1:8000@evil.example", 400},
      {"127.1", 400},
      {"[::1", 400},
      {"128.0.0.1", 400},
      {with_port(kLanAddress, 8770), 400},  // sharing is off: no other machine reaches this one
  };
  for (const auto& c : cases) EXPECT_EQ(status_under(c.host), c.status) << c.host;

  // A till on the shop network, once sharing is on, under the address the sharing screen shows it.
  sharing::save({.enabled = true, .port = 8770, .trust_proxy = false});
  EXPECT_EQ(status_under(with_port(kLanAddress, 8770)), 200);
  EXPECT_EQ(status_under(kLanAddress), 200);
  EXPECT_EQ(status_under("192.168.1.21:8770"), 400);
}

TEST_F(HostCheckTest, ARequestWithoutAHostIsServed) {
  // HTTP/1.0: no browser sends a request without one, so it cannot come from a rebound page.
  web::Request request;
  request.method = "GET";
  request.path = "/setup/business";
  request.remote_addr = "127.0.0.1";
  EXPECT_EQ(server_->app().web().handle(request).status, 200);
}

// The layer alone, with the network addresses and the monotonic clock in the test's hands.
class HostNamesCache : public ::testing::Test {
 protected:
  HostNamesCache() {
    web::Router router;
    router.get("/", [](web::Request&) { return web::Response::text("served"); });
    app_.add_middleware(host_check_middleware(
        [this] {
          ++lookups_;
          return addresses_;
        },
        [this] { return now_; }));
    app_.include_router(router);
  }

  int status_under(const std::string& host) {
    web::Request request;
    request.method = "GET";
    request.path = "/";
    request.headers.emplace("Host", host);
    return app_.handle(request).status;
  }

  testing::TempHome home_;
  std::vector<std::string> addresses_{kLanAddress};
  int lookups_ = 0;
  std::chrono::steady_clock::time_point now_{};
  web::WebApp app_{"Tavrio", "test"};
};

TEST_F(HostNamesCache, AddressesAreLookedUpOnceThenOnlyWhenSharingChangesOrTheIntervalHasPassed) {
  sharing::save({.enabled = true, .port = 8770, .trust_proxy = false});
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(status_under("192.168.1.20:8770"), 200);
    ASSERT_EQ(status_under("127.0.0.1:8770"), 200);
  }
  EXPECT_EQ(lookups_, 1) << "looked up when sharing.json appeared, then kept";

  // The computer's DHCP lease hands it a new address: the old one serves until the names are looked up again.
  addresses_ = {"192.168.1.31"};
  now_ += HOST_NAMES_REFRESH - std::chrono::seconds(1);
  EXPECT_EQ(status_under("192.168.1.20"), 200);
  EXPECT_EQ(status_under("192.168.1.31"), 400);
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(status_under("192.168.1.31"), 200);
  EXPECT_EQ(status_under("192.168.1.20"), 400);
  EXPECT_EQ(lookups_, 2);
}

}  // namespace
}  // namespace tavrio
