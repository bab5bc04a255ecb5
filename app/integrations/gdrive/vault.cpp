/*
 * Writes and reads encrypted backup files laid out as magic, a four-byte header length, a JSON
 * header, a nonce and the sealed body. On writing, the database is gzipped and sealed with
 * AES-256-GCM under a data key, and the header's slots hold wrapped copies of that key: under an
 * Argon2id key for a password, or under an RSA public key for escrow. Opening runs the other way:
 * parse the header, try the password slots until one yields the data key, then decrypt and
 * decompress the body. Costs read from a file are held against ceilings before any derivation.
 * Problems with a backup's content surface as VaultError sentences, file system trouble as
 * filesystem_error, and library failures as runtime_error.
 */
#include "app/integrations/gdrive/vault.hpp"

#define ZLIB_CONST
#include <argon2.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/base/crypto.hpp"
#include "app/base/scope_exit.hpp"

namespace tavrio::vault {

namespace {

// These sentences are thrown as the text of a VaultError, so they are worded for the person
// restoring a backup and carry no technical cause.
constexpr std::string_view kNotAVault = "This is not a Tavrio backup file.";
constexpr std::string_view kTruncated = "This backup file is truncated.";
constexpr std::string_view kHeaderTooLarge = "This backup's header is impossibly large.";
constexpr std::string_view kHeaderUnreadable = "This backup's header is not readable.";
constexpr std::string_view kCouldNotOpen =
    "This backup could not be opened. It may be damaged or incomplete — try the next one.";
constexpr std::string_view kContentsDamaged = "This backup's contents are damaged.";

// Width of the big-endian header length that follows the magic; it must stay equal to what
// big_endian produces.
constexpr std::size_t kLengthBytes = 4;
// The full-length GCM tag, which seal appends to the ciphertext and open_sealed cuts off again.
constexpr std::size_t kTagBytes = 16;
constexpr std::uint32_t kMinimumEscrowBits = 4096;

[[noreturn]] void refuse(std::string_view sentence) { throw VaultError(std::string(sentence)); }

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
// Chosen for a modifiable std::string, where the library writes into the buffer; constant strings
// and views take the read-only overload above.
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// ---- OpenSSL objects ----------------------------------------------------------------------------------------

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* object) const noexcept {
    // The function is a template argument, so the deleter holds no state and each unique_ptr stays
    // the size of a plain pointer.
    Free(object);
  }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, FreeWith<&EVP_CIPHER_CTX_free>>;
using PublicKey = std::unique_ptr<EVP_PKEY, FreeWith<&EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, FreeWith<&EVP_PKEY_CTX_free>>;
using DecoderContext = std::unique_ptr<OSSL_DECODER_CTX, FreeWith<&OSSL_DECODER_CTX_free>>;

// ---- AES-256-GCM ----------------------------------------------------------------------------------------------

enum class Direction { Decrypt = 0, Encrypt = 1 };

// EVP counts bytes in int: longer inputs go through in pieces of this size.
constexpr std::size_t kCipherPiece = std::size_t{1} << 30;

// EVP takes the key and nonce as bare pointers and reads 32 and 12 bytes from them, so fits_gcm
// has to be checked before calling this.
CipherContext gcm_context(Direction direction, std::string_view key, std::string_view nonce) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || EVP_CipherInit_ex2(context.get(), EVP_aes_256_gcm(), bytes_of(key), bytes_of(nonce),
                                     static_cast<int>(direction), nullptr) != 1) {
    // OpenSSL keeps errors in a per-thread queue; it is emptied here so that a later, unrelated
    // call does not find this failure.
    ERR_clear_error();
    throw std::runtime_error("AES-256-GCM could not be set up");
  }
  return context;
}

// Runs the cipher over the whole input, appending to `out`.
bool cipher_update(EVP_CIPHER_CTX* context, std::string_view input, std::string& out) {
  // Growing `out` may move its buffer, so `input` must not be a view into it. GCM produces as many
  // bytes as it takes, hence the room for exactly input.size() more.
  auto written = out.size();
  out.resize(written + input.size());
  // An input of 1.5 GiB takes two turns, one of 1 GiB and one of 0.5 GiB; an empty input takes
  // none and still succeeds.
  for (std::size_t at = 0; at < input.size(); at += kCipherPiece) {
    const auto piece = input.substr(at, kCipherPiece);
    int produced = 0;
    if (EVP_CipherUpdate(context, bytes_of(out) + written, &produced, bytes_of(piece),
                         static_cast<int>(piece.size())) != 1) {
      return false;
    }
    written += static_cast<std::size_t>(produced);
  }
  out.resize(written);
  return true;
}

