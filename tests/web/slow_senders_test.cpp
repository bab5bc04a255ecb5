// The whole application under slow senders: bodies trickled a byte at a time from ten machines, to the sign-in
// form, the till's sale call and an upload, hold no worker, so a till's sale and a page answer at once meanwhile;
// a body declared longer than its route takes is refused before it is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/access/security.hpp"
#include "app/db/session.hpp"
#include "app/web/limits.hpp"
#include "app/web/server.hpp"
#include "tests/support/raw_connection.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::RawConnection;
using SteadyClock = std::chrono::steady_clock;

constexpr int kMachines = 10;
constexpr int kSendersPerMachine = 20;

std::string post_head(const std::string& path, const std::string& headers) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// The heads of what the slow senders begin, each within its route's limit, so that only their pace is hostile:
// a sign-in form and a sale held in memory, a logo upload too large for memory, a sale in chunks.
const std::vector<std::string>& slow_heads() {
  static const std::vector<std::string> heads = {
      post_head("/login", "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 4000\r\n"),
      post_head("/sales/complete", "Content-Type: application/json\r\nContent-Length: 500000\r\n"),
      post_head("/core/logo", "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 3000000\r\n"),
      post_head("/sales/complete", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"),
  };
  return heads;
}

class SlowSenders : public testing::ShopFixture {
 protected:
  SlowSenders() : testing::ShopFixture(web::kDefaultWorkerThreads) {}

  void SetUp() override {
    ShopFixture::SetUp();
    enable_selling();
    cashier_ = add_user("cashier", "Ruth", "Apio", add_role("Cashier", {"sales.view", "sales.create"}),
                        head_office_id_);
    cement_ = insert("INSERT INTO products (business_id, product_name, selling_price, cost_price, track_stock) "
                     "VALUES (?, 'Cement 50kg', 12000, 6000, 1)",
                     business_id_);
    (void)insert("INSERT INTO inventory (business_id, branch_id, product_id, quantity) VALUES (?, ?, ?, 1000)",
                 business_id_, head_office_id_, cement_);
    till_ = signed_in(cashier_);
  }

  // A sale of one bag as the till posts it.
  testing::HttpResult sell() {
    const json sale = {{"branch_id", head_office_id_},
                       {"cart", json::array({{{"product_id", cement_}, {"quantity", 1}}})},
                       {"payments", json::array({{{"payment_method", "cash"}, {"amount", 20'000}}})}};
    return till_->post_json("/sales/complete", sale.dump(),
                            {{CSRF_HEADER_NAME, till_->cookie(CSRF_COOKIE_NAME).value_or("")},
                             {"Accept", "application/json"}});
  }

  std::int64_t cashier_ = 0;
  std::int64_t cement_ = 0;
  std::unique_ptr<testing::TestClient> till_;
};

TEST_F(SlowSenders, TwoHundredBodiesTrickledFromTenMachinesLeaveTheTillAndThePagesAnswering) {
  // Once before, so that what is timed below is the server under the senders, not its first sale or page.
  ASSERT_EQ(sell().status, 200);
  ASSERT_EQ(till_->get("/sales").status, 200);

  const auto began = SteadyClock::now();
  std::vector<std::unique_ptr<RawConnection>> senders;
  for (int machine = 0; machine < kMachines; ++machine) {
    const auto address = "127.0.0." + std::to_string(2 + machine);
    for (int i = 0; i < kSendersPerMachine; ++i) {
      senders.push_back(std::make_unique<RawConnection>(server_->port(), address.c_str()));
      ASSERT_TRUE(senders.back()->bound()) << "this kernel does not let a socket send from " << address;
      const auto& head = slow_heads()[senders.size() % slow_heads().size()];
      ASSERT_TRUE(senders.back()->send(head));
    }
  }
  // A byte for each body every tenth of a second (a chunk of one byte for the chunked ones), until the test ends.
  std::jthread trickle([&](const std::stop_token& stop) {
    for (int round = 0; !stop.stop_requested(); ++round) {
      for (std::size_t i = 0; i < senders.size(); ++i) {
        const bool in_chunks = slow_heads()[i % slow_heads().size()].find("chunked") != std::string::npos;
        (void)senders[i]->send(in_chunks ? "1\r\n{\r\n" : "{");
      }
      std::this_thread::sleep_for(100ms);
    }
  });

  for (int round = 0; round < 3; ++round) {
    const auto asked = SteadyClock::now();
    const auto sold = sell();
    const auto sale_took = SteadyClock::now() - asked;
    EXPECT_EQ(sold.status, 200) << sold.body;
    EXPECT_LT(sale_took, 1s) << "round " << round;

    const auto page_asked = SteadyClock::now();
    const auto page = till_->get("/sales");
    const auto page_took = SteadyClock::now() - page_asked;
    EXPECT_EQ(page.status, 200);
    EXPECT_LT(page_took, 1s) << "round " << round;
  }
  // The slow senders were all still there: none of them was turned away, and none has run out of time yet unless
  // this busy computer took the whole grace a body has.
  if (SteadyClock::now() - began < web::limits::kBodyGrace) {
    for (const auto& sender : senders) EXPECT_FALSE(sender->answer_waiting());
  }
  trickle.request_stop();
}

struct DeclaredTooLong {
  const char* name;
  std::string head;
};

TEST_F(SlowSenders, ABodyDeclaredLongerThanItsRouteTakesIsRefusedBeforeItIsSent) {
  const std::vector<DeclaredTooLong> cases = {
      {"sign-in form", post_head("/login", "Content-Type: application/x-www-form-urlencoded\r\n"
                                           "Content-Length: " + std::to_string(web::limits::kSmallFormBodyBytes + 1) +
                                           "\r\n")},
      {"sign-in form of five million bytes",
       post_head("/login", "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 5000000\r\n")},
      {"the till's sale", post_head("/sales/complete", "Content-Type: application/json\r\nContent-Length: 2000000\r\n")},
      {"a form of any other route",
       post_head("/core/document-numbering/update", "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                       std::to_string(web::limits::kDefaultMaxBodyBytes + 1) + "\r\n")},
  };
  for (const auto& c : cases) {
    RawConnection client(server_->port());
    ASSERT_TRUE(client.send(c.head)) << c.name;
    // Nothing of the body is ever sent: the answer cannot have waited for it.
    EXPECT_EQ(client.read_status(60s), 413) << c.name;
    EXPECT_TRUE(client.closed_within(60s)) << c.name;
  }
  // Nothing was left behind in the data folder's tmp/.
  EXPECT_TRUE(std::filesystem::is_empty(home_.data_dir() / "tmp"));
}

}  // namespace
}  // namespace tavrio
