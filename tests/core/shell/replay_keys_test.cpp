// Replay keys: which texts are keys, a stored answer found again by the same user and kind, refused (409) for
// another user or kind, kept per business, and never read or written outside a write transaction.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/core/shell/replay_keys.hpp"
#include "tests/modules/sales/sale_fixture.hpp"

namespace tavrio {
namespace {

// Two kinds of work, as a module declares them.
constexpr std::string_view REPLAY_SALE = "sale";
constexpr std::string_view REPLAY_HOLD = "hold";

using accounting::kOtherShop;
using accounting::kShop;
using accounting::kUser;
using sales::SaleFixture;

// Twenty-one characters, "cart-" and sixteen more, all letters, digits and a dash, so the tests
// below start from a text that passes the key check.
const std::string kKey = "cart-5f0c2b7e9a41d3c8";

TEST(IdempotencyKey, SixteenToSixtyFourLettersDigitsUnderscoresOrDashes) {
  struct Case {
    std::string text;
    bool is_key;
  };
  // Both ends of the length range are tried from either side: 16 and 64 characters pass, 15 and 65
  // do not. The last text holds a two-byte UTF-8 letter. Its literal is split because a hex escape
  // takes in every hex digit after it, so "\xA9" directly followed by "5f0c" would be read as one
  // oversized escape.
  const Case cases[] = {
      {std::string(16, 'a'), true},
      {std::string(64, 'Z'), true},
      {"AZaz09_-AZaz09_-", true},
      {std::string(15, 'a'), false},
      {std::string(65, 'a'), false},
      {"cart 5f0c2b7e9a41d3c8", false},
      {"cart%5f0c2b7e9a41d3c8", false},
      {"cart\xC3\xA9"
       "5f0c2b7e9a41d3c8",
       false},
  };
  for (const auto& [text, is_key] : cases) {
    EXPECT_EQ(is_idempotency_key(text), is_key) << text;
    // The yes-or-no check and the throwing one must agree on every text, and the throwing one
    // hands an accepted text back unchanged.
    if (is_key) {
      EXPECT_EQ(checked_idempotency_key(text, "json"), text);
    } else {
      EXPECT_THROW((void)checked_idempotency_key(text, "json"), RequestValidationError) << text;
    }
  }
}

TEST(IdempotencyKey, NoKeyIsNoKeyButAnythingElseIsMalformed) {
  EXPECT_EQ(json_idempotency_key(nlohmann::json::object()), std::nullopt);
  EXPECT_EQ(json_idempotency_key({{"idempotency_key", nullptr}}), std::nullopt);
  EXPECT_EQ(json_idempotency_key({{"idempotency_key", ""}}), std::nullopt);
  EXPECT_EQ(json_idempotency_key({{"idempotency_key", kKey}}), kKey);
  // The number has seventeen digits, so as text it would pass the length and letter rules. It is
  // refused for not being a string.
  EXPECT_THROW((void)json_idempotency_key({{"idempotency_key", 12345678901234567}}), RequestValidationError);
  EXPECT_THROW((void)json_idempotency_key({{"idempotency_key", "short"}}), RequestValidationError);
}

class StoredAnswers : public SaleFixture {
 protected:
  void SetUp() override {
    SaleFixture::SetUp();
    db().execute("INSERT INTO users (id, business_id, first_name, last_name, username, password_hash) VALUES "
                 "(2, 1, 'Peter', 'Okello', 'peter', 'x'), (3, 2, 'Nakato', 'Aisha', 'nakato', 'x')");
  }
  // Gives the status of the refusal, or 0 when the call returns normally. Only HttpError is
  // caught, so an exception of another type leaves the helper and fails the test.
  static int status_of(const std::function<void()>& call) {
    try {
      call();
    } catch (const HttpError& refusal) {
      return refusal.status();
    }
    return 0;
  }
};

TEST_F(StoredAnswers, TheSameUserAndKindFindTheAnswerAnyoneElseIsRefused) {
  const ReplayKey grace_sale{.business_id = kShop, .user_id = kUser, .kind = REPLAY_SALE};
  EXPECT_EQ(stored_answer(db(), grace_sale, kKey), std::nullopt);
  store_answer(db(), grace_sale, kKey, 41, R"({"invoiceId":41})");

  const auto again = stored_answer(db(), grace_sale, kKey);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->record_id, 41);
  EXPECT_EQ(again->answer_json, R"({"invoiceId":41})");

  // Only the user differs from the stored entry here, and only the kind in the next check, so each
  // of them alone must be enough to cause the 409.
  EXPECT_EQ(
      status_of([&] { (void)stored_answer(db(), {.business_id = kShop, .user_id = 2, .kind = REPLAY_SALE}, kKey); }),
      409);
  EXPECT_EQ(status_of([&] {
              (void)stored_answer(db(), {.business_id = kShop, .user_id = kUser, .kind = REPLAY_HOLD}, kKey);
            }),
            409);
  // Another business's key space is its own: the same text is new there.
  EXPECT_EQ(stored_answer(db(), {.business_id = kOtherShop, .user_id = 3, .kind = REPLAY_SALE}, kKey), std::nullopt);
}

TEST_F(StoredAnswers, AKeyIsStoredOncePerBusinessAndOnlyInsideAWriteTransaction) {
  const ReplayKey grace_hold{.business_id = kShop, .user_id = kUser, .kind = REPLAY_HOLD};
  store_answer(db(), grace_hold, kKey, std::nullopt, "{}");
  // The same business and key a second time must fail even though user, kind and answer are
  // identical. A caller therefore has to look for a stored answer before it stores one.
  EXPECT_ANY_THROW(store_answer(db(), grace_hold, kKey, std::nullopt, "{}"));
  db().commit();
  // The commit has ended the transaction, so even a lookup is a logic error now, although the key
  // was stored and committed.
  EXPECT_THROW((void)stored_answer(db(), grace_hold, kKey), std::logic_error);
  db().begin(db::TxMode::Read);
  // A key not used before, so the failure can only come from the read transaction and not from a
  // duplicate.
  EXPECT_THROW(store_answer(db(), grace_hold, "another-key-0123456789", std::nullopt, "{}"), std::logic_error);
  db().rollback();
  // Leaves the session in a write transaction again, the mode in which the test began.
  db().begin(db::TxMode::Write);
}

}  // namespace
}  // namespace tavrio