// Authenticated along with the ciphertext but not encrypted; nothing to do when empty.
bool add_associated_data(EVP_CIPHER_CTX* context, std::string_view associated_data) {
  if (associated_data.empty()) return true;
  int ignored = 0;
  // A null output buffer is how EVP is told that these bytes are associated data. GCM needs them
  // before the first byte of text, so this runs ahead of cipher_update.
  return EVP_CipherUpdate(context, nullptr, &ignored, bytes_of(associated_data),
                          static_cast<int>(associated_data.size())) == 1;
}

// Both callers ask this first but answer differently: seal throws a logic_error, as a wrong length
// there is a programming mistake, while open_sealed reports nothing, as its nonce may come from a
// file.
bool fits_gcm(std::string_view key, std::string_view nonce) {
  return key.size() == DATA_KEY_BYTES && nonce.size() == NONCE_BYTES;
}


// ---- gzip -------------------------------------------------------------------------------------------------------

constexpr int kGzipWindowBits = 15 + 16;  // the largest window, with the gzip wrapper
constexpr int kGzipLevel = 9;
constexpr int kMemoryLevel = 8;
// zlib counts bytes in uInt: input is handed over, and output collected, in pieces of this size.
constexpr std::size_t kZlibPiece = std::size_t{1} << 20;

using ZlibStep = int (*)(z_streamp, int);

// Runs a zlib stream over the whole input, collecting its output; answers zlib's last result.
int run_stream(z_stream& stream, std::string_view input, std::string& out, ZlibStep step, int final_flush) {
  // `handed` counts the bytes given to zlib so far, not those it has consumed; what it still holds
  // is in stream.avail_in.
  std::size_t handed = 0;
  int result = Z_OK;
  // Z_OK means progress was made and more is to come. The loop ends at Z_STREAM_END or at an
  // error; input that stops early ends it too, since zlib answers Z_BUF_ERROR once it can make no
  // progress.
  while (result == Z_OK) {
    if (stream.avail_in == 0 && handed < input.size()) {
      const auto piece = std::min(kZlibPiece, input.size() - handed);
      stream.next_in = bytes_of(input) + handed;
      stream.avail_in = static_cast<uInt>(piece);
      handed += piece;
    }
    const auto used = out.size();
    // Each turn offers a fresh piece of output and then trims it to what was filled: with 100
    // bytes left over in avail_out, the string ends 100 bytes short of the full piece. next_out is
    // set again each time because the resize may have moved the buffer.
    out.resize(used + kZlibPiece);
    stream.next_out = bytes_of(out) + used;
    stream.avail_out = static_cast<uInt>(kZlibPiece);
    // The final flush is passed as soon as the last piece has been handed over, and on every turn
    // after that, as deflate requires once Z_FINISH has been given. Empty input gets it on the
    // first turn, which yields a valid empty gzip member.
    result = step(&stream, handed == input.size() ? final_flush : Z_NO_FLUSH);
    out.resize(used + kZlibPiece - stream.avail_out);
  }
  return result;
}

std::string gzip(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, kGzipLevel, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib could not start compressing");
  }
  const ScopeExit end([&stream] { deflateEnd(&stream); });
  std::string compressed;
  // The extra piece is there because run_stream grows the string by a whole piece before trimming
  // it; without it the last turns could copy the entire buffer to a larger one.
  compressed.reserve(deflateBound(&stream, data.size()) + kZlibPiece);
  if (run_stream(stream, data, compressed, deflate, Z_FINISH) != Z_STREAM_END) {
    throw std::runtime_error("zlib could not compress the database");
  }
  return compressed;
}

// The bytes of exactly one whole gzip member, or nothing when the stream is damaged, cut short or followed
// by anything.
std::optional<std::string> gunzip(std::string_view data) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) throw std::runtime_error("zlib could not start reading");
  const ScopeExit end([&stream] { inflateEnd(&stream); });
  std::string out;
  // Z_STREAM_END alone would accept bytes after the gzip member, so the count of consumed input
  // has to match the whole input as well.
  const bool whole =
      run_stream(stream, data, out, inflate, Z_NO_FLUSH) == Z_STREAM_END && stream.total_in == data.size();
  if (!whole) return std::nullopt;
  return out;
}

// ---- values read from a header ---------------------------------------------------------------------------------

// A value found in a file, as the sentences quote it.
std::string value_text(const nlohmann::ordered_json* value) {
  // A missing member reads the same as a JSON null. Strings come back without quotes; other values
  // are dumped on one line with non-ASCII characters escaped.
  if (value == nullptr) return "null";
  return value->is_string() ? value->get<std::string>() : value->dump(-1, ' ', true);
}

// The pointer leads into `object` and is good only while that object lives unchanged. Null means
// the member is absent, which is different from a member holding a JSON null.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, const std::string& name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

