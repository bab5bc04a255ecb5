#include "app/config.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <date/tz.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "app/base/files.hpp"
#include "app/base/text.hpp"

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

extern "C" {
extern char** environ;  // POSIX leaves declaring it to the program
}

namespace tavrio {

namespace fs = std::filesystem;
namespace chrono = std::chrono;

namespace {

// ---------------------------------------------------------------------------------------------------------------
// Text helpers

bool starts_with_word(std::string_view text, std::string_view word) {
  return text.size() > word.size() && text.substr(0, word.size()) == word &&
         kWhiteSpace.find(text[word.size()]) != std::string_view::npos;
}

// The value without one pair of matching single or double quotes around it.
std::string_view unquote(std::string_view value) {
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                      value.back() == value.front();
  return quoted ? value.substr(1, value.size() - 2) : value;
}

// ---------------------------------------------------------------------------------------------------------------
// Environment

using Variables = std::map<std::string, std::string>;

EnvLookup lookup_in(std::shared_ptr<const Variables> variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto found = variables->find(name);
    if (found == variables->end()) return std::nullopt;
    return found->second;
  };
}

// The process environment keyed by upper-cased name. Should two names differ only in case, the one already
// written in upper case wins, otherwise the first one listed.
Variables environment_snapshot() {
  Variables variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text{*entry};
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    const auto name = text.substr(0, equals);
    const auto value = std::string{text.substr(equals + 1)};
    auto key = ascii_upper(name);
    const bool canonical = key == name;
    const auto [slot, inserted] = variables.try_emplace(std::move(key), value);
    if (!inserted && canonical) slot->second = value;
  }
  return variables;
}

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

// One variable of the process environment by the snapshot's rule (`name` upper case), without copying the rest:
// the paths of the data folder are derived on every call.
std::optional<std::string> environment_variable(const std::string& name) {
  std::optional<std::string> found;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text{*entry};
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || !same_name_ignoring_case(text.substr(0, equals), name)) continue;
    const auto value = std::string{text.substr(equals + 1)};
    if (text.substr(0, equals) == name) return value;
    if (!found) found = value;
  }
  return found;
}

std::optional<std::string> non_empty(const std::optional<std::string>& value) {
  if (value && !value->empty()) return value;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------------
// Field values

void read_into(std::string& field, std::string_view /*name*/, const std::string& raw) { field = raw; }

void read_into(std::optional<std::string>& field, std::string_view /*name*/, const std::string& raw) { field = raw; }

[[noreturn]] void reject(std::string_view name, const std::string& raw, std::string_view what) {
  throw SettingsError(std::string{name} + ": '" + raw + "' " + std::string{what});
}

void read_into(bool& field, std::string_view name, const std::string& raw) {
  const auto value = truth_word(raw);
  if (!value) reject(name, raw, "is not a boolean (true/false, 1/0, yes/no, on/off)");
  field = *value;
}

// A number that takes up the whole trimmed text.
template <typename Number>
Number parse_number(std::string_view name, const std::string& raw, std::string_view not_a_number) {
  const auto text = trim(raw);
  if (text.empty()) reject(name, raw, not_a_number);
  Number value{};
  const auto* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error == std::errc::result_out_of_range) reject(name, raw, "is out of range");
  if (error != std::errc{} || stop != end) reject(name, raw, not_a_number);
  return value;
}

void read_into(int& field, std::string_view name, const std::string& raw) {
  field = parse_number<int>(name, raw, "is not a whole number");
}

void read_into(double& field, std::string_view name, const std::string& raw) {
  const auto value = parse_number<double>(name, raw, "is not a number");
  if (!std::isfinite(value)) reject(name, raw, "is not a number");
  field = value;
}

// The business zone must be one the time-zone database knows, or no business date can be worked out.
void check_business_zone(const Settings& s) {
  try {
    date::locate_zone(s.BUSINESS_TZ);
  } catch (const std::runtime_error&) {
    reject("BUSINESS_TZ", s.BUSINESS_TZ, "is not a known time zone");
  }
}

// ---------------------------------------------------------------------------------------------------------------
// The fields and the names they are read from

using Member = std::variant<std::string Settings::*, std::optional<std::string> Settings::*, bool Settings::*,
                            int Settings::*, double Settings::*>;

