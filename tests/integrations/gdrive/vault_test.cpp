// The ".tbk" backup vault: its byte layout, who can open it, and how it refuses damaged or crafted files.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <array>
#include <fstream>
#include <functional>
#include <memory>

#include "app/base/clock.hpp"
#include "app/base/crypto.hpp"
#include "app/integrations/gdrive/vault.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

using vault::Argon2Cost;
using vault::SecretBytes;
using vault::Slot;
using vault::VaultError;

// Tests compare these texts exactly, so a change of wording in the vault has to be made here too.
// A damaged slot gives this same message, so a reader is not told which of the two happened.
constexpr const char* kWrongPassword = "That password did not open this backup.";
// Shared by damaged bodies and by headers that ask for too much derivation.
constexpr const char* kCouldNotOpen =
    "This backup could not be opened. It may be damaged or incomplete — try the next one.";
constexpr const char* kTruncated = "This backup file is truncated.";
constexpr const char* kNotReadable = "This backup's header is not readable.";

// Derivations this cheap keep the suite fast; the numbers the system writes are exercised by the sign-in test.
constexpr Argon2Cost kFast{1, 64, 1};

// Bytes that look like a database: a known start, long runs that compress, and every byte value.
std::string sample_database() {
  // The explicit length of 16 takes in the terminating NUL, which belongs to the SQLite file
  // signature; the plain constructor would stop at 15 characters.
  std::string bytes("SQLite format 3", 16);
  for (int row = 0; row < 2000; ++row) bytes += "INSERT INTO sales VALUES (" + std::to_string(row) + ", 'Kato');";
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  return bytes;
}

// Most significant byte first, as the length field stores it: 1048577 is 0x00100001 and becomes 00
// 10 00 01. Each cast keeps the low eight bits.
std::string big_endian(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

std::uint32_t read_big_endian(std::string_view bytes) {
  std::uint32_t n = 0;
  // The cast to unsigned char matters: where char is signed, a byte of 0x80 or more would be
  // sign-extended and set the upper bits of n. The bytes 00 00 01 2c give 300.
  for (const char byte : bytes.substr(0, 4)) n = (n << 8) | static_cast<unsigned char>(byte);
  return n;
}

// Works on its own copy, so the caller's bytes stay intact. XOR with one set bit is sure to change
// the byte; the position must lie inside the string.
std::string flip_bit(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
  return bytes;
}

// Opening for output truncates, so loops can reuse one file name. Binary mode keeps newline bytes
// as they are, and the file is closed on return.
void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- independent decoders: plain OpenSSL and zlib, nothing of the vault's own code ----

struct CipherContextFree {
  // These deleters let unique_ptr release each OpenSSL object with its matching free function,
  // also when a helper returns early.
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Reinterprets without copying, so the pointer is good just as long as the characters behind the
// view.
const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Expects a 32-byte key, a 12-byte nonce (OpenSSL's default for GCM, as no other length is set)
// and ciphertext followed by a 16-byte tag. The input must hold at least those 16 bytes, or the
// subtraction wraps round. Gives nullopt when the tag does not match.
std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed) {
  const auto ciphertext = sealed.substr(0, sealed.size() - 16);
  std::array<unsigned char, 16> tag{};
  std::copy_n(bytes_of(sealed.substr(ciphertext.size())), tag.size(), tag.begin());
  const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  std::string plain(ciphertext.size(), '\0');
  int length = 0;
  std::array<unsigned char, 16> tail{};
  // The tag has to be set before the final call, which is the one that checks it. Until then the
  // decrypted bytes are unverified, so plain is handed out just when the whole chain succeeds. No
  // associated data is fed in, so the tag covers the body alone.
  const bool ok = EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
                  EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                                    bytes_of(ciphertext), static_cast<int>(ciphertext.size())) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(context.get(), tail.data(), &length) == 1;
  return ok ? std::optional<std::string>(plain) : std::nullopt;
}

std::string gunzip(std::string_view compressed) {
  z_stream stream{};
  // 15 is the largest window, and adding 16 makes zlib accept a gzip wrapper and nothing else.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out;
  std::array<char, 65536> buffer{};
  stream.next_in = const_cast<Bytef*>(bytes_of(compressed));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int result = Z_OK;
  // inflate returns Z_OK while there is more to do. The sample database is about 79 KB, more than
  // the 65536-byte buffer, so it takes at least two rounds. Input that is cut short ends the loop
  // with an error code, which the check below reports.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    result = inflate(&stream, Z_NO_FLUSH);
    // avail_out is the unused part of the buffer, so the difference is what this round produced.
    out.append(buffer.data(), buffer.size() - stream.avail_out);
  }
  EXPECT_EQ(result, Z_STREAM_END);
  inflateEnd(&stream);
  return out;
}

