// Whole worker cycles on their own sessions, as the background task runs them: what each outcome leaves committed
// while a call is under way, after a stop and after a crash, against a fake EFRIS server on 127.0.0.1 reached
// through a test-only HTTP transport (the system's own transport never reaches the network).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/background/background_tasks.hpp"
#include "app/core/maintenance/quiet_hours.hpp"
#include "app/integrations/efris/settings.hpp"
#include "tests/modules/sales/efris_fixture.hpp"

namespace tavrio::efris {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Posts each document to "/{interface code}" of a server on 127.0.0.1; anything that does not come back as a
// whole JSON answer is a temporary error, as for any transport.
class LoopbackTransport final : public EfrisTransport {
 public:
  explicit LoopbackTransport(int port) : port_(port) {}
  [[nodiscard]] std::string environment() const override { return "sandbox"; }
  [[nodiscard]] json send(std::string_view interface_code, const json& content) override {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(2s);
    client.set_read_timeout(2min);  // longer than any stalled authority of these tests holds its answer
    const auto answer = client.Post("/" + std::string(interface_code), content.dump(), "application/json");
    if (!answer) throw EfrisTemporaryError("URA could not be reached: " + httplib::to_string(answer.error()));
    auto decoded = json::parse(answer->body, nullptr, false);
    if (decoded.is_discarded()) throw EfrisTemporaryError("URA's answer was cut short");
    return decoded;
  }

 private:
  int port_;
};

// The fake authority: answers each invoice by its number, as the test scripts it.
class FakeEfrisServer {
 public:
  using Handler = std::function<void(const json& document, httplib::Response& answer)>;