bool is_text(const nlohmann::ordered_json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// Unsigned values are compared first, in their own type: 18446744073709551615 read as a signed
// 64-bit number would become -1 and pass under the ceiling. Negative numbers, fractions and
// non-numbers are not above anything; cost_of turns those away.
bool above(const nlohmann::ordered_json& value, std::uint32_t ceiling) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() > ceiling;
  return value.is_number_integer() && value.get<std::int64_t>() > static_cast<std::int64_t>(ceiling);
}

// Not the plain opposite of above: -1, 2.5 or a string is neither above the ceiling nor within it.
// Such a slot is passed over, whereas a number above the ceiling ends the whole trial.
bool whole_within(const nlohmann::ordered_json& value, std::uint32_t ceiling) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= ceiling;
  return value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
         value.get<std::int64_t>() <= static_cast<std::int64_t>(ceiling);
}

// ---- slots ------------------------------------------------------------------------------------------------------

void require_data_key_length(const SecretBytes& data_key) {
  if (data_key.size() != DATA_KEY_BYTES) throw VaultError(fmt::format("A data key must be {} bytes.", DATA_KEY_BYTES));
}

bool is_password_slot(const Slot& slot) { return is_text(member(slot, "type"), "password"); }

// A password slot's cost members, where they go, and the most a file may ask of each.
struct CostMember {
  const char* name;
  std::uint32_t Argon2Cost::*field;
  std::uint32_t ceiling;
};
// One table drives both check_cost_ceilings and cost_of, so a cost listed here is bounded and read
// alike. The names must match those written by to_slot and required by check_openable.
constexpr std::array<CostMember, 3> kCostMembers{{
    {"time_cost", &Argon2Cost::time_cost, MAX_ARGON2_TIME_COST},
    {"memory_cost", &Argon2Cost::memory_cost, MAX_ARGON2_MEMORY_COST},
    {"parallelism", &Argon2Cost::parallelism, MAX_ARGON2_PARALLELISM},
}};

// A slot asking more of the key derivation than any this system could have written: refused before anything
// is derived, so a crafted file cannot take the machine's memory or time.
void check_cost_ceilings(const Slot& slot) {
  for (const auto& cost : kCostMembers) {
    // Absent or non-integer members pass here on purpose: this check is for excess alone.
    const auto* value = member(slot, cost.name);
    if (value != nullptr && above(*value, cost.ceiling)) refuse(kCouldNotOpen);
  }
}

// The slot's numbers when they are whole numbers from zero up to the ceilings; Argon2 judges the rest.
std::optional<Argon2Cost> cost_of(const Slot& slot) {
  Argon2Cost cost;
  for (const auto& part : kCostMembers) {
    const auto* value = member(slot, part.name);
    if (value == nullptr || !whole_within(*value, part.ceiling)) return std::nullopt;
    // The narrowing loses nothing, as whole_within has just held the value to a 32-bit ceiling.
    cost.*part.field = value->get<std::uint32_t>();
  }
  return cost;
}

// The slots' passes times memory, added up: more than this system could have written is refused before the first
// derivation. Numbers that are not costs add nothing, as Argon2 refuses them at once.
void check_total_work(const std::vector<const Slot*>& slots) {
  std::uint64_t work = 0;
  for (const auto* slot : slots) {
    // One factor is widened before multiplying: 65536 passes times 65536 units of memory is 2^32,
    // which 32-bit arithmetic would wrap to 0. Two slots of 3 passes over 65536 units add up to
    // 393216.
    if (const auto cost = cost_of(*slot)) work += std::uint64_t{cost->time_cost} * cost->memory_cost;
    if (work > MAX_ARGON2_TOTAL_WORK) refuse(kCouldNotOpen);
  }
}

// The checks that end the whole trial rather than pass over the slot.
void check_openable(const Slot& slot) {
  // A VaultError thrown from here goes through unwrap_with_password and data_key_from_password to
  // the caller, so later slots are not tried. Troubles found after this point make
  // unwrap_with_password return nothing instead.
  const auto* kdf = member(slot, "kdf");
  if (!is_text(kdf, KDF)) throw VaultError("Unsupported key derivation: '" + value_text(kdf) + "'");
  for (const char* name : {"salt", "time_cost", "memory_cost", "parallelism", "nonce", "wrapped_key"}) {
    if (member(slot, name) == nullptr) throw VaultError(fmt::format("This backup's header is missing '{}'.", name));
  }
  // Repeated here, although data_key_from_password has already checked its slots, because
  // unwrap_with_password can also be called with a single slot.
  check_cost_ceilings(slot);
}

