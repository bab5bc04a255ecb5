// A shop's worth of browsers at once on a real database file: pages that only read keep answering while
// another connection writes, however many pooled connections come and go meanwhile. Each browser is a till of its
// own, on an address of its own, and opens a connection for each page.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/access/security.hpp"
#include "app/db/session.hpp"
#include "app/web/server.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using namespace std::chrono_literals;

constexpr int kBrowsers = 32;
constexpr auto kRunFor = 3s;
const std::vector<std::string> kSignedInPages = {"/dashboard", "/core/search?q=cement"};

// Every answer other than 200, by status, with the first such body for the failure message.
class Unexpected {
 public:
  void note(const testing::HttpResult& answer) {
    const std::lock_guard lock(mutex_);
    if (statuses_.empty()) first_body_ = answer.body;
    ++statuses_[answer.status];
  }
  [[nodiscard]] bool none() const { return statuses_.empty(); }
  // "status 500: 34 times; status 0: 2 times", then the text of the first such answer.
  [[nodiscard]] std::string describe() const {
    std::string text;
    for (const auto& [status, count] : statuses_) {
      text += "status " + std::to_string(status) + ": " + std::to_string(count) + " times; ";
    }
    return text + "the first:\n" + testing::html_text(first_body_).substr(0, 2000);
  }

 private:
  std::mutex mutex_;
  std::map<int, int> statuses_;
  std::string first_body_;
};

// As many server workers as the real server has, so that every browser holds a connection of the pool at once
// and the pool opens new ones while they work.
class ManyTills : public testing::ShopFixture {
 protected:
  ManyTills() : testing::ShopFixture(web::ServerOptions{}.worker_threads) {}

  // Signs the owner in over and over, each sign-in its own write transaction, until told to stop.
  void keep_signing_in(const std::atomic<bool>& stop, std::atomic<int>& sign_ins) {
    const auto owner = user(owner_id_);
    while (!stop) {
      db::Session s(engine());
      (void)create_session(s, owner, "127.0.0.1", "till");
      ++sign_ins;
    }
  }
};

TEST_F(ManyTills, SignedInPagesAllAnswerWhileAnotherTillWrites) {
  std::vector<std::unique_ptr<testing::TestClient>> browsers;
  for (int i = 0; i < kBrowsers; ++i) {
    browsers.push_back(signed_in(owner_id_));
    browsers.back()->connect_from("127.0.0." + std::to_string(i + 2));
  }

  std::atomic<bool> stop{false};
  std::atomic<int> sign_ins{0};
  std::atomic<int> answers{0};
  Unexpected unexpected;
  std::vector<std::jthread> threads;
  threads.emplace_back([&] { keep_signing_in(stop, sign_ins); });
  for (std::size_t i = 0; i < browsers.size(); ++i) {
    threads.emplace_back([&, i] {
      for (std::size_t n = i; !stop; ++n) {
        const auto answer = browsers[i]->get(kSignedInPages[n % kSignedInPages.size()]);
        ++answers;
        if (answer.status != 200) unexpected.note(answer);
      }
    });
  }
  // At least the run's length, and on a busy computer until both sides have done their share.
  std::this_thread::sleep_for(kRunFor);
  const bool both_worked = testing::eventually([&] { return sign_ins > 0 && answers > kBrowsers; }, 4min);
  stop = true;
  threads.clear();

  EXPECT_TRUE(both_worked) << sign_ins << " sign-ins and " << answers << " answers: the run stood still";
  EXPECT_TRUE(unexpected.none()) << unexpected.describe();
}

}  // namespace
}  // namespace tavrio