struct Field {
  Field(std::string_view field_name, Member field_member) : name(field_name), member(field_member), sources{name} {}
  Field(std::string_view field_name, Member field_member, std::vector<std::string_view> source_names)
      : name(field_name), member(field_member), sources(std::move(source_names)) {}

  std::string_view name;
  Member member;
  std::vector<std::string_view> sources;  // variable names in order of precedence, upper case
};

const std::vector<Field>& fields() {
  static const std::vector<Field> table{
      {"APP_NAME", &Settings::APP_NAME},
      {"APP_VERSION", &Settings::APP_VERSION},
      {"APP_TAGLINE", &Settings::APP_TAGLINE},
      {"DEV_MODE", &Settings::DEV_MODE},
      {"DESKTOP_MODE", &Settings::DESKTOP_MODE},
      {"BUSINESS_TZ", &Settings::BUSINESS_TZ},
      {"BUSINESS_TIMEZONE", &Settings::BUSINESS_TIMEZONE},
      {"TAVRIO_DATABASE_URL", &Settings::TAVRIO_DATABASE_URL},
      {"QUENFOLD_DATABASE_URL", &Settings::QUENFOLD_DATABASE_URL},
      {"SHUTDOWN_GRACE_SECONDS", &Settings::SHUTDOWN_GRACE_SECONDS},
      {"GOOGLE_CLIENT_ID", &Settings::GOOGLE_CLIENT_ID},
      {"GOOGLE_CLIENT_SECRET", &Settings::GOOGLE_CLIENT_SECRET},
      {"ESCROW_PUBLIC_KEY", &Settings::ESCROW_PUBLIC_KEY},
      {"ESCROW_KEY_ID", &Settings::ESCROW_KEY_ID},
      {"EFRIS_ENABLED", &Settings::EFRIS_ENABLED, {"TAVRIO_EFRIS"}},
      {"EFRIS_SANDBOX_URL", &Settings::EFRIS_SANDBOX_URL, {"TAVRIO_EFRIS_SANDBOX_URL"}},
      {"EFRIS_PRODUCTION_URL", &Settings::EFRIS_PRODUCTION_URL, {"TAVRIO_EFRIS_PRODUCTION_URL"}},
      {"SESSION_LIFETIME_MINUTES", &Settings::SESSION_LIFETIME_MINUTES},
      {"MIN_PASSWORD_LENGTH", &Settings::MIN_PASSWORD_LENGTH},
      {"SECRET_KEY", &Settings::SECRET_KEY},
      {"PRINTER_CONNECTION", &Settings::PRINTER_CONNECTION},
      {"PRINTER_PAPER_WIDTH_MM", &Settings::PRINTER_PAPER_WIDTH_MM},
      {"PRINTER_USB_VENDOR_ID", &Settings::PRINTER_USB_VENDOR_ID},
      {"PRINTER_USB_PRODUCT_ID", &Settings::PRINTER_USB_PRODUCT_ID},
      {"PRINTER_NETWORK_HOST", &Settings::PRINTER_NETWORK_HOST},
      {"PRINTER_NETWORK_PORT", &Settings::PRINTER_NETWORK_PORT},
      {"HOME_BASE_URL", &Settings::HOME_BASE_URL, {"TAVRIO_SERVICE_URL", "HOME_BASE_URL"}},
  };
  return table;
}

// Where a field's text comes from: the environment first, then the .env file (keys upper-cased).
class SettingSources {
 public:
  SettingSources(const EnvLookup& env, Variables dotenv) : env_(env), dotenv_(std::move(dotenv)) {}

  [[nodiscard]] std::optional<std::string> text_for(const Field& field) const {
    for (const auto name : field.sources) {
      if (auto value = env_(std::string{name})) return value;
    }
    for (const auto name : field.sources) {
      if (const auto found = dotenv_.find(std::string{name}); found != dotenv_.end()) return found->second;
    }
    return std::nullopt;
  }

 private:
  const EnvLookup& env_;
  Variables dotenv_;
};

Variables read_dotenv_file(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(file, error)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) throw SettingsError(file.string() + ": the settings file cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  Variables upper_keyed;
  for (auto& [key, value] : parse_dotenv(text.str())) upper_keyed.insert_or_assign(ascii_upper(key), std::move(value));
  return upper_keyed;
}