// Looks the member up with at(), which throws a JSON exception when it is absent, so
// check_openable must have run first. A value that is not a string counts as undecodable.
std::optional<std::string> decoded_member(const Slot& slot, const char* name) {
  const auto& value = slot.at(name);
  return value.is_string() ? base64_decode(value.get_ref<const std::string&>()) : std::nullopt;
}

// ---- escrow -----------------------------------------------------------------------------------------------------

PublicKey decode_public_key(std::string_view pem) {
  // The decoder keeps the address of `key` and fills it in during OSSL_DECODER_from_data, so the
  // variable has to outlive that call. Ownership passes to the PublicKey at the return.
  EVP_PKEY* key = nullptr;
  const DecoderContext decoder(
      OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, nullptr, EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
  const unsigned char* data = bytes_of(pem);
  std::size_t length = pem.size();
  if (!decoder || OSSL_DECODER_from_data(decoder.get(), &data, &length) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return PublicKey(key);
}

PublicKey load_escrow_key(std::string_view pem) {
  auto key = decode_public_key(pem);
  // Text that does not parse and a well-formed key of another kind, such as an elliptic-curve one,
  // get the same answer.
  if (!key || EVP_PKEY_is_a(key.get(), "RSA") != 1) refuse("The escrow key is not an RSA public key.");
  const int bits = EVP_PKEY_get_bits(key.get());
  if (bits < static_cast<int>(kMinimumEscrowBits)) {
    throw VaultError(fmt::format("The escrow key is {} bits; {} is the minimum.", bits, kMinimumEscrowBits));
  }
  return key;
}

// RSA-OAEP with SHA-256 as both the hash and the mask-generation hash, and no label.
std::string rsa_oaep_sha256(EVP_PKEY* key, std::string_view plaintext) {
  const KeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // The encryption is called twice: first with no output buffer, to learn the size, then for real.
  // For a 4096-bit key that is 512 bytes, of which OAEP with SHA-256 leaves 446 for the plaintext,
  // ample for a 32-byte data key.
  std::size_t length = 0;
  const bool ready = context && EVP_PKEY_encrypt_init(context.get()) == 1 &&
                     EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
                     EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) == 1 &&
                     EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) == 1 &&
                     EVP_PKEY_encrypt(context.get(), nullptr, &length, bytes_of(plaintext), plaintext.size()) == 1;
  // When any step of the setup failed, `length` is still unusable as a result and `ready` is
  // false, which keeps the second call from running.
  std::string out(length, '\0');
  if (!ready || EVP_PKEY_encrypt(context.get(), bytes_of(out), &length, bytes_of(plaintext), plaintext.size()) != 1) {
    ERR_clear_error();
    throw std::runtime_error("RSA-OAEP encryption failed");
  }
  out.resize(length);
  return out;
}

// ---- header -----------------------------------------------------------------------------------------------------

// ISO 8601 in UTC: "2026-12-21T08:00:00+00:00", with ".ffffff" before the offset when the fraction is not zero.
std::string iso_utc(UtcTime t) { return format_iso(t) + "+00:00"; }

// Compact, and plain ASCII: every other character as \u escapes. A name that is not valid UTF-8 keeps
// its valid parts rather than stopping the backup.
std::string serialize_header(const nlohmann::ordered_json& header) {
  // The replace handler matters: the library's default throws on invalid UTF-8, while this one
  // puts U+FFFD in place of the bad bytes.
  return header.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

// An absent member is tolerated and read as empty; one of another type makes the whole header
// unreadable. whole_member and slots_member follow the same rule with 0 and an empty list.
std::string text_member(const nlohmann::ordered_json& header, const char* name) {
  const auto* value = member(header, name);
  if (value == nullptr) return {};
  if (!value->is_string()) refuse(kHeaderUnreadable);
  return value->get<std::string>();
}

std::int64_t whole_member(const nlohmann::ordered_json& header, const char* name) {
  const auto* value = member(header, name);
  if (value == nullptr) return 0;
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Numbers above the signed range are refused rather than wrapped: 9223372036854775808 would turn
  // negative in the conversion. Negative whole numbers are accepted, and 1.5 or a string is
  // refused.
  const bool fits = value->is_number_unsigned() ? value->get<std::uint64_t>() <= kLargest : value->is_number_integer();
  if (!fits) refuse(kHeaderUnreadable);
  return value->get<std::int64_t>();
}

std::vector<Slot> slots_member(const nlohmann::ordered_json& header) {
  const auto* value = member(header, "slots");
  if (value == nullptr) return {};
  if (!value->is_array()) refuse(kHeaderUnreadable);
  std::vector<Slot> slots;
  for (const auto& slot : *value) {
    // Slots must be objects because the later lookups go by member name. What is inside is not
    // judged here, so a slot of an unknown type is kept and merely ignored when a password is
    // tried.
    if (!slot.is_object()) refuse(kHeaderUnreadable);
    slots.push_back(slot);
  }
  return slots;
}

void check_format(const nlohmann::ordered_json& header) {
  const auto* version = member(header, "format_version");
  // The type is tested before the comparison, so text or null in this place is reported as a
  // different format.
  if (version == nullptr || !version->is_number() || *version != FORMAT_VERSION) {
    throw VaultError(
        fmt::format("This backup was written by a different version of Tavrio (format {}).", value_text(version)));
  }
  const auto* cipher = member(header, "cipher");
  if (!is_text(cipher, CIPHER)) throw VaultError("Unsupported cipher: '" + value_text(cipher) + "'");
}

VaultHeader parse_header(std::string_view text) {
  // The last argument turns exceptions off: malformed JSON comes back as a discarded value, which
  // is not an object and so is refused by the next line together with arrays and bare numbers.
  const auto header = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!header.is_object()) refuse(kHeaderUnreadable);
  // Comes before the other members are read, so that a backup in another format is reported as
  // such and not as an unreadable header.
  check_format(header);
  return VaultHeader{FORMAT_VERSION,
                     text_member(header, "business_name"),
                     whole_member(header, "business_id"),
                     text_member(header, "machine_id"),
                     text_member(header, "created_at"),
                     text_member(header, "app_version"),
                     text_member(header, "cipher"),
                     slots_member(header)};
}