// The key generator is variadic and reads the RSA size as a size_t, which is why the parameter has
// that type and not int.
Key rsa_key(std::size_t bits) { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", bits)); }

// Writes just the public half, even though the key passed in also holds the private one. The
// memory BIO tells how many bytes are pending, which sizes the string.
std::string public_pem(EVP_PKEY* key) {
  const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  EXPECT_EQ(PEM_write_bio_PUBKEY(bio.get(), key), 1);
  std::string pem(BIO_ctrl_pending(bio.get()), '\0');
  EXPECT_EQ(BIO_read(bio.get(), pem.data(), static_cast<int>(pem.size())), static_cast<int>(pem.size()));
  return pem;
}

std::string rsa_oaep_sha256_decrypt(EVP_PKEY* key, std::string_view ciphertext) {
  const std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new(key, nullptr));
  std::size_t length = 0;
  EXPECT_EQ(EVP_PKEY_decrypt_init(context.get()), 1);
  // The padding mode comes first, because OpenSSL accepts the OAEP digest settings just for a
  // context already in OAEP mode. SHA-256 is named because OpenSSL's own OAEP default is SHA-1.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()), 1);
  // With no output buffer this call reports an upper bound, 512 bytes for a 4096-bit key. The
  // second call stores the real length, and the resize cuts the string down to it.
  EXPECT_EQ(EVP_PKEY_decrypt(context.get(), nullptr, &length, bytes_of(ciphertext), ciphertext.size()), 1);
  std::string plain(length, '\0');
  EXPECT_EQ(EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                             bytes_of(ciphertext), ciphertext.size()),
            1);
  plain.resize(length);
  return plain;
}

// ---- fixture ----

class VaultTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::filesystem::path file(const std::string& name) const { return folder_.path() / name; }

  // Slots made here wrap the same key_, so whichever of them opens leads to the same body.
  Slot password_slot(const std::string& username, const std::string& password, std::int64_t user_id = 1,
                     Argon2Cost cost = kFast) const {
    return vault::to_slot(vault::wrap_for_password(key_, password, user_id, username, cost));
  }
  // The fixed creation time makes headers repeatable instead of dependent on the clock.
  [[nodiscard]] nlohmann::ordered_json header_with(const std::vector<Slot>& slots,
                                                   const std::string& business_name = "Kato Hardware") const {
    return vault::build_header(business_name, 7, "machine-1", "0.1.0", slots, *parse_utc("2026-12-21 08:00:00"));
  }
  // Calls that leave out the name share one path, so a later write in the same test replaces the
  // earlier vault.
  std::filesystem::path write(const std::vector<Slot>& slots, const std::string& name = "backup.tbk") const {
    return vault::write_vault(file(name), database_, key_, header_with(slots));
  }

  testing::TempFolder folder_;
  // GoogleTest builds a new fixture for each test, so each gets its own random key.
  SecretBytes key_ = vault::new_data_key();
  std::string database_ = sample_database();
};

// Runs the action and returns the error's text. Just Error and types derived from it are caught;
// another exception escapes and fails the test, so the template argument checks the type as well.
// If nothing is thrown, the placeholder text makes the comparison fail legibly.
template <class Error>
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// ---- layout ----