// 32 random bytes in URL-safe Base64 without padding (43 characters).
std::string random_secret_key() {
  constexpr int kBytes = 32;
  std::array<unsigned char, kBytes> bytes{};
  if (RAND_bytes(bytes.data(), kBytes) != 1) throw std::runtime_error("no random bytes for the secret key");
  std::array<unsigned char, 4 * ((kBytes + 2) / 3) + 1> encoded{};
  const auto length = EVP_EncodeBlock(encoded.data(), bytes.data(), kBytes);
  std::string key(encoded.begin(), encoded.begin() + length);
  std::replace(key.begin(), key.end(), '+', '-');
  std::replace(key.begin(), key.end(), '/', '_');
  key.erase(key.find_last_not_of('=') + 1);
  return key;
}

Settings with_secret_key(Settings s) {
  if (s.SECRET_KEY.empty()) s.SECRET_KEY = random_secret_key();
  return s;
}

Settings& process_settings() {
  static Settings instance = with_secret_key(Settings{});
  return instance;
}

// ---------------------------------------------------------------------------------------------------------------
// Folders

#if defined(_WIN32)
constexpr Platform kCurrentPlatform = Platform::Windows;
#else
constexpr Platform kCurrentPlatform = Platform::Other;
#endif

std::optional<fs::path> account_home_dir() {
#if defined(_WIN32)
  return std::nullopt;
#else
  const passwd* const account = getpwuid(getuid());
  if (account == nullptr || account->pw_dir == nullptr || *account->pw_dir == '\0') return std::nullopt;
  return fs::path{account->pw_dir};
#endif
}

// The user's home folder: USERPROFILE (Windows) or HOME from the environment, else the account's entry.
fs::path home_dir(Platform platform, const EnvLookup& env) {
  if (platform == Platform::Windows) {
    if (const auto profile = non_empty(env("USERPROFILE"))) return *profile;
  }
  if (const auto home = non_empty(env("HOME"))) return *home;
  if (const auto home = account_home_dir()) return *home;
  throw std::runtime_error("the home folder cannot be determined");
}

// The folder, created with its missing parents when needed; a folder created here is open to the owner only.
fs::path created(fs::path dir) {
  if (fs::create_directories(dir)) restrict_permissions(dir, OWNER_ONLY_FOLDER);
  return dir;
}

// The environment variables the data folder is derived from on this platform, as they are now.
std::vector<std::optional<std::string>> data_dir_sources() {
  if constexpr (kCurrentPlatform == Platform::Windows) {
    return {environment_variable("APPDATA"), environment_variable("USERPROFILE"), environment_variable("HOME")};
  }
  return {environment_variable("HOME")};
}

// The data folder, worked out and created once per distinct value of the variables it is derived from: every
// page asks for it (the updater's state file, the logo), and a folder lookup with a creation each time cost a
// path walk and a stat. The environment is read again on every call, so a changed HOME gives its own folder.
fs::path kept_data_dir(const std::string& app_name) {
  static std::mutex mutex;
  static std::map<std::vector<std::optional<std::string>>, fs::path> folders;
  constexpr std::size_t kMaxKept = 64;  // tests switch HOME per case; beyond this the kept paths start again
  // Each serving thread remembers the last answer, so a page pays no shared lock for it.
  thread_local std::vector<std::optional<std::string>> last_sources;
  thread_local fs::path last_dir;
  auto sources = data_dir_sources();
  if (!last_dir.empty() && sources == last_sources) return last_dir;
  const std::lock_guard lock(mutex);
  auto found = folders.find(sources);
  if (found == folders.end()) {
    if (folders.size() >= kMaxKept) folders.clear();
    found = folders.emplace(sources, created(data_dir_for(kCurrentPlatform, app_name, environment_variable))).first;
  }
  last_sources = std::move(sources);
  last_dir = found->second;
  return last_dir;
}

// ---------------------------------------------------------------------------------------------------------------
// Calendar

date::local_days local_days_of(chrono::year_month_day day) {
  return date::local_days{chrono::sys_days{day}.time_since_epoch()};
}

