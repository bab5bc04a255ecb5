// Password hashes: the bcrypt_sha256 scheme checked against the same steps done by hand, plain bcrypt, stored
// texts that must never match, the password rule, the absent-user check and the temporary passwords.
#include "app/config.hpp"
#include "app/core/access/passwords.hpp"

#include <crypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/base/log.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

using namespace std::string_literals;

// The cheapest bcrypt cost, for every test that does not need the real one.
constexpr int kFastCost = 4;
constexpr std::string_view kSchemePrefix = "$bcrypt-sha256$v=2,t=2b,r=";
constexpr std::size_t kSaltLength = 22;

const std::regex kCurrentSchemeShape{R"(^\$bcrypt-sha256\$v=2,t=2b,r=12\$[./A-Za-z0-9]{22}\$[./A-Za-z0-9]{31}$)"};

const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// bcrypt through libxcrypt directly, not through the unit under test.
std::string crypt_directly(const std::string& phrase, const std::string& setting) {
  const auto data = std::make_unique<crypt_data>();
  return crypt_r(phrase.c_str(), setting.c_str(), data.get());
}

// The stored hash the scheme prescribes, step by step with OpenSSL and libxcrypt: HMAC-SHA256 of the password
// keyed with the salt text, Base64 (standard alphabet, padded) of the digest, bcrypt 2b of that.
std::string scheme_hash_by_hand(const std::string& password, const std::string& salt, int cost) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_length = 0;
  HMAC(EVP_sha256(), salt.data(), static_cast<int>(salt.size()), bytes_of(password), password.size(), mac.data(),
       &mac_length);
  std::array<unsigned char, 64> encoded{};
  const int encoded_length = EVP_EncodeBlock(encoded.data(), mac.data(), static_cast<int>(mac_length));
  EXPECT_EQ(encoded_length, 44);
  const std::string setting = fmt::format("$2b${:02}${}", cost, salt);
  const std::string bcrypt = crypt_directly(std::string(encoded.begin(), encoded.begin() + encoded_length), setting);
  return fmt::format("{}{}${}${}", kSchemePrefix, cost, salt, bcrypt.substr(setting.size()));
}

std::string salt_of(const std::string& stored) {
  const auto salt_start = stored.find('$', kSchemePrefix.size()) + 1;
  return stored.substr(salt_start, kSaltLength);
}

TEST(PasswordsHash, ANewHashIsTheSchemeComputedByHand) {
  const auto stored = hash_password_with_cost("correct horse battery staple", kFastCost);
  EXPECT_EQ(stored, scheme_hash_by_hand("correct horse battery staple", salt_of(stored), kFastCost));
}

TEST(PasswordsHash, TheRealCostGivesTheStoredFormAndVerifies) {
  const auto stored = hash_password("Tavrio-2026");
  EXPECT_TRUE(std::regex_match(stored, kCurrentSchemeShape)) << stored;
  EXPECT_TRUE(verify_password("Tavrio-2026", stored));
  EXPECT_FALSE(verify_password("tavrio-2026", stored));
}

TEST(PasswordsHash, EachHashHasAFreshSalt) {
  EXPECT_NE(salt_of(hash_password_with_cost("same", kFastCost)), salt_of(hash_password_with_cost("same", kFastCost)));
}

TEST(PasswordsHash, PasswordsAreNotCutAtBcryptsSeventyTwoBytes) {
  const std::string common(72, 'a');
  const auto stored = hash_password_with_cost(common + "1", kFastCost);
  EXPECT_TRUE(verify_password(common + "1", stored));
  EXPECT_FALSE(verify_password(common + "2", stored));
}

TEST(PasswordsHash, CostsOutsideBcryptsRangeAreRefused) {
  EXPECT_THROW((void)hash_password_with_cost("x", 3), std::invalid_argument);
  EXPECT_THROW((void)hash_password_with_cost("x", 32), std::invalid_argument);
}

struct KnownHash {
  std::string password;
  std::string stored;
};

// Computed once outside this code base by the documented steps (HMAC-SHA256 keyed with the salt text, padded
// standard Base64, bcrypt), and one plain bcrypt hash.
TEST(PasswordsVerify, KnownHashesMatchTheirPasswordOnly) {
  const std::vector<KnownHash> known = {
      {"password", "$bcrypt-sha256$v=2,t=2b,r=4$N9qo8uLOickgx2ZMRZoMye$eKEq7vLQmHk1Ok96y4cbqOolmPM8gnC"},
      {"pässwörd", "$bcrypt-sha256$v=2,t=2b,r=4$N9qo8uLOickgx2ZMRZoMye$BgZGgULgG1hUFpwns7YtMCwrg0nf9Jm"},
      {"password", "$2y$04$N9qo8uLOickgx2ZMRZoMyeSuVmV5MQilj2yZi38Fq2CCnx12jZvOG"},
  };
  for (const auto& [password, stored] : known) {
    SCOPED_TRACE(stored);
    EXPECT_TRUE(verify_password(password, stored));
    EXPECT_FALSE(verify_password(password + " ", stored));
  }
}

TEST(PasswordsVerify, PlainBcryptHashesOfEveryVariantVerify) {
  for (const auto* variant : {"2a", "2b", "2y"}) {
    const auto stored = crypt_directly("s3cret", fmt::format("${}$04$N9qo8uLOickgx2ZMRZoMye", variant));
    SCOPED_TRACE(stored);
    EXPECT_TRUE(verify_password("s3cret", stored));
    EXPECT_FALSE(verify_password("s3cret!", stored));
  }
}

TEST(PasswordsVerify, APasswordWithANulByteNeverMatchesAPlainBcryptHash) {
  // bcrypt would stop reading at the NUL and accept the shorter password's hash.
  const auto stored = crypt_directly("s3cret", "$2b$04$N9qo8uLOickgx2ZMRZoMye");
  EXPECT_FALSE(verify_password("s3cret\0more"s, stored));
}