TEST_F(VaultTest, TheLayoutDecodesWithPlainOpenSslAndZlib) {
  // The last character lies outside the 16-bit range, so its JSON escape must be a surrogate pair;
  // the accented letters take one escape each.
  const std::string business = "Café Ŵaswa 😀";
  // The two folders do not exist yet, so write_vault has to create them.
  const auto path = vault::write_vault(file("sub/folder/backup.tbk"), database_, key_,
                                       header_with({password_slot("amina", "pw")}, business));
  ASSERT_EQ(path, file("sub/folder/backup.tbk"));
  EXPECT_FALSE(std::filesystem::exists(file("sub/folder/backup.tbk.part")));
  const auto bytes = testing::read_file(path);

  // Eight signature bytes and a four-byte length put the header at 12. With a header of 400 bytes,
  // the nonce starts at 412 and the sealed body at 424, which is 24 plus the length.
  ASSERT_EQ(bytes.substr(0, 8), "TAVRIOBK");
  const auto length = read_big_endian(bytes.substr(8, 4));
  const auto header_text = bytes.substr(12, length);
  const auto header = nlohmann::ordered_json::parse(header_text);
  // The ordered parser keeps members as they were read, so dumping again reproduces the text
  // exactly if it was written compactly and in ASCII.
  EXPECT_EQ(header_text, header.dump(-1, ' ', true)) << "compact, every non-ASCII character escaped";
  EXPECT_NE(header_text.find(R"("business_name":"Caf\u00e9 \u0174aswa \ud83d\ude00")"), std::string::npos)
      << header_text;
  std::vector<std::string> members;
  for (const auto& [name, value] : header.items()) members.push_back(name);
  // The order is part of the check, not just the set of names.
  EXPECT_EQ(members, (std::vector<std::string>{"format_version", "business_name", "business_id", "machine_id",
                                               "created_at", "app_version", "cipher", "slots"}));
  EXPECT_EQ(header["created_at"], "2026-12-21T08:00:00+00:00");
  std::vector<std::string> slot_members;
  for (const auto& [name, value] : header["slots"][0].items()) slot_members.push_back(name);
  EXPECT_EQ(slot_members, (std::vector<std::string>{"type", "user_id", "username", "kdf", "salt", "time_cost",
                                                    "memory_cost", "parallelism", "wrapped_key", "nonce"}));

  const auto nonce = bytes.substr(12 + length, 12);
  const auto compressed = aes_gcm_open(key_.view(), nonce, std::string_view(bytes).substr(24 + length));
  ASSERT_TRUE(compressed.has_value());
  // A gzip header takes ten bytes, so this guards the look at byte 8 below, where the compressor
  // notes its level.
  ASSERT_GE(compressed->size(), 10u);
  EXPECT_EQ(compressed->substr(0, 2), "\x1f\x8b") << "a gzip stream";
  EXPECT_EQ(static_cast<unsigned char>((*compressed)[8]), 2) << "written at the highest compression level";
  EXPECT_LT(compressed->size(), database_.size() / 4);
  EXPECT_EQ(gunzip(*compressed), database_);

  EXPECT_EQ(vault::read_header(path).business_name, business) << "the escapes read back as the name";
}

TEST_F(VaultTest, CreationTimesAreIsoUtcWithAFractionOnlyWhenThereIsOne) {
  // The lambda passes the time explicitly, so these two results do not depend on the clock.
  const auto created_at = [](std::string_view stored) {
    return vault::build_header("Kato", 1, "m", "0.1.0", {}, *parse_utc(stored))["created_at"].get<std::string>();
  };
  EXPECT_EQ(created_at("2026-12-21 08:00:00"), "2026-12-21T08:00:00+00:00");
  EXPECT_EQ(created_at("2026-12-21 08:00:00.250000"), "2026-12-21T08:00:00.250000+00:00");
  // Without a time argument build_header asks the clock. Six microseconds must come out as
  // .000006, with the leading zeros kept.
  set_clock(std::make_shared<FixedClock>(*parse_utc("2027-01-02 03:04:05.000006")));
  EXPECT_EQ(vault::build_header("Kato", 1, "m", "0.1.0", {})["created_at"], "2027-01-02T03:04:05.000006+00:00");
  // The clock is shared by the whole process, so the fixed one must not stay in place for later
  // tests.
  set_clock(nullptr);
}

