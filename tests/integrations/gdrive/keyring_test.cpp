// The installation's key ring: the key file, the slots that sign-in leaves, and the slots a backup collects.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "app/base/crypto.hpp"
#include "app/base/files.hpp"
#include "app/base/log.hpp"
#include "app/config.hpp"
#include "app/core/access/passwords.hpp"
#include "app/core/access/rate_limiter.hpp"
#include "app/core/access/security.hpp"
#include "app/db/session.hpp"
#include "app/integrations/gdrive/keyring.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

using vault::SecretBytes;

// Fields run time, memory, lanes: one pass over 64 KiB in one lane, so wrapping a slot costs next
// to nothing.
constexpr vault::Argon2Cost kFast{1, 64, 1};

// The search resumes one character past the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Parses the file directly instead of asking keyring, so tests compare against what is really on
// disk. A missing member throws, and the decode result is dereferenced unchecked, so call it just
// on a file that holds a well-formed key.
SecretBytes key_in_file(const std::filesystem::path& file) {
  const auto json = nlohmann::json::parse(testing::read_file(file));
  return SecretBytes(*vault::base64_decode(json.at("data_key").get<std::string>()));
}

// home_ is built with the fixture, before SetUp runs, so the temporary home is in place when
// settings() is asked for the log folder and log_text() can find the file there.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override { log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, true); }
  [[nodiscard]] std::string log_text() const { return testing::read_file(home_.data_dir() / "logs" / "tavrio.log"); }
  [[nodiscard]] std::filesystem::path key_file() const { return home_.data_dir() / "vault_key.json"; }

  testing::TempHome home_;
};

// ---- the key file ----

TEST_F(KeyringTest, SimultaneousFirstUsesCreateOneOwnerOnlyKey) {
  // Eight threads race for the first use. Each writes its own element of a vector that is not
  // resized, so the results need no lock.
  std::vector<SecretBytes> keys(8);
  {
    // jthread joins in its destructor, so the end of this block waits for the eight calls. Reading
    // keys or the file before that would race with them.
    std::vector<std::jthread> threads;
    for (auto& key : keys) threads.emplace_back([&key] { key = keyring::load_or_create_data_key(); });
  }
  const auto stored = key_in_file(key_file());
  EXPECT_EQ(stored.size(), vault::DATA_KEY_BYTES);
  // A thread that loses the race must return the winner's key, not one it generated itself;
  // otherwise it would encrypt with a key that no file holds.
  for (const auto& key : keys) EXPECT_EQ(key, stored);
  // An exact comparison with mode 0600: one extra bit for group or others fails it.
  EXPECT_EQ(std::filesystem::status(key_file()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto fingerprint = keyring::fingerprint(stored);
  EXPECT_EQ(nlohmann::json::parse(testing::read_file(key_file()))["fingerprint"], fingerprint);
  // One log line means one creation. Matching keys alone would not show whether a second thread
  // had also announced a new key.
  EXPECT_EQ(occurrences(log_text(), "Created a new backup key (" + fingerprint + ")"), 1u);
  // Two entries also rule out a temporary file left behind by one of the racing writers.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_.data_dir()), std::filesystem::directory_iterator{}),
            2)
      << "the key and logs/";
  EXPECT_EQ(keyring::current_data_key(), stored);
}

// Four ways to be unusable: valid JSON and base64 but a byte short, JSON cut off inside a string,
// text that is not base64, and an array where an object is needed. The caller sees one refusal for
// them, while the log tells a wrong length from an unreadable file.
TEST_F(KeyringTest, AnUnusableKeyFileIsReportedAndLeftAlone) {
  const std::string thirty_one_bytes = crypto::base64_encode(std::string(31, 'k'));
  struct Case {
    std::string text;
    std::string logged;
  };
  const std::vector<Case> cases{
      {R"({"data_key": ")" + thirty_one_bytes + R"("})", "Vault key file holds a 31-byte key; expected 32"},
      {R"({"data_key": "S2F0bw==S2F0)", "Vault key file is unreadable: " + key_file().string()},
      {R"({"data_key": "not base64!"})", "Vault key file is unreadable: " + key_file().string()},
      {R"(["S2F0bw=="])", "Vault key file is unreadable: " + key_file().string()},
  };
  const auto refusal = "The backup key file at " + key_file().string() +
                       " could not be read. Backups are paused until it is restored or removed deliberately.";
  for (const auto& c : cases) {
    // Replaces the previous case's file, so each round starts from its own text.
    write_file_atomically(key_file(), c.text);
    try {
      (void)keyring::load_or_create_data_key();
      ADD_FAILURE() << "no refusal for " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), refusal);
    }
    // The file must stay byte for byte as it was. Writing a new key over it would lose whatever
    // could still be recovered, and with it the backups made under the old key.
    EXPECT_EQ(testing::read_file(key_file()), c.text);
    // The expected text goes through the same redaction as the log, so a path that redaction
    // rewrites still matches.
    EXPECT_NE(log_text().find(log::redact(c.logged)), std::string::npos) << c.text;
  }
  // JSON parse errors from nlohmann quote the last token read, so passing such an error on to the
  // log would copy key text into it. The log has gathered the lines of the four cases by now.
  EXPECT_EQ(log_text().find("S2F0"), std::string::npos) << "nothing of the file reaches the log";
}