TEST(PasswordsVerify, MalformedOrUnknownStoredTextsNeverMatch) {
  const std::string good = "$bcrypt-sha256$v=2,t=2b,r=4$N9qo8uLOickgx2ZMRZoMye$eKEq7vLQmHk1Ok96y4cbqOolmPM8gnC";
  ASSERT_TRUE(verify_password("password", good));
  const std::vector<std::string> malformed = {
      "",
      "password",
      "*0",
      "$bcrypt-sha256$",
      "$bcrypt-sha256$v=1,t=2b,r=4$N9qo8uLOickgx2ZMRZoMye$eKEq7vLQmHk1Ok96y4cbqOolmPM8gnC",
      "$bcrypt-sha256$v=2,t=2y,r=4$N9qo8uLOickgx2ZMRZoMye$eKEq7vLQmHk1Ok96y4cbqOolmPM8gnC",
      "$bcrypt-sha256$v=2,t=2b,r=3$N9qo8uLOickgx2ZMRZoMye$eKEq7vLQmHk1Ok96y4cbqOolmPM8gnC",
      "$bcrypt-sha256$v=2,t=2b,r=-4$N9qo8uLOickgx2ZMRZoMye$eKEq7vLQmHk1Ok96y4cbqOolmPM8gnC",
      "$bcrypt-sha256$v=2,t=2b,r=004$N9qo8uLOickgx2ZMRZoMye$eKEq7vLQmHk1Ok96y4cbqOolmPM8gnC",
      "$bcrypt-sha256$v=2,t=2b,r=4$N9qo8uLOickgx2ZMRZoMy$eKEq7vLQmHk1Ok96y4cbqOolmPM8gnC",
      "$bcrypt-sha256$v=2,t=2b,r=4$N9qo8uLOickgx2ZMRZoMye$eKEq7vLQmHk1Ok96y4cbqOolmPM8gn",
      good + "C",
      "$bcrypt-sha256$v=2,t=2b,r=4$N9qo8uLOickgx2ZMRZo!ye$eKEq7vLQmHk1Ok96y4cbqOolmPM8gnC",
      "$2b$04$N9qo8uLOickgx2ZMRZoMye",
      "$2x$04$N9qo8uLOickgx2ZMRZoMyeSuVmV5MQilj2yZi38Fq2CCnx12jZvOG",
      crypt_directly("password", "$1$saltsalt$"),       // MD5-crypt: a scheme crypt knows but we do not accept
      crypt_directly("password", "$5$saltsaltsalt$"),  // SHA-256-crypt, likewise
  };
  for (const auto& stored : malformed) {
    SCOPED_TRACE(stored);
    EXPECT_FALSE(verify_password("password", stored));
  }
}

struct RuleCase {
  const char* name;
  std::string password;
  bool refused;
};

TEST(PasswordsValidate, LengthIsCountedInCharactersAgainstTheSetting) {
  const testing::TempHome home;  // default settings: at least 8
  const std::vector<RuleCase> cases = {
      {"empty", "", true},
      {"seven ASCII characters", "1234567", true},
      {"eight ASCII characters", "12345678", false},
      {"seven two-byte characters (fourteen bytes)", "ééééééé", true},
      {"eight two-byte characters", "éééééééé", false},
      {"seven four-byte characters (twenty-eight bytes)", "😀😀😀😀😀😀😀", true},
      {"white space and symbols count like any character", "  !!  ??", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = validate_password(c.password);
    if (c.refused) {
      EXPECT_EQ(refusal, "Password must be at least 8 characters.");
    } else {
      EXPECT_EQ(refusal, std::nullopt);
    }
  }
}

TEST(PasswordsValidate, TheSentenceCarriesTheInstallationsMinimum) {
  const testing::TempHome home({{"MIN_PASSWORD_LENGTH", "12"}});
  EXPECT_EQ(validate_password("12345678901"), "Password must be at least 12 characters.");
  EXPECT_EQ(validate_password("123456789012"), std::nullopt);
}

TEST(PasswordsAbsentUser, TheHashIsOfTheCurrentSchemeAndCost) {
  EXPECT_TRUE(std::regex_match(std::string{ABSENT_USER_HASH}, kCurrentSchemeShape));
}

TEST(PasswordsAbsentUser, VerifyingAgainstItLogsNoFailure) {
  const testing::TempHome home({{"TAVRIO_LOG_LEVEL", "debug"}});
  const auto log_file = log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);
  log::get("tavrio.security")->debug("debug lines reach the file");

  verify_absent_user("any typed password");

  const auto text = testing::read_file(log_file);
  EXPECT_NE(text.find("debug lines reach the file"), std::string::npos) << text;
  EXPECT_EQ(text.find("The absent-user hash could not be verified"), std::string::npos) << text;
}

TEST(TemporaryPasswords, AreTenLettersOrDigitsDrawnFromTheWholeAlphabet) {
  static const std::regex shape("[A-Za-z0-9]{10}");
  std::set<std::string> passwords;
  std::set<char> characters;
  for (int i = 0; i < 1000; ++i) {
    const auto password = generate_temporary_password();
    EXPECT_TRUE(std::regex_match(password, shape)) << password;
    passwords.insert(password);
    characters.insert(password.begin(), password.end());
  }
  EXPECT_EQ(passwords.size(), 1000u);
  // 10 000 fair draws from 62 characters leave one out with a chance far below one in a billion; an alphabet cut
  // short, or drawn from the first characters only, leaves several.
  EXPECT_EQ(characters.size(), 62u);
}

}  // namespace
}  // namespace tavrio