// ---- opening ----

TEST_F(VaultTest, AVaultWithTwoSlotsOpensWithEitherPasswordAndNoOther) {
  const auto path = write({password_slot("amina", "correct horse", 1), password_slot("okello", "battery staple", 2)});
  EXPECT_EQ(vault::open_vault(path, "correct horse"), database_);
  EXPECT_EQ(vault::open_vault(path, "battery staple"), database_);
  // Differs from a valid password just in the case of its first letter.
  EXPECT_EQ(message_of<vault::WrongPassword>([&] { (void)vault::open_vault(path, "Correct horse"); }), kWrongPassword);
  EXPECT_EQ(vault::read_header(path).usernames(), (std::vector<std::string>{"amina", "okello"}));
}

TEST_F(VaultTest, ADamagedOrCutBodyIsRefusedAsTampered) {
  const auto bytes = testing::read_file(write({password_slot("amina", "pw")}));
  // Skips signature, length, header and nonce. With a header of 400 bytes and a file of 1424, the
  // body starts at 424 and its middle is 924, well inside the ciphertext.
  const auto body_start = 24 + read_big_endian(bytes.substr(8, 4));
  const auto body_middle = body_start + (bytes.size() - body_start) / 2;
  // The header is intact in both variants, so the password still opens its slot and the refusal
  // comes from the body. Cutting one byte shifts what is read as the tag.
  for (const auto& damaged : {flip_bit(bytes, body_middle), bytes.substr(0, bytes.size() - 1)}) {
    write_bytes(file("damaged.tbk"), damaged);
    EXPECT_EQ(message_of<vault::TamperedBackup>([&] { (void)vault::open_vault(file("damaged.tbk"), "pw"); }),
              kCouldNotOpen);
  }
}

TEST_F(VaultTest, AFlippedBitInOneSlotClosesOnlyThatSlot) {
  auto amina = password_slot("amina", "correct horse", 1);
  // The flip is made on the decoded bytes and encoded again, so the slot remains valid base64 and
  // fails in the unwrapping, not in the parsing.
  const auto wrapped = *vault::base64_decode(amina["wrapped_key"].get<std::string>());
  amina["wrapped_key"] = crypto::base64_encode(flip_bit(wrapped, 5));
  const auto path = write({amina, password_slot("okello", "battery staple", 2)});
  EXPECT_EQ(message_of<vault::WrongPassword>([&] { (void)vault::open_vault(path, "correct horse"); }), kWrongPassword);
  EXPECT_EQ(vault::open_vault(path, "battery staple"), database_);
}

// Four slots have a member that is present but unusable: bad base64, a negative number, a number
// given as text, and zero lanes. An exception from one of them would keep the last, good slot from
// being tried.
TEST_F(VaultTest, SlotsWithUnusableValuesArePassedOverAndTheTrialGoesOn) {
  auto bad_salt = password_slot("a", "pw");
  bad_salt["salt"] = "not*base64";
  auto negative = password_slot("b", "pw");
  negative["time_cost"] = -1;
  auto text_number = password_slot("c", "pw");
  text_number["memory_cost"] = "64";
  auto no_lanes = password_slot("d", "pw");
  no_lanes["parallelism"] = 0;
  const auto path = write({bad_salt, negative, text_number, no_lanes, password_slot("e", "pw")});
  EXPECT_EQ(vault::open_vault(path, "pw"), database_);
}