// ---- through sign-in ----

class KeyringSignIn : public KeyringTest {
 protected:
  // Order matters: logging is set up before the server starts, the server before its engine is
  // used, and the business is inserted before add_user, which falls back to business_id_. Clearing
  // the limiter keeps sign-ins of earlier tests from counting against this one.
  void SetUp() override {
    KeyringTest::SetUp();
    login_rate_limiter().clear();
    start();
    db::Session s(server_->app().engine());
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO businesses (business_name, country) VALUES ('Kato Hardware', 'Uganda')");
    business_id_ = s.last_insert_rowid();
    // Committed before add_user opens a write transaction in a session of its own.
    s.commit();
    amina_ = add_user("amina", "correct horse");
  }

  // Also used for a restart. The assignment builds the new server before it destroys an old one,
  // so a caller that restarts must reset server_ first. ASSERT_TRUE requires the void return type.
  void start() {
    server_ = std::make_unique<testing::TestServer>();
    ASSERT_TRUE(server_->started());
  }
  // Returns the new row's id, read before the commit in the same session as the insert. Without a
  // business_id the user joins the fixture's business.
  std::int64_t add_user(const std::string& username, const std::string& password, bool active = true,
                        std::optional<std::int64_t> business_id = std::nullopt) {
    db::Session s(server_->app().engine());
    s.begin(db::TxMode::Write);
    s.execute(
        "INSERT INTO users (business_id, first_name, last_name, username, password_hash, is_active) "
        "VALUES (?, 'A', 'B', ?, ?, ?)",
        business_id.value_or(business_id_), username, hash_password_with_cost(password, 4), active);
    const auto id = s.last_insert_rowid();
    s.commit();
    return id;
  }
  // The login page is fetched first because it sets the CSRF cookie, whose value the form must
  // send back. A new client for each call means that no cookie carries over from an earlier
  // sign-in.
  int sign_in(const std::string& username, const std::string& password) {
    testing::TestClient client(server_->port());
    (void)client.get("/login");
    return client
        .post_form("/login", {{"username", username},
                              {"password", password},
                              {"csrf_token", client.cookie(CSRF_COOKIE_NAME).value_or("")}})
        .status;
  }

  struct SlotRow {
    std::string kdf, salt, nonce, wrapped_key, key_fingerprint;
    std::int64_t time_cost = 0, memory_cost = 0, parallelism = 0;
  };
  // Gives nullopt when the user has no slot. The SELECT order, the column indexes and the member
  // order of SlotRow must agree, since the row is filled by position.
  std::optional<SlotRow> slot_row(std::int64_t user_id) {
    db::Session s(server_->app().engine());
    auto q = s.query(
        "SELECT kdf, salt, nonce, wrapped_key, key_fingerprint, time_cost, memory_cost, parallelism "
        "FROM user_vault_slots WHERE user_id = ?",
        user_id);
    if (!q.next()) return std::nullopt;
    return SlotRow{q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), q.int64(5), q.int64(6), q.int64(7)};
  }
  // Stores a slot the way sign-in would, but with a cheap derivation.
  void store_fast_slot(std::int64_t user_id, const std::string& username, const std::string& password,
                       const SecretBytes& key, const std::string& key_fingerprint) {
    // The fingerprint is passed in rather than computed from key, so a test can store a slot that
    // claims to belong to another key.
    const auto slot = vault::wrap_for_password(key, password, user_id, username, kFast);
    db::Session s(server_->app().engine());
    s.begin(db::TxMode::Write);
    s.execute(
        "INSERT INTO user_vault_slots (user_id, kdf, salt, time_cost, memory_cost, parallelism, wrapped_key, "
        "nonce, key_fingerprint) VALUES (?, 'argon2id', ?, ?, ?, ?, ?, ?, ?)",
        user_id, slot.salt, slot.cost.time_cost, slot.cost.memory_cost, slot.cost.parallelism, slot.wrapped_key,
        slot.nonce, key_fingerprint);
    s.commit();
  }

  // Declared in the derived fixture, so it is destroyed before home_ and the server stops while
  // its folder still exists.
  std::unique_ptr<testing::TestServer> server_;
  std::int64_t business_id_ = 0;
  std::int64_t amina_ = 0;
};