  explicit FakeEfrisServer(Handler handler) : handler_(std::move(handler)) {
    server_.Post(R"(/(T\d+))", [this](const httplib::Request& request, httplib::Response& answer) {
      const auto document = json::parse(request.body);
      {
        const std::lock_guard lock(mutex_);
        received_.push_back(document.value("invoice_number", document.value("fiscal_number", "")));
      }
      handler_(document, answer);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeEfrisServer() {
    server_.stop();
    thread_.join();
  }
  FakeEfrisServer(const FakeEfrisServer&) = delete;
  FakeEfrisServer& operator=(const FakeEfrisServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::vector<std::string> received() const {
    const std::lock_guard lock(mutex_);
    return received_;
  }

  static void answer_code(httplib::Response& answer, const std::string& code, const std::string& number = "") {
    json body = {{"returnStateInfo", {{"returnCode", code}, {"returnMessage", code == "00" ? "SUCCESS" : "No"}}}};
    if (!number.empty()) body["data"] = {{"invoiceNo", number}};
    answer.set_content(body.dump(), "application/json");
  }
  // Headers promising a body that never comes: the connection closes under the client.
  static void drop(httplib::Response& answer) {
    answer.set_content_provider(100, "application/json",
                                [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  }

 private:
  Handler handler_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
};

class EfrisCycle : public EfrisFixture {
 protected:
  // Commits the fixture's setup so that the cycle's own sessions see it; the fixture's session goes on reading.
  void commit_setup() {
    db().commit();
    db().begin(db::TxMode::Read);
  }
  // A fresh look at the database after a cycle.
  void look_again() {
    db().commit();
    db().begin(db::TxMode::Read);
  }
  int cycle(const EfrisClient& client, const StopCheck& stop = {}) {
    return process_due_efris_entries(*engine_, &client, stop);
  }
};

TEST_F(EfrisCycle, ACallUnderWayHoldsNoLockAgainstTheTills) {
  (void)sell_cement();
  commit_setup();
  std::mutex mutex;
  std::condition_variable changed;
  bool call_entered = false;
  bool released = false;
  std::atomic<bool> call_finished{false};
  FakeEfrisServer server([&](const json& document, httplib::Response& answer) {
    std::unique_lock lock(mutex);
    call_entered = true;
    changed.notify_all();
    changed.wait_for(lock, 1min, [&] { return released; });  // a stalled authority, until the test lets it go
    call_finished = true;
    FakeEfrisServer::answer_code(answer, "00", "FDN-" + document.value("invoice_number", ""));
  });
  const EfrisClient client(std::make_shared<LoopbackTransport>(server.port()));
  std::thread worker([&] { (void)cycle(client); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return call_entered; });
  }

  // A sale at the till while the worker waits on the authority.
  db().commit();
  {
    db::Session till(*engine_);
    till.begin(db::TxMode::Write);
    (void)sales::create_sale(till, {.cart = {line(cement_)}, .payments = {tender("cash", 11'800)}, .branch_id = 1},
                             load_user(till, accounting::kUser).value());
    till.commit();
  }
  EXPECT_FALSE(call_finished) << "the sale had to wait for the worker's call";
  {
    const std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  worker.join();
  db().begin(db::TxMode::Read);
  EXPECT_EQ(count("efris_queue WHERE status = 'submitted'"), 1);
  EXPECT_EQ(count("efris_queue WHERE status = 'pending' AND attempt_count = 0"), 1);
}

TEST_F(EfrisCycle, EachAnswerOfTheAuthorityLeavesItsEntryAsItSays) {
  struct Case {
    std::string answer;
    std::string status;
    std::string outcome;
  };
  const std::vector<Case> cases = {{"00", "submitted", "acknowledged"},
                                   {"99", "pending", "temporary_error"},
                                   {"2124", "failed", "permanent_error"},
                                   {"drop", "pending", "temporary_error"}};
  std::map<std::string, std::string> answer_for;  // invoice number -> answer
  std::vector<std::int64_t> invoices;
  for (const auto& c : cases) {
    const auto invoice = sell_cement();
    invoices.push_back(invoice.id);
    answer_for[invoice.invoice_number.value()] = c.answer;
  }
  commit_setup();
  FakeEfrisServer server([&](const json& document, httplib::Response& answer) {
    const auto& scripted = answer_for.at(document.at("invoice_number").get<std::string>());
    if (scripted == "drop") return FakeEfrisServer::drop(answer);
    FakeEfrisServer::answer_code(answer, scripted, "FDN-1");
  });
  EXPECT_EQ(cycle(EfrisClient(std::make_shared<LoopbackTransport>(server.port()))), 4);
  look_again();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto entry = entry_of(invoices[i]);
    EXPECT_EQ(entry.status, cases[i].status) << cases[i].answer;
    const auto attempts = attempts_of(entry);
    ASSERT_EQ(attempts.size(), 1U) << cases[i].answer;
    EXPECT_EQ(attempts[0].outcome, cases[i].outcome) << cases[i].answer;
    EXPECT_TRUE(attempts[0].duration_ms.has_value());
  }
  EXPECT_THAT(attempts_of(entry_of(invoices[3])).at(0).response_summary.value_or(""),
              ::testing::StartsWith("URA could not be reached"));
}

// Stands for the process dying: thrown past every handler of the worker.
struct ProcessKilled {};

// The loopback transport until the given call, which kills the process.
class DyingTransport final : public EfrisTransport {
 public:
  DyingTransport(int port, int dies_at_call) : inner_(port), dies_at_call_(dies_at_call) {}
  [[nodiscard]] std::string environment() const override { return "sandbox"; }
  [[nodiscard]] json send(std::string_view code, const json& content) override {
    if (++calls_ == dies_at_call_) throw ProcessKilled{};
    return inner_.send(code, content);
  }

 private:
  LoopbackTransport inner_;
  int dies_at_call_;
  int calls_ = 0;
};

TEST_F(EfrisCycle, AProcessKilledMidCycleKeepsWhatWasAcknowledgedAndNeverSendsItAgain) {
  const auto first = sell_cement();
  const auto second = sell_cement();
  commit_setup();
  FakeEfrisServer server([](const json& document, httplib::Response& answer) {
    FakeEfrisServer::answer_code(answer, "00", "FDN-" + document.at("invoice_number").get<std::string>());
  });
  EXPECT_THROW((void)cycle(EfrisClient(std::make_shared<DyingTransport>(server.port(), 2))), ProcessKilled);
  look_again();
  EXPECT_EQ(entry_of(first.id).status, "submitted");
  EXPECT_EQ(fiscal_status(first.id), "submitted");
  EXPECT_EQ(entry_of(second.id).attempt_count, 0);

  // The next start sends only what was not acknowledged.
  EXPECT_EQ(cycle(EfrisClient(std::make_shared<LoopbackTransport>(server.port()))), 1);
  EXPECT_EQ(server.received(), (std::vector<std::string>{first.invoice_number.value(), second.invoice_number.value()}));
  look_again();
  EXPECT_EQ(entry_of(second.id).status, "submitted");
}

TEST_F(EfrisCycle, AnInvoiceVoidedDuringItsAcknowledgedCallIsSubmittedAndCancelled) {
  const auto invoice = sell_cement();
  commit_setup();
  FakeEfrisServer server([&](const json&, httplib::Response& answer) {
    db::Session till(*engine_);
    till.begin(db::TxMode::Write);
    (void)sales::void_sale(till, invoice.id, "Customer changed their mind", load_user(till, accounting::kUser).value());
    till.commit();
    FakeEfrisServer::answer_code(answer, "00", "FDN-77");
  });
  EXPECT_EQ(cycle(EfrisClient(std::make_shared<LoopbackTransport>(server.port()))), 1);
  look_again();
  EXPECT_EQ(entry_of(invoice.id).status, "submitted");
  EXPECT_EQ(fiscal_status(invoice.id), "submitted");
  EXPECT_EQ(db().scalar_text("SELECT fiscal_number FROM sales_invoices WHERE id = ?", invoice.id), "FDN-77");
  EXPECT_TRUE(db().scalar_text("SELECT voided_at FROM sales_invoices WHERE id = ?", invoice.id).has_value());
  EXPECT_EQ(entry_of(invoice.id, KIND_CANCELLATION).status, "pending");
}

TEST_F(EfrisCycle, AStopEndsTheCycleBeforeTheNextEntryAndKeepsTheOnesHandled) {
  std::vector<std::int64_t> invoices;
  for (int i = 0; i < 3; ++i) invoices.push_back(sell_cement().id);
  commit_setup();
  int asked = 0;
  EXPECT_EQ(cycle(EfrisClient(), [&] { return ++asked > 2; }), 2);
  look_again();
  EXPECT_EQ(entry_of(invoices[0]).attempt_count, 1);
  EXPECT_EQ(entry_of(invoices[1]).attempt_count, 1);
  EXPECT_EQ(entry_of(invoices[2]).attempt_count, 0);
  EXPECT_EQ(count("efris_submission_attempts"), 2);
}

TEST_F(EfrisCycle, WithoutAGivenClientEachBusinessGetsTheUnconfiguredOneEvenWhenItsRowSaysOn) {
  (void)sell_cement();
  db().execute("INSERT INTO efris_settings (business_id, enabled, certified_at, credentials_ciphertext) "
               "VALUES (1, 1, '2026-06-01 00:00:00', 'AAAA')");
  commit_setup();
  EXPECT_EQ(process_due_efris_entries(*engine_), 1);
  look_again();
  EXPECT_EQ(count("efris_submission_attempts WHERE outcome = 'not_configured'"), 1);
}

TEST_F(EfrisCycle, OutsideQuietHoursTheTaskWritesNothing) {
  (void)sell_cement();
  commit_setup();
  // Noon UTC is 15:00 in Kampala: outside a 21:00-05:00 window.
  quiet_hours::save({.enabled = true, .start_hour = 21, .end_hour = 5});
  ASSERT_FALSE(quiet_hours::background_writes_allowed());
  // One turn of the task's loop, as it runs: the gate refuses, so the pass never starts.
  auto scheduler = efris_scheduler([&](const StopCheck& stop) { run_efris_worker(*engine_, stop); });
  scheduler.keep_going = [] { return false; };
  run_scheduler_loop(scheduler, std::make_shared<ShutdownEvent>(), std::make_shared<Cancellation>(),
                     quiet_hours_gate());
  look_again();
  EXPECT_EQ(count("efris_submission_attempts"), 0);
  EXPECT_EQ(count("efris_queue WHERE attempt_count > 0"), 0);

  quiet_hours::save({.enabled = false});
  run_efris_worker(*engine_, {});
  look_again();
  EXPECT_EQ(count("efris_submission_attempts"), 1);
}

}  // namespace
}  // namespace tavrio::efris