// The opposite of passing over: an unknown derivation or a missing member stops the trial with its
// own message, even though the next slot would open with the password.
TEST_F(VaultTest, ASlotThatNoPasswordCouldOpenEndsTheTrial) {
  const auto good = password_slot("okello", "pw", 2);
  auto scrypt = password_slot("amina", "pw", 1);
  scrypt["kdf"] = "scrypt";
  auto no_salt = password_slot("amina", "pw", 1);
  no_salt.erase("salt");
  EXPECT_EQ(message_of<VaultError>([&] {
              (void)vault::open_vault(write({scrypt, good}), "pw");
            }),
            "Unsupported key derivation: 'scrypt'");
  EXPECT_EQ(message_of<VaultError>([&] {
              (void)vault::open_vault(write({no_salt, good}), "pw");
            }),
            "This backup's header is missing 'salt'.");
  auto no_time_cost = password_slot("amina", "pw", 1);
  no_time_cost.erase("time_cost");
  EXPECT_EQ(message_of<VaultError>([&] {
              (void)vault::open_vault(write({no_time_cost, good}), "pw");
            }),
            "This backup's header is missing 'time_cost'.");
  // Slots are tried in order and the first success ends the trial, so the missing member is not
  // noticed here.
  EXPECT_NO_THROW((void)vault::open_vault(write({good, no_time_cost}), "pw")) << "the good slot comes first";
}

TEST_F(VaultTest, CostsAboveTheCeilingsAreRefusedBeforeAnythingIsDerived) {
  // The crafted slot comes after one that would open: the header is refused as a whole, at once. Were anything
  // derived from these numbers, the test would need terabytes or days.
  const std::vector<std::pair<std::string, std::uint64_t>> crafted{
      {"time_cost", 4000000000}, {"memory_cost", 4000000000}, {"parallelism", 16000000}};
  for (const auto& [name, value] : crafted) {
    // Wrapped cheaply first and altered afterwards, so building the test file does not derive with
    // the huge number. The values still fit Argon2's own limits, so the refusal has to come from
    // the vault's ceilings.
    auto slot = password_slot("okello", "other", 2);
    slot[name] = value;
    const auto path = write({password_slot("amina", "pw"), slot});
    EXPECT_EQ(message_of<VaultError>([&] { (void)vault::open_vault(path, "pw"); }), kCouldNotOpen) << name;
  }
}

TEST_F(VaultTest, ManySlotsAtTheCeilingsAreRefusedBeforeAnythingIsDerived) {
  // Each slot is within the ceilings, but together they would ask hours of derivation.
  std::vector<Slot> slots{password_slot("amina", "pw")};
  // Wrapped once and copied seven times, so the list costs two cheap derivations. The ceilings are
  // written into the copies.
  const auto crafted = password_slot("okello", "other", 2);
  for (int i = 0; i < 7; ++i) {
    auto slot = crafted;
    slot["time_cost"] = vault::MAX_ARGON2_TIME_COST;
    slot["memory_cost"] = vault::MAX_ARGON2_MEMORY_COST;
    slots.push_back(slot);
  }
  EXPECT_EQ(message_of<VaultError>([&] { (void)vault::open_vault(write(slots), "pw"); }), kCouldNotOpen);
}

TEST_F(VaultTest, ASlotIsOpenedWithItsOwnMemoryCostNotTheDefault) {
  auto slot = password_slot("amina", "pw", 1, Argon2Cost{1, 2 * vault::ARGON2_MEMORY_COST, vault::ARGON2_PARALLELISM});
  // Twice the default of 65536.
  EXPECT_EQ(slot["memory_cost"], 131072);
  EXPECT_EQ(vault::unwrap_with_password(slot, "pw"), key_);
  // Everything but the memory cost stays the same, yet Argon2 then derives a different key. The
  // outcome is an empty result, not an exception.
  slot["memory_cost"] = vault::ARGON2_MEMORY_COST;
  EXPECT_EQ(vault::unwrap_with_password(slot, "pw"), std::nullopt);
}

// ---- reading damaged and foreign files ----