UtcTime utc_at_local(const date::time_zone& zone, date::local_days local) {
  // A midnight skipped by a clock change maps to the change itself; a repeated one to its first occurrence.
  return chrono::time_point_cast<chrono::microseconds>(zone.to_sys(local, date::choose::earliest));
}

}  // namespace

// -----------------------------------------------------------------------------------------------------------------

EnvLookup process_environment() { return lookup_in(std::make_shared<const Variables>(environment_snapshot())); }

std::map<std::string, std::string> parse_dotenv(const std::string& text) {
  std::map<std::string, std::string> entries;
  std::istringstream lines(text);
  for (std::string raw; std::getline(lines, raw);) {
    auto line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (starts_with_word(line, "export")) line = trim(line.substr(std::string_view{"export"}.size()));
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = trim(line.substr(0, equals));
    if (key.empty()) continue;
    entries.insert_or_assign(std::string{key}, std::string{unquote(trim(line.substr(equals + 1)))});
  }
  return entries;
}

Settings load_settings(const EnvLookup& env, const fs::path& dotenv_file) {
  const SettingSources sources(env, read_dotenv_file(dotenv_file));
  Settings s;
  for (const auto& field : fields()) {
    const auto text = sources.text_for(field);
    if (!text) continue;
    std::visit([&](auto member) { read_into(s.*member, field.name, *text); }, field.member);
  }
  check_business_zone(s);
  return with_secret_key(std::move(s));
}

Settings load_settings() { return load_settings(process_environment(), ".env"); }

const Settings& settings() { return process_settings(); }

void install_settings(Settings s) { process_settings() = with_secret_key(std::move(s)); }

void set_desktop_mode(bool on) { process_settings().DESKTOP_MODE = on; }

fs::path data_dir_for(Platform platform, const std::string& app_name, const EnvLookup& env) {
  if (platform == Platform::Windows) {
    if (const auto appdata = non_empty(env("APPDATA"))) return fs::path{*appdata} / app_name;
    return home_dir(platform, env) / "AppData" / "Roaming" / app_name;
  }
  return home_dir(platform, env) / ".tavrio";
}

std::string Settings::SERVICE_URL() const {
  const auto end = HOME_BASE_URL.find_last_not_of('/');
  return end == std::string::npos ? std::string{} : HOME_BASE_URL.substr(0, end + 1);
}

fs::path Settings::data_dir() const { return kept_data_dir(APP_NAME); }

fs::path Settings::db_path() const { return data_dir() / "tavrio.db"; }

fs::path Settings::backup_dir() const { return created(data_dir() / "backups"); }

fs::path Settings::uploads_dir() const { return created(data_dir() / "uploads"); }

fs::path Settings::logs_dir() const { return created(data_dir() / "logs"); }

fs::path Settings::temp_dir() const { return created(data_dir() / "tmp"); }

std::string Settings::database_url() const {
  if (const auto url = non_empty(TAVRIO_DATABASE_URL)) return *url;
  if (const auto url = non_empty(QUENFOLD_DATABASE_URL)) return *url;
  return "sqlite:///" + db_path().generic_string();
}

chrono::year_month_day local_today() { return local_date_of(utc_now(), settings().BUSINESS_TZ); }

std::pair<UtcTime, UtcTime> day_bounds_utc(chrono::year_month_day day) {
  return day_bounds_utc(day, settings().BUSINESS_TZ);
}

std::pair<UtcTime, UtcTime> day_bounds_utc(chrono::year_month_day day, const std::string& zone) {
  const auto& tz = *date::locate_zone(zone);
  const auto start = local_days_of(day);
  return {utc_at_local(tz, start), utc_at_local(tz, start + date::days{1})};
}

chrono::local_seconds local_time_of(UtcTime instant, const std::string& zone) {
  const auto local = date::locate_zone(zone)->to_local(date::floor<chrono::seconds>(instant));
  return chrono::local_seconds{local.time_since_epoch()};
}

chrono::year_month_day local_date_of(UtcTime instant, const std::string& zone) {
  const auto day = chrono::floor<chrono::days>(local_time_of(instant, zone));
  return chrono::year_month_day{chrono::sys_days{day.time_since_epoch()}};
}

}  // namespace tavrio