TEST_F(KeyringSignIn, TheFirstSignInCreatesTheKeyAndASlotThatItsPasswordOpens) {
  // Starting the server and adding a user must not create the key; the sign-in below has to be the
  // cause.
  ASSERT_FALSE(std::filesystem::exists(key_file()));
  ASSERT_EQ(sign_in("amina", "correct horse"), 303);

  ASSERT_TRUE(std::filesystem::exists(key_file()));
  EXPECT_EQ(std::filesystem::status(key_file()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto key = key_in_file(key_file());
  const auto first = slot_row(amina_);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->kdf, "argon2id");
  // The real cost: three passes over 65536 KiB, which is 64 MiB, in four lanes. Other tests here
  // store slots at kFast instead.
  EXPECT_EQ(first->time_cost, 3);
  EXPECT_EQ(first->memory_cost, 65536);
  EXPECT_EQ(first->parallelism, 4);
  EXPECT_EQ(first->key_fingerprint, keyring::fingerprint(key));

  // The slot as a backup collects it opens with the password, at the numbers the system writes.
  {
    // The braces end this session before the server that owns its engine is reset.
    db::Session s(server_->app().engine());
    const auto slots = keyring::password_slots(s, business_id_, key);
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0]["username"], "amina");
    EXPECT_EQ(vault::unwrap_with_password(slots[0], "correct horse"), key);
  }

  // A second start reuses the key; the next sign-in rewrites the slot with a fresh salt and nonce.
  const auto key_file_text = testing::read_file(key_file());
  // The old server has to be gone before start() builds its successor on the same home.
  server_.reset();
  start();
  ASSERT_EQ(sign_in("amina", "correct horse"), 303);
  EXPECT_EQ(testing::read_file(key_file()), key_file_text);
  const auto second = slot_row(amina_);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->salt, first->salt);
  EXPECT_NE(second->nonce, first->nonce);
  EXPECT_EQ(second->key_fingerprint, first->key_fingerprint);
  // The log spans both runs, so a count of one shows that the restart loaded the key instead of
  // making another.
  EXPECT_EQ(occurrences(log_text(), "Created a new backup key"), 1u);
}

// The file is valid JSON and valid base64 but holds just 4 bytes. Sign-in still answers with its
// 303 redirect, stores no slot, leaves the file alone and logs whose slot was skipped.
TEST_F(KeyringSignIn, AnUnreadableKeyFileNeverStopsASignIn) {
  const std::string broken = R"({"data_key": "S2F0bw=="})";
  write_file_atomically(key_file(), broken);
  EXPECT_EQ(sign_in("amina", "correct horse"), 303);
  EXPECT_FALSE(slot_row(amina_).has_value());
  EXPECT_EQ(testing::read_file(key_file()), broken);
  EXPECT_NE(log_text().find("Could not load the backup key; skipping slot for amina"), std::string::npos);
}

// Five slots, two of which belong in the backup: former is inactive, stale wraps a different key,
// and elsewhere works for another business.
TEST_F(KeyringSignIn, ABackupCollectsTheCurrentSlotsOfTheBusinesssActiveUsers) {
  const auto key = keyring::load_or_create_data_key();
  const auto current = keyring::fingerprint(key);
  const auto okello = add_user("okello", "battery staple");
  const auto former = add_user("former", "pw", /*active=*/false);
  const auto stale = add_user("stale", "pw");
  db::Session setup(server_->app().engine());
  setup.begin(db::TxMode::Write);
  setup.execute("INSERT INTO businesses (business_name, country) VALUES ('Other', 'Uganda')");
  const auto other_business = setup.last_insert_rowid();
  setup.commit();
  const auto elsewhere = add_user("elsewhere", "pw", true, other_business);
  // okello is stored before amina, yet amina is expected first, so the result does not follow the
  // order in which slots were stored.
  store_fast_slot(okello, "okello", "battery staple", key, current);
  store_fast_slot(amina_, "amina", "correct horse", key, current);
  store_fast_slot(former, "former", "pw", key, current);
  // Wraps a different random key under a fingerprint that does not match the current one. In a
  // backup this slot would accept the password and then yield a key that cannot open the body.
  store_fast_slot(stale, "stale", "pw", vault::new_data_key(), "00c0ffee00c0ffee");
  store_fast_slot(elsewhere, "elsewhere", "pw", key, current);

  db::Session s(server_->app().engine());
  const auto slots = keyring::password_slots(s, business_id_, key);
  std::vector<std::string> names;
  for (const auto& slot : slots) names.push_back(slot["username"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"amina", "okello"}));
  EXPECT_NE(log_text().find("Skipping a stale backup slot for stale (key 00c0ffee00c0ffee, current " + current + ")"),
            std::string::npos);

  testing::TempFolder out;
  const auto header = vault::build_header("Kato Hardware", business_id_, "machine-1", "0.1.0", slots);
  const auto path = vault::write_vault(out.path() / "b.tbk", "the database", key, header);
  // Closes the circle: a slot that went through the database and the header still opens the file,
  // here the second slot, after the password has failed on amina's.
  EXPECT_EQ(vault::open_vault(path, "battery staple"), "the database");
}

}  // namespace
}  // namespace tavrio