std::string vault_bytes(std::string_view header, std::string_view rest = std::string(28, 'x')) {
  // The length field is computed from the header, so these files are consistent unless a case
  // builds its bytes by hand. The default rest of 28 bytes is room for a 12-byte nonce and a
  // 16-byte tag around an empty ciphertext, enough to pass the length checks.
  return std::string("TAVRIOBK") + big_endian(static_cast<std::uint32_t>(header.size())) + std::string(header) +
         std::string(rest);
}

TEST_F(VaultTest, ReadingReportsWhatIsWrongWithTheFile) {
  // The smallest header that is accepted, 43 bytes long.
  constexpr std::string_view kGood = R"({"format_version":1,"cipher":"AES-256-GCM"})";
  struct Case {
    std::string bytes;
    std::string message;
    bool in_header;  // read_header reports it too; otherwise only reading the body finds it
  };
  // The lengths sit on the edges. 1048577 is one more than 1 MiB and is refused for its size
  // although the file is also too short; a claimed 100 exceeds the 43 bytes present. After a good
  // header, 11 bytes cannot hold the nonce, while 12 plus 15 hold the nonce but one byte too few
  // for the tag.
  const std::vector<Case> cases{
      {"TAVR", "This is not a Tavrio backup file.", true},
      {"SQLite format 3" + std::string(40, '\0'), "This is not a Tavrio backup file.", true},
      {std::string("TAVRIOBK\x00\x01", 10), kTruncated, true},
      {"TAVRIOBK" + big_endian(1048577) + std::string(64, '{'), "This backup's header is impossibly large.", true},
      {"TAVRIOBK" + big_endian(100) + std::string(kGood), kTruncated, true},
      {vault_bytes("[1,2]"), kNotReadable, true},
      {vault_bytes("{\"format_version\":1"), kNotReadable, true},
      {vault_bytes("{\"format_version\":1,\"cipher\":\"AES-256-GCM\",\"business_name\":\"\xff\"}"), kNotReadable, true},
      {vault_bytes(R"({"format_version":1,"cipher":"AES-256-GCM","slots":{}})"), kNotReadable, true},
      {vault_bytes(R"({"format_version":2,"cipher":"AES-256-GCM"})"),
       "This backup was written by a different version of Tavrio (format 2).", true},
      {vault_bytes(R"({"format_version":1,"cipher":"AES-128-CBC"})"), "Unsupported cipher: 'AES-128-CBC'", true},
      {vault_bytes(kGood, std::string(11, 'n')), kTruncated, false},
      {vault_bytes(kGood, std::string(12 + 15, 'n')), kCouldNotOpen, false},
  };
  for (const auto& c : cases) {
    write_bytes(file("foreign.tbk"), c.bytes);
    // Reads with the data key directly, so no slot or password is involved and the file's
    // structure alone decides the message.
    EXPECT_EQ(message_of<VaultError>([&] { (void)vault::read_vault(file("foreign.tbk"), key_); }), c.message)
        << ::testing::PrintToString(c.bytes.substr(0, 40));
    if (c.in_header) {
      EXPECT_EQ(message_of<VaultError>([&] { (void)vault::read_header(file("foreign.tbk")); }), c.message);
    }
  }
}

TEST_F(VaultTest, AbsentHeaderMembersTakeTheirDefaults) {
  write_bytes(file("bare.tbk"), vault_bytes(R"({"format_version":1,"cipher":"AES-256-GCM"})"));
  const auto header = vault::read_header(file("bare.tbk"));
  EXPECT_EQ(header.business_id, 0);
  EXPECT_EQ(header.business_name, "");
  EXPECT_EQ(header.created_at, "");
  EXPECT_TRUE(header.slots.empty());
  EXPECT_FALSE(header.has_escrow());
  // With no slots there is nothing to try, and that counts as a wrong password, not as a damaged
  // file.
  EXPECT_EQ(message_of<vault::WrongPassword>([&] { (void)vault::data_key_from_password(header, "pw"); }),
            kWrongPassword);
}

// ---- writing ----

