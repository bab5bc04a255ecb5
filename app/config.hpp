#pragma once
// The installation's settings (environment over a .env file over defaults), the data folder and its
// sub-folders, and the business calendar: today in the business time zone and a local day's UTC bounds.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/base/clock.hpp"

namespace tavrio {

// A value that does not parse as its field's type; the message names the field. Stops the start.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Settings {
  std::string APP_NAME = "Tavrio";
  std::string APP_VERSION = "0.1.0";
  std::string APP_TAGLINE = "Premium business operations platform";
  bool DEV_MODE = false;
  bool DESKTOP_MODE = false;
  std::string BUSINESS_TZ = "Africa/Kampala";
  std::string BUSINESS_TIMEZONE = "Africa/Kampala";
  std::optional<std::string> TAVRIO_DATABASE_URL;
  std::optional<std::string> QUENFOLD_DATABASE_URL;
  double SHUTDOWN_GRACE_SECONDS = 5.0;
  std::string GOOGLE_CLIENT_ID;
  std::string GOOGLE_CLIENT_SECRET;
  std::string ESCROW_PUBLIC_KEY;
  std::string ESCROW_KEY_ID = "tavrio-escrow-2026";
  bool EFRIS_ENABLED = false;           // from TAVRIO_EFRIS
  std::string EFRIS_SANDBOX_URL;        // from TAVRIO_EFRIS_SANDBOX_URL
  std::string EFRIS_PRODUCTION_URL;     // from TAVRIO_EFRIS_PRODUCTION_URL
  int SESSION_LIFETIME_MINUTES = 480;
  int MIN_PASSWORD_LENGTH = 8;
  std::string SECRET_KEY;               // unless set: 32 random bytes, URL-safe Base64 without padding, per load
  std::string PRINTER_CONNECTION = "dummy";
  int PRINTER_PAPER_WIDTH_MM = 80;
  std::optional<std::string> PRINTER_USB_VENDOR_ID;
  std::optional<std::string> PRINTER_USB_PRODUCT_ID;
  std::optional<std::string> PRINTER_NETWORK_HOST;
  int PRINTER_NETWORK_PORT = 9100;
  std::string HOME_BASE_URL = "https://updates.tavrio.co.ug";  // from TAVRIO_SERVICE_URL, else HOME_BASE_URL

  // Derived values, computed on every call. The folder operations create what is missing, open to the owner
  // only (start-up tightens folders that already exist).
  [[nodiscard]] std::string SERVICE_URL() const;
  [[nodiscard]] std::filesystem::path data_dir() const;
  [[nodiscard]] std::filesystem::path db_path() const;
  [[nodiscard]] std::filesystem::path backup_dir() const;
  [[nodiscard]] std::filesystem::path uploads_dir() const;
  [[nodiscard]] std::filesystem::path logs_dir() const;
  // Scratch space for files written on the way to an answer and removed once it is sent.
  [[nodiscard]] std::filesystem::path temp_dir() const;
  [[nodiscard]] std::string database_url() const;
};

// Where the environment is read from: a name to its value, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
// A snapshot of the process environment taken now, keyed by upper-cased name, so a lookup by the upper-case
// name finds the variable however it was spelt (the upper-case spelling wins when both exist).
[[nodiscard]] EnvLookup process_environment();

// Reads every field: the environment (asked by upper-case name) over the .env file (keys in any case) over
// defaults; unknown keys are ignored. Throws SettingsError naming the field whose value does not parse (or
// whose BUSINESS_TZ the time-zone database does not know). A missing .env file is no error.
[[nodiscard]] Settings load_settings(const EnvLookup& env, const std::filesystem::path& dotenv_file);
// The environment and ".env" in the working directory.
[[nodiscard]] Settings load_settings();

// Parses the text of a .env file: KEY=value lines, "#" comments, optional "export ", optional quotes.
[[nodiscard]] std::map<std::string, std::string> parse_dotenv(const std::string& text);

// The one settings object of the process. Installed once at start (tests may install another between runs);
// until then the defaults. Either way SECRET_KEY is never empty: a random one stands in for an empty value.
// Installing and set_desktop_mode happen before other threads read the object; nothing locks it.
[[nodiscard]] const Settings& settings();
void install_settings(Settings s);
// The one field changed at run time: set by the desktop shell before the server starts.
void set_desktop_mode(bool on);

enum class Platform { Windows, Other };
// The data folder for a platform and environment (the folder is not created here). The home folder is
// USERPROFILE (Windows only) or HOME, else the account's entry in the user database.
[[nodiscard]] std::filesystem::path data_dir_for(Platform platform, const std::string& app_name, const EnvLookup& env);

// Today's date in BUSINESS_TZ.
[[nodiscard]] std::chrono::year_month_day local_today();
// The zone-less UTC instants [start, end) that bound a business-local calendar day.
[[nodiscard]] std::pair<UtcTime, UtcTime> day_bounds_utc(std::chrono::year_month_day day);
// The same for an explicit zone (used by tests and by callers with a zone of their own). A midnight that the
// clock skips starts the day at the change; a repeated one at its first occurrence. Unknown zones throw.
[[nodiscard]] std::pair<UtcTime, UtcTime> day_bounds_utc(std::chrono::year_month_day day, const std::string& zone);
[[nodiscard]] std::chrono::year_month_day local_date_of(UtcTime instant, const std::string& zone);
// The wall-clock reading of an instant in a zone, to the second.
[[nodiscard]] std::chrono::local_seconds local_time_of(UtcTime instant, const std::string& zone);

}  // namespace tavrio