// ---- files ------------------------------------------------------------------------------------------------------

std::string big_endian(std::uint32_t n) {
  // Most significant byte first, whatever the machine's own order: 300 becomes the bytes 0, 0, 1,
  // 44.
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

std::uint32_t from_big_endian(std::string_view bytes) {
  std::uint32_t n = 0;
  // Shifts in one byte at a time: 0, 0, 1, 44 gives 1 * 256 + 44 = 300. The cast to unsigned char
  // matters where char is signed, since a byte such as 200 would otherwise set all the higher
  // bits.
  for (const auto byte : bytes) n = (n << 8) | static_cast<unsigned char>(byte);
  return n;
}

// The error number is a parameter so that callers read errno right after the failing call, before
// anything else can change it.
[[noreturn]] void fail(const char* what, const std::filesystem::path& file, int error) {
  throw std::filesystem::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

void write_all(int fd, std::string_view bytes, const std::filesystem::path& file) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than offered, so the view is shortened by what was accepted and
    // the rest offered again. An interruption by a signal before any byte was written is simply
    // retried.
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", file, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Writes the pieces one after another into the file (owner-only) and flushes it to disk. A failed write
// removes what it wrote.
void write_pieces(const std::filesystem::path& file, std::initializer_list<std::string_view> pieces) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot create", file, errno);
  bool complete = false;
  // Guards run in reverse order of declaration, so the descriptor is closed first and the partial
  // file removed after. They are set up after the open has succeeded, so a failed open removes
  // nothing.
  const ScopeExit remove_partial([&] {
    if (!complete) ::unlink(file.c_str());
  });
  const ScopeExit close_fd([fd] { ::close(fd); });
  for (const auto piece : pieces) write_all(fd, piece, file);
  // write_vault renames the file once this function returns, so the contents are flushed first;
  // otherwise a power cut could leave the final name on an incomplete file.
  if (::fsync(fd) != 0) fail("cannot flush", file, errno);
  complete = true;
}

std::ifstream open_for_reading(const std::filesystem::path& source) {
  std::ifstream in(source, std::ios::binary);
  // Streams are not bound to set errno, so a general I/O error stands in when it is zero.
  if (!in) fail("cannot read", source, errno != 0 ? errno : EIO);
  return in;
}

// Up to `count` bytes: fewer when the file ends first.
std::string read_up_to(std::istream& in, std::size_t count) {
  // The whole buffer is allocated before reading, so `count` must be bounded by the caller:
  // read_header_from checks the length against MAX_HEADER_BYTES, and read_to_end uses the file's
  // real size.
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Reads and checks magic, length and header, leaving the stream at the body's nonce. The length is checked
// against its bound before anything is read or allocated for the header.
VaultHeader read_header_from(std::istream& in) {
  // A file shorter than the magic, an empty one included, fails here as not being a backup rather
  // than as truncated.
  if (read_up_to(in, MAGIC.size()) != MAGIC) refuse(kNotAVault);
  const auto length_bytes = read_up_to(in, kLengthBytes);
  if (length_bytes.size() < kLengthBytes) refuse(kTruncated);
  const auto length = from_big_endian(length_bytes);
  if (length > MAX_HEADER_BYTES) refuse(kHeaderTooLarge);
  const auto text = read_up_to(in, length);
  if (text.size() < length) refuse(kTruncated);
  return parse_header(text);
}

std::string read_to_end(std::ifstream& in, const std::filesystem::path& source) {
  // read_vault refuses a short nonce before calling this, so the stream has not failed and tellg
  // gives a real position. The body is then what remains: 1000 bytes of file with the position at
  // 400 leave 600.
  const auto at = static_cast<std::uintmax_t>(in.tellg());
  const auto size = std::filesystem::file_size(source);
  return read_up_to(in, size > at ? static_cast<std::size_t>(size - at) : 0);
}

}  // namespace

// The result is the ciphertext followed by the tag, 16 bytes longer than the plaintext: a 32-byte
// data key seals to 48 bytes. A nonce must not be used twice with one key, as GCM loses its
// protection then; the callers here draw a random one each time.
std::string seal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                 std::string_view associated_data) {
  if (!fits_gcm(key, nonce)) throw std::logic_error("AES-256-GCM needs a 32-byte key and a 12-byte nonce");
  const auto context = gcm_context(Direction::Encrypt, key, nonce);
  std::string sealed;
  sealed.reserve(plaintext.size() + kTagBytes);
  std::array<unsigned char, kTagBytes> tag{};
  std::array<unsigned char, EVP_MAX_BLOCK_LENGTH> tail{};  // GCM writes nothing here
  int tail_length = 0;
  // The order is fixed by GCM: associated data, text, finish, and then the tag, which does not
  // exist until the finish.
  if (!add_associated_data(context.get(), associated_data) || !cipher_update(context.get(), plaintext, sealed) ||
      EVP_EncryptFinal_ex(context.get(), tail.data(), &tail_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    ERR_clear_error();
    throw std::runtime_error("AES-256-GCM encryption failed");
  }
  sealed.append(reinterpret_cast<const char*>(tag.data()), tag.size());
  return sealed;
}

// A wrong key, a changed byte, different associated data and a wrong length all give the same
// empty answer, so the caller cannot tell a wrong password from damage.
std::optional<std::string> open_sealed(std::string_view key, std::string_view nonce, std::string_view sealed,
                                       std::string_view associated_data) {
  // The size test also keeps the subtraction below from wrapping. 48 sealed bytes split into 32 of
  // ciphertext and 16 of tag; exactly 16 bytes are an empty plaintext's tag.
  if (!fits_gcm(key, nonce) || sealed.size() < kTagBytes) return std::nullopt;
  const auto ciphertext = sealed.substr(0, sealed.size() - kTagBytes);
  std::array<unsigned char, kTagBytes> tag{};
  std::copy_n(bytes_of(sealed.substr(ciphertext.size())), kTagBytes, tag.begin());
  const auto context = gcm_context(Direction::Decrypt, key, nonce);
  std::string plaintext;
  std::array<unsigned char, EVP_MAX_BLOCK_LENGTH> tail{};  // GCM writes nothing here
  int tail_length = 0;
  // Decryption yields bytes before anything is verified; the tag is compared in
  // EVP_DecryptFinal_ex, so it has to be set before that call and the plaintext may not be used
  // until it succeeds.
  const bool authentic =
      add_associated_data(context.get(), associated_data) && cipher_update(context.get(), ciphertext, plaintext) &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), tail.data(), &tail_length) == 1;
  if (authentic) return plaintext;
  // Unauthenticated output may still be the right bytes (a bit flipped in the tag alone): not kept.
  OPENSSL_cleanse(plaintext.data(), plaintext.size());
  ERR_clear_error();
  return std::nullopt;
}