TEST_F(VaultTest, WritingRefusesAWrongSizedKeyAndAnImpossibleHeader) {
  // One byte below the required 32.
  const SecretBytes short_key(std::string(31, 'k'));
  EXPECT_EQ(
      message_of<VaultError>([&] { (void)vault::write_vault(file("a.tbk"), database_, short_key, header_with({})); }),
      "A data key must be 32 bytes.");
  // The name alone fills the limit, so the rest of the JSON pushes the header over it.
  const auto huge = header_with({}, std::string(vault::MAX_HEADER_BYTES, 'K'));
  EXPECT_EQ(message_of<VaultError>([&] { (void)vault::write_vault(file("a.tbk"), database_, key_, huge); }),
            "This backup's header is impossibly large.");
  // Both refusals must come before the disk is touched: neither the vault nor a partial file may
  // remain.
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

// ---- escrow ----

TEST_F(VaultTest, EscrowNeedsAnRsaKeyOfAtLeast4096Bits) {
  const auto small = rsa_key(2048);
  EXPECT_EQ(message_of<VaultError>([&] { (void)vault::wrap_for_escrow(key_, public_pem(small.get()), "k"); }),
            "The escrow key is 2048 bits; 4096 is the minimum.");
  // A valid public key of another kind, which shows that the type is checked and not just whether
  // the PEM text parses. Text that is no key at all gets the same message.
  const Key elliptic(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  EXPECT_EQ(message_of<VaultError>([&] { (void)vault::wrap_for_escrow(key_, public_pem(elliptic.get()), "k"); }),
            "The escrow key is not an RSA public key.");
  EXPECT_EQ(message_of<VaultError>([&] { (void)vault::wrap_for_escrow(key_, "not a key", "k"); }),
            "The escrow key is not an RSA public key.");
}

TEST_F(VaultTest, AnEscrowSlotOpensWithThePrivateKeyAndIsPassedOverForPasswords) {
  const auto escrow_key = rsa_key(4096);
  const auto escrow = vault::wrap_for_escrow(key_, public_pem(escrow_key.get()), "tavrio-escrow-2026");
  // The escrow slot goes first, so the password trial at the end has to step over it to reach
  // amina's.
  const auto path = write({vault::to_slot(escrow), password_slot("amina", "pw")});

  const auto header = vault::read_header(path);
  EXPECT_TRUE(header.has_escrow());
  EXPECT_EQ(header.usernames(), std::vector<std::string>{"amina"});
  EXPECT_EQ(header.slots[0].dump(),
            R"({"type":"escrow","key_id":"tavrio-escrow-2026","wrapped_key":")" + escrow.wrapped_key + "\"}");
  // Unwrapped with plain OpenSSL, which shows that the private key and standard OAEP with SHA-256
  // are enough to recover the data key.
  const auto recovered = rsa_oaep_sha256_decrypt(escrow_key.get(), *vault::base64_decode(escrow.wrapped_key));
  EXPECT_EQ(SecretBytes(recovered), key_);
  // The recovered key opens the body directly, without a password or a slot.
  EXPECT_EQ(vault::read_vault(path, SecretBytes(recovered)), database_);
  EXPECT_EQ(vault::open_vault(path, "pw"), database_);
}

TEST(VaultBase64, DecodesOnlyStrictStandardBase64) {
  EXPECT_EQ(vault::base64_decode("S2F0bw=="), "Kato");
  // Exercises the two symbols of the standard alphabet that the URL variant replaces; that
  // variant's spelling of the same bytes is among the refused inputs below.
  EXPECT_EQ(vault::base64_decode("+/8="), std::string("\xfb\xff"));
  EXPECT_EQ(vault::base64_decode(""), "");
  // In turn: padding left out, one padding character too many, the URL alphabet, padding in the
  // middle, and a space inside.
  for (const char* bad : {"S2F0bw", "S2F0bw===", "-_8=", "S2=0bw==", "S2F0 w=="}) {
    EXPECT_EQ(vault::base64_decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tavrio
