#pragma once
// The shop fixture with what the notification tests share: a clock the test moves, inbox rows written straight
// into the table, the outbox events as stored, and work run in a committed write transaction of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.hpp"
#include "app/core/notifications/outbox.hpp"
#include "app/core/notifications/tables.hpp"
#include "app/db/session.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio::notifications {

using namespace std::chrono_literals;

// 15 January 2026 at a time of day in UTC.
inline UtcTime january_15_at(std::chrono::hours hour) {
  return UtcTime{std::chrono::sys_days{std::chrono::year{2026} / std::chrono::January / 15}} + hour;
}

class NotificationFixture : public testing::ShopFixture {
 protected:
  void TearDown() override { set_clock(nullptr); }

  // Stops the clock at the instant; later calls move it.
  void set_now(UtcTime at) {
    if (!clock_) {
      clock_ = std::make_shared<FixedClock>(at);
      set_clock(clock_);
    }
    clock_->set(at);
  }
  [[nodiscard]] UtcTime now() const { return clock_ ? clock_->now() : utc_now(); }

  // Runs the work in a write transaction of its own, committed.
  template <class Work>
  auto committed(Work work) {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    auto result = work(s);
    s.commit();
    return result;
  }

  // An inbox row of the user's business, as the loop or `notify` would have left it.
  std::int64_t add_row(std::int64_t user_id, const std::string& title, std::optional<std::string> link = std::nullopt,
                       std::optional<std::string> read_at = std::nullopt,
                       std::optional<std::string> created_at = std::nullopt) {
    return insert(
        "INSERT INTO notifications (business_id, user_id, type, title, message, link, read_at, created_at, updated_at) "
        "SELECT business_id, id, 'low_stock', ?, 'Seeded', ?, ?, coalesce(?, CURRENT_TIMESTAMP), CURRENT_TIMESTAMP "
        "FROM users WHERE id = ?",
        title, link, read_at, created_at, user_id);
  }

  [[nodiscard]] Notification row(std::int64_t id) {
    db::Session s(engine());
    auto q = s.query(std::string(NOTIFICATION_SELECT) + "WHERE id = ?", id);
    EXPECT_TRUE(q.next()) << "no notification " << id;
    return notification_from_row(q);
  }

  [[nodiscard]] OutboxEvent event(std::int64_t id) {
    db::Session s(engine());
    auto q = s.query(std::string(OUTBOX_EVENT_SELECT) + "WHERE id = ?", id);
    EXPECT_TRUE(q.next()) << "no outbox event " << id;
    return outbox_event_from_row(q);
  }

  // The ids of the users holding a row of the event, in id order.
  [[nodiscard]] std::vector<std::int64_t> receivers_of(std::int64_t event_id) {
    db::Session s(engine());
    std::vector<std::int64_t> users;
    auto q = s.query("SELECT user_id FROM notifications WHERE source_event_id = ? ORDER BY user_id", event_id);
    while (q.next()) users.push_back(q.int64(0));
    return users;
  }

  template <class... Args>
  [[nodiscard]] std::int64_t count(const std::string& sql, const Args&... args) {
    db::Session s(engine());
    return s.scalar_int64(sql, args...).value_or(0);
  }

  // A notification of a type in the list, to the recipients, in the first business.
  [[nodiscard]] NotificationEvent event_to(Recipients recipients, std::string title = "4 products low") const {
    NotificationEvent e;
    e.business_id = business_id_;
    e.type = "low_stock";
    e.title = std::move(title);
    e.message = "Cement, nails";
    e.recipients = std::move(recipients);
    return e;
  }

  DeliveryCounts deliver_due() {
    db::Session s(engine());
    return process_pending(s, now());
  }

 private:
  std::shared_ptr<FixedClock> clock_;
};

}  // namespace tavrio::notifications