WrongPassword::WrongPassword() : VaultError("That password did not open this backup.") {}

// ---- SecretBytes ------------------------------------------------------------------------------------------------

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  // Copies into a temporary and moves from it: if the copy runs out of memory, this object still
  // holds its old key.
  if (this != &other) *this = SecretBytes(other);
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The old key is cleared first, because the string's move assignment may release or hand over
    // the old buffer with its bytes still in it.
    wipe();
    bytes_ = std::move(other.bytes_);
    other.wipe();
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

bool SecretBytes::operator==(const SecretBytes& other) const noexcept {
  // The comparison takes no shortcut at the first differing byte, so its duration does not tell
  // how much of a key matched.
  return crypto::constant_time_equals(bytes_, other.bytes_);
}

void SecretBytes::wipe() noexcept {
  // The whole buffer, not just the used part: a short string moved away leaves its bytes behind in place.
  bytes_.resize(bytes_.capacity());
  // Growing to the existing capacity allocates nothing, which lets this be noexcept.
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
  // be freed.
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

// ---- keys, slots and headers ------------------------------------------------------------------------------------

Slot to_slot(const PasswordSlot& slot) {
  // These names and types are the file format: check_openable, cost_of and usernames look the
  // members up by the same words, so renaming one would make existing backups unopenable.
  return Slot{{"type", "password"},
              {"user_id", slot.user_id},
              {"username", slot.username},
              {"kdf", std::string(KDF)},
              {"salt", slot.salt},
              {"time_cost", slot.cost.time_cost},
              {"memory_cost", slot.cost.memory_cost},
              {"parallelism", slot.cost.parallelism},
              {"wrapped_key", slot.wrapped_key},
              {"nonce", slot.nonce}};
}

Slot to_slot(const EscrowSlot& slot) {
  return Slot{{"type", "escrow"}, {"key_id", slot.key_id}, {"wrapped_key", slot.wrapped_key}};
}

std::vector<std::string> VaultHeader::usernames() const {
  std::vector<std::string> names;
  for (const auto& slot : slots) {
    if (!is_password_slot(slot)) continue;
    const auto* name = member(slot, "username");
    // A missing or non-text name gives an empty string, so the list keeps one entry for each
    // password slot, in file order.
    names.push_back(name != nullptr && name->is_string() ? name->get<std::string>() : std::string());
  }
  return names;
}

bool VaultHeader::has_escrow() const {
  return std::any_of(slots.begin(), slots.end(),
                     [](const Slot& slot) { return is_text(member(slot, "type"), "escrow"); });
}

// Accepts standard, padded base64 and converts it to the unpadded URL alphabet that the shared
// decoder is given: "+/8=" becomes "-_8".
std::optional<std::string> base64_decode(std::string_view text) {
  // For text made up solely of '=' the search finds nothing, and npos + 1 wraps to 0, so the
  // padding is the whole length: "====" counts 4 and is refused. Empty text counts 0 and goes on
  // to the decoder.
  const auto padding = text.size() - std::min(text.size(), text.find_last_not_of('=') + 1);
  if (text.size() % 4 != 0 || padding > 2) return std::nullopt;
  std::string url_safe(text.substr(0, text.size() - padding));
  const ScopeExit wipe([&url_safe] { OPENSSL_cleanse(url_safe.data(), url_safe.size()); });
  for (char& c : url_safe) {
    // The URL alphabet is refused in the input; after the replacements below it could no longer be
    // told from the standard one, and two spellings would decode to the same bytes.
    if (c == '-' || c == '_') return std::nullopt;
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return crypto::base64url_decode(url_safe);
}

SecretBytes new_data_key() { return SecretBytes(crypto::random_bytes(DATA_KEY_BYTES)); }

SecretBytes derive_key(std::string_view password, std::string_view salt, Argon2Cost cost) {
  std::string derived(DATA_KEY_BYTES, '\0');
  const int result = argon2id_hash_raw(cost.time_cost, cost.memory_cost, cost.parallelism, password.data(),
                                       password.size(), salt.data(), salt.size(), derived.data(), derived.size());
  // Taken over before the result is checked, so that the buffer is wiped on the throwing path too.
  SecretBytes key(std::move(derived));
  if (result != ARGON2_OK) throw VaultError(fmt::format("Argon2id refused: {}", argon2_error_message(result)));
  return key;
}

PasswordSlot wrap_for_password(const SecretBytes& data_key, std::string_view password, std::int64_t user_id,
                               std::string username, Argon2Cost cost) {
  require_data_key_length(data_key);
  // A fresh salt and nonce for each wrapping, so the same password and data key never give a
  // recognisable slot. Both are stored beside the wrapped key, along with the cost, because
  // unwrapping has to repeat the derivation exactly.
  const auto salt = crypto::random_bytes(SALT_BYTES);
  const auto nonce = crypto::random_bytes(NONCE_BYTES);
  const auto key_encryption_key = derive_key(password, salt, cost);
  return PasswordSlot{user_id,
                      std::move(username),
                      crypto::base64_encode(salt),
                      cost,
                      crypto::base64_encode(seal(key_encryption_key.view(), nonce, data_key.view())),
                      crypto::base64_encode(nonce)};
}

std::optional<SecretBytes> unwrap_with_password(const Slot& slot, std::string_view password) {
  check_openable(slot);
  const auto cost = cost_of(slot);
  const auto salt = decoded_member(slot, "salt");
  const auto nonce = decoded_member(slot, "nonce");
  const auto wrapped = decoded_member(slot, "wrapped_key");
  // Checked before the derivation, so a slot with unusable members costs no Argon2 run.
  if (!cost || !salt || !nonce || !wrapped) return std::nullopt;
  std::optional<std::string> key;
  try {
    // The derived key is a temporary that lives until the end of this statement, long enough for
    // the view, and is wiped right after.
    key = open_sealed(derive_key(password, *salt, *cost).view(), *nonce, *wrapped);
  } catch (const VaultError&) {
    return std::nullopt;  // numbers Argon2 does not accept
  }
  if (!key) return std::nullopt;
  // Moved into SecretBytes before its length is checked, so a key of the wrong length is wiped as
  // well.
  SecretBytes data_key(std::move(*key));
  if (data_key.size() != DATA_KEY_BYTES) return std::nullopt;
  return data_key;
}

EscrowSlot wrap_for_escrow(const SecretBytes& data_key, std::string_view public_key_pem, std::string key_id) {
  require_data_key_length(data_key);
  const auto key = load_escrow_key(public_key_pem);
  return EscrowSlot{std::move(key_id), crypto::base64_encode(rsa_oaep_sha256(key.get(), data_key.view()))};
}

nlohmann::ordered_json build_header(const std::string& business_name, std::int64_t business_id,
                                    const std::string& machine_id, const std::string& app_version,
                                    const std::vector<Slot>& slots, UtcTime created_at) {
  // The members parse_header reads back, in a fixed order that ordered_json preserves in the file.
  return nlohmann::ordered_json{{"format_version", FORMAT_VERSION},  {"business_name", business_name},
                                {"business_id", business_id},        {"machine_id", machine_id},
                                {"created_at", iso_utc(created_at)}, {"app_version", app_version},
                                {"cipher", std::string(CIPHER)},     {"slots", slots}};
}

// ---- vault files ------------------------------------------------------------------------------------------------

std::filesystem::path write_vault(const std::filesystem::path& destination, std::string_view database_bytes,
                                  const SecretBytes& data_key, const nlohmann::ordered_json& header) {
  require_data_key_length(data_key);
  const auto header_text = serialize_header(header);
  if (header_text.size() > MAX_HEADER_BYTES) refuse(kHeaderTooLarge);
  const auto nonce = crypto::random_bytes(NONCE_BYTES);
  // Compression first: ciphertext does not compress.
  const auto body = seal(data_key.view(), nonce, gzip(database_bytes));

  // A bare file name has an empty parent, which create_directories would report as an error.
  // Nothing on disk is touched until the sealing has succeeded.
  if (destination.has_parent_path()) std::filesystem::create_directories(destination.parent_path());
  auto part = destination;
  part += ".part";
  // The nonce is written in the clear between header and body, where read_vault expects it; the
  // length counts the bytes of the header text alone.
  write_pieces(part, {MAGIC, big_endian(static_cast<std::uint32_t>(header_text.size())), header_text, nonce, body});
  // The temporary file sits in the same directory, so the rename stays within one file system and
  // replaces an earlier backup in one step: a reader sees the old file or the complete new one.
  std::filesystem::rename(part, destination);
  return destination;
}

VaultHeader read_header(const std::filesystem::path& source) {
  auto in = open_for_reading(source);
  return read_header_from(in);
}

SecretBytes data_key_from_password(const VaultHeader& header, std::string_view password) {
  std::vector<const Slot*> password_slots;
  for (const auto& slot : header.slots) {
    if (is_password_slot(slot)) password_slots.push_back(&slot);
  }
  // All password slots are checked before the first derivation, so one excessive slot at the end
  // of the list stops the trial before any work is spent on those ahead of it.
  for (const auto* slot : password_slots) check_cost_ceilings(*slot);
  check_total_work(password_slots);
  for (const auto* slot : password_slots) {
    // The password may belong to any of the listed users, so slots are tried in file order and the
    // first that opens wins. Each miss usually costs a full derivation.
    if (auto key = unwrap_with_password(*slot, password)) return std::move(*key);
  }
  // Also reached when the header has no password slot at all.
  throw WrongPassword();
}

std::string read_vault(const std::filesystem::path& source, const SecretBytes& data_key) {
  auto in = open_for_reading(source);
  (void)read_header_from(in);
  const auto nonce = read_up_to(in, NONCE_BYTES);
  if (nonce.size() < NONCE_BYTES) refuse(kTruncated);
  // The header was parsed above just to bring the stream to the nonce. An empty result here can
  // mean the wrong data key as well as a damaged body.
  const auto compressed = open_sealed(data_key.view(), nonce, read_to_end(in, source));
  if (!compressed) throw TamperedBackup(std::string(kCouldNotOpen));
  // Runs on authenticated bytes only, so a failure here means that what was sealed was not one
  // whole gzip member.
  auto database = gunzip(*compressed);
  if (!database) throw TamperedBackup(std::string(kContentsDamaged));
  return std::move(*database);
}

std::string open_vault(const std::filesystem::path& source, std::string_view password) {
  // The file is opened twice, once for the header and once for the body, so the slow derivation
  // runs with no file held open.
  const auto data_key = data_key_from_password(read_header(source), password);
  return read_vault(source, data_key);
}

}  // namespace tavrio::vault
