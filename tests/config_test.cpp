/*
 * Builds Settings from an environment lookup and a dotenv file, then checks the folders,
 * addresses, secrets and UTC day bounds that follow from them. Most load tests pass an in-memory
 * map as the environment, so the variables of the running process do not enter into them. The
 * folder tests change the real HOME instead, because a plain Settings object finds its data folder
 * through it. HOME, the installed settings and the clock are shared by the whole process, so a
 * test that changes one puts it back through a scope object, the fixture's TearDown or a last
 * statement.
 */
#include "app/config.hpp"

#include <cstdlib>
#include <fstream>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrio {
namespace {

namespace fs = std::filesystem;
namespace chrono = std::chrono;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Sets (or, with nothing, removes) one environment variable for the scope and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied before setenv runs, because the pointer from getenv may not stay valid
  // once the environment changes. old_ stays empty for a variable that was not set, which keeps
  // that case apart from one set to an empty string.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  // Scopes on the same variable may nest: they end in reverse order, so each puts back what it
  // found and the last leaves the first value in place.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  // A copy would write the old value back a second time, possibly after a later scope had changed
  // the variable.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class TempDir {
 public:
  // The random number keeps test processes that run side by side out of each other's folders.
  TempDir() : path_(fs::temp_directory_path() / ("tavrio-config-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(path_);
  }
  // The error_code overload is used because an exception leaving a destructor would end the
  // process; a folder that cannot be removed is left behind silently.
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A home folder of its own for the test, so the data folder lands in a temporary place.
class TempHome {
 public:
  [[nodiscard]] const fs::path& path() const { return dir_.path(); }

 private:
  // Must stay declared before home_, whose initialiser reads the path. Members are destroyed in
  // reverse, so HOME is restored before the folder it pointed to is deleted.
  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.path().string()};
};

// The map is moved into the returned function, so the lookup stays valid after the argument is
// gone. Names match by exact case here, and a variable set to "" comes back as an empty string,
// not as nothing.
EnvLookup env_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// No file is expected at this path, so only the given environment and the defaults decide the
// result.
const fs::path kNoDotenv = "/nonexistent/tavrio/.env";

Settings load_from(std::map<std::string, std::string> env) { return load_settings(env_of(std::move(env)), kNoDotenv); }

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the path is handed to a loader.
fs::path write_dotenv(const TempDir& dir, const std::string& text) {
  const auto file = dir.path() / ".env";
  std::ofstream(file) << text;
  return file;
}

// ---------------------------------------------------------------------------------------------------------------
// Folders and the database address

TEST(ConfigDatabaseUrl, WithoutOverridesNamesTheDataFolderFileWithForwardSlashes) {
  const TempHome home;
  const Settings s;
  const auto url = s.database_url();
  EXPECT_EQ(url, "sqlite:///" + (home.path() / ".tavrio" / "tavrio.db").generic_string());
  EXPECT_THAT(url, ::testing::EndsWith("/.tavrio/tavrio.db"));
  EXPECT_EQ(url.find('\\'), std::string::npos);
}

TEST(ConfigDatabaseUrl, FirstNonEmptyOverrideWins) {
  const TempHome home;
  const auto file_url = "sqlite:///" + (home.path() / ".tavrio" / "tavrio.db").generic_string();
  struct Case {
    std::optional<std::string> tavrio;
    std::optional<std::string> quenfold;
    std::string expected;
  };
  // An override set to an empty string counts as absent: the fourth row falls through to the
  // second name, and the fifth falls through both to the file in the data folder.
  const Case cases[] = {
      {"sqlite:////srv/a.db", "sqlite:////srv/b.db", "sqlite:////srv/a.db"},
      {"sqlite:////srv/a.db", std::nullopt, "sqlite:////srv/a.db"},
      {std::nullopt, "sqlite:////srv/b.db", "sqlite:////srv/b.db"},
      {"", "sqlite:////srv/b.db", "sqlite:////srv/b.db"},
      {"", "", file_url},
      {std::nullopt, std::nullopt, file_url},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Settings s;
    s.TAVRIO_DATABASE_URL = c.tavrio;
    s.QUENFOLD_DATABASE_URL = c.quenfold;
    EXPECT_EQ(s.database_url(), c.expected);
  }
}

// The platform is an argument, so the Windows rule can be checked on any system. APPDATA is used
// as it stands, while USERPROFILE or HOME gets AppData/Roaming added before the app name.
TEST(ConfigDataDir, WindowsUsesTheAppNameInsideAppData) {
  EXPECT_EQ(data_dir_for(Platform::Windows, "Ledgerly", env_of({{"APPDATA", "/users/ann/AppData/Roaming"}})),
            fs::path("/users/ann/AppData/Roaming") / "Ledgerly");
  EXPECT_EQ(data_dir_for(Platform::Windows, "Ledgerly", env_of({{"USERPROFILE", "/users/ann"}})),
            fs::path("/users/ann") / "AppData" / "Roaming" / "Ledgerly");
  EXPECT_EQ(data_dir_for(Platform::Windows, "Ledgerly", env_of({{"HOME", "/users/bob"}})),
            fs::path("/users/bob") / "AppData" / "Roaming" / "Ledgerly");
}

TEST(ConfigDataDir, ElsewhereItIsDotTavrioWhateverTheAppName) {
  // APPDATA is present only to show that it has no influence outside Windows.
  EXPECT_EQ(data_dir_for(Platform::Other, "Ledgerly", env_of({{"HOME", "/home/ann"}, {"APPDATA", "/x"}})),
            fs::path("/home/ann/.tavrio"));
}

TEST(ConfigDataDir, TheDataFolderIsMadeOncePerHomeAndTheFoldersInItOnEveryCallButTheDatabaseFileIsNot) {
  const TempHome home;
  Settings s;
  s.APP_NAME = "Ledgerly";
  const auto data = home.path() / ".tavrio";
  EXPECT_EQ(s.data_dir(), data);
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_EQ(s.db_path(), data / "tavrio.db");
  EXPECT_FALSE(fs::exists(data / "tavrio.db"));

  // Deleting the folder after its first creation shows that the three calls below do not rely on
  // it still being there: each has to bring back its own subfolder, parent included.
  fs::remove_all(data);
  EXPECT_EQ(s.backup_dir(), data / "backups");
  EXPECT_EQ(s.uploads_dir(), data / "uploads");
  EXPECT_EQ(s.logs_dir(), data / "logs");
  for (const auto* sub : {"backups", "uploads", "logs"}) EXPECT_TRUE(fs::is_directory(data / sub)) << sub;

  // HOME changes under the same Settings object, so the path must be worked out from the current
  // HOME and not remembered from the first call. This scope ends before the outer one, which then
  // restores the original value.
  const TempHome other;
  EXPECT_EQ(s.data_dir(), other.path() / ".tavrio") << "another HOME has its own folder";
  EXPECT_TRUE(fs::is_directory(other.path() / ".tavrio"));
}

TEST(ConfigServiceUrl, DropsEveryTrailingSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://x.example//", "https://x.example"},
      {"https://x.example/api/", "https://x.example/api"},
      {"https://x.example", "https://x.example"},
  };
  for (const auto& [home_base, expected] : cases) {
    Settings s;
    s.HOME_BASE_URL = home_base;
    EXPECT_EQ(s.SERVICE_URL(), expected) << home_base;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Loading

TEST(ConfigLoad, DefaultsWhenNothingIsSet) {
  const auto s = load_from({});
  EXPECT_EQ(s.APP_NAME, "Tavrio");
  EXPECT_EQ(s.SESSION_LIFETIME_MINUTES, 480);
  EXPECT_DOUBLE_EQ(s.SHUTDOWN_GRACE_SECONDS, 5.0);
  EXPECT_EQ(s.BUSINESS_TZ, "Africa/Kampala");
  EXPECT_FALSE(s.TAVRIO_DATABASE_URL.has_value());
  EXPECT_FALSE(s.DEV_MODE);
}

TEST(ConfigLoad, BooleansAcceptEverySpellingInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"TRUE", true},   {"1", true},   {"yes", true},    {"Yes", true},  {"on", true},
      {" On ", true}, {"false", false}, {"False", false}, {"0", false},  {"no", false},  {"NO", false},
      {"off", false}, {"\tOFF\n", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(load_from({{"DEV_MODE", text}}).DEV_MODE, expected) << '"' << text << '"';
  }
}

TEST(ConfigLoad, AValueThatDoesNotParseStopsTheLoadNamingTheField) {
  // "12abc" and "4.5" begin with a valid number, so the whole text has to parse, not just its
  // start. "99999999999999" is all digits but exceeds 2147483647, the largest 32-bit int, and
  // "inf" is refused although common floating-point parsers accept it.
  const std::pair<const char*, const char*> cases[] = {
      {"DEV_MODE", "maybe"},
      {"DESKTOP_MODE", ""},
      {"SESSION_LIFETIME_MINUTES", "abc"},
      {"SESSION_LIFETIME_MINUTES", "12abc"},
      {"SESSION_LIFETIME_MINUTES", "4.5"},
      {"MIN_PASSWORD_LENGTH", ""},
      {"PRINTER_NETWORK_PORT", "99999999999999"},
      {"SHUTDOWN_GRACE_SECONDS", "soon"},
      {"SHUTDOWN_GRACE_SECONDS", "inf"},
      {"BUSINESS_TZ", "Mars/Olympus_Mons"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(std::string{name} + "=" + text);
    try {
      (void)load_from({{name, text}});
      // Unlike FAIL, this does not leave the test, so the remaining rows still run.
      ADD_FAILURE() << "no error";
    } catch (const SettingsError& e) {
      // The value is quoted as it was given, so an empty one shows as a pair of quotes:
      // MIN_PASSWORD_LENGTH: ''.
      EXPECT_THAT(e.what(), ::testing::StartsWith(std::string{name} + ": '" + text + "'"));
    }
  }
  // Kept out of the table because the variable TAVRIO_EFRIS fills a field with another name,
  // EFRIS_ENABLED; only the type of the error is checked.
  EXPECT_THROW((void)load_from({{"TAVRIO_EFRIS", "maybe"}}), SettingsError);
}

TEST(ConfigLoad, AWordForTheSessionLifetimeSaysWhatIsWrong) {
  try {
    (void)load_from({{"SESSION_LIFETIME_MINUTES", "abc"}});
    FAIL() << "no error";
  } catch (const SettingsError& e) {
    EXPECT_STREQ(e.what(), "SESSION_LIFETIME_MINUTES: 'abc' is not a whole number");
  }
}

TEST(ConfigLoad, NumbersAreTrimmedAndParsed) {
  const auto s = load_from({{"SESSION_LIFETIME_MINUTES", " 30 "}, {"SHUTDOWN_GRACE_SECONDS", "2.5"},
                            {"PRINTER_NETWORK_PORT", "-1"}});
  EXPECT_EQ(s.SESSION_LIFETIME_MINUTES, 30);
  EXPECT_DOUBLE_EQ(s.SHUTDOWN_GRACE_SECONDS, 2.5);
  EXPECT_EQ(s.PRINTER_NETWORK_PORT, -1);
}

TEST(ConfigLoad, EnvironmentBeatsDotenvBeatsDefaultWithNamesInAnyCase) {
  const TempDir dir;
  // Each line covers one outcome: the lifetime is in both sources and the environment's 60 beats
  // 30, the password length is only here and gives 12, and the unknown name is passed over without
  // an error. The paper width is in neither source and keeps its default of 80.
  const auto dotenv = write_dotenv(dir,
                                   "session_lifetime_minutes=30\n"
                                   "Min_Password_Length=12\n"
                                   "printer_connection=usb\n"
                                   "NOT_A_FIELD=whatever\n");
  const auto s = load_settings(env_of({{"SESSION_LIFETIME_MINUTES", "60"}, {"PRINTER_CONNECTION", "network"}}),
                               dotenv);
  EXPECT_EQ(s.SESSION_LIFETIME_MINUTES, 60);
  EXPECT_EQ(s.PRINTER_CONNECTION, "network");
  EXPECT_EQ(s.MIN_PASSWORD_LENGTH, 12);
  EXPECT_EQ(s.PRINTER_PAPER_WIDTH_MM, 80);
}

TEST(ConfigLoad, ProcessEnvironmentNamesMatchWithoutRegardToCase) {
  const ScopedEnv lower{"Session_Lifetime_Minutes", "45"};
  EXPECT_EQ(process_environment()("SESSION_LIFETIME_MINUTES"), "45");
  EXPECT_EQ(load_settings(process_environment(), kNoDotenv).SESSION_LIFETIME_MINUTES, 45);

  // POSIX names differ by case, so the mixed-case variable with 45 is still set and two spellings
  // now compete for one field.
  const ScopedEnv upper{"SESSION_LIFETIME_MINUTES", "50"};
  EXPECT_EQ(process_environment()("SESSION_LIFETIME_MINUTES"), "50") << "the upper-case spelling wins";
}

TEST(ConfigLoad, EfrisFieldsComeOnlyFromTheirTavrioNames) {
  // Variables named after the fields themselves are passed over without an error, leaving the
  // defaults.
  const auto ignored = load_from({{"EFRIS_ENABLED", "true"}, {"EFRIS_SANDBOX_URL", "https://sandbox.example"}});
  EXPECT_FALSE(ignored.EFRIS_ENABLED);
  EXPECT_EQ(ignored.EFRIS_SANDBOX_URL, "");

  const auto read = load_from({{"TAVRIO_EFRIS", "yes"},
                               {"TAVRIO_EFRIS_SANDBOX_URL", "https://sandbox.example"},
                               {"TAVRIO_EFRIS_PRODUCTION_URL", "https://live.example"}});
  EXPECT_TRUE(read.EFRIS_ENABLED);
  EXPECT_EQ(read.EFRIS_SANDBOX_URL, "https://sandbox.example");
  EXPECT_EQ(read.EFRIS_PRODUCTION_URL, "https://live.example");
}

TEST(ConfigLoad, HomeBaseUrlComesFromTheServiceUrlFirst) {
  // Compared with a fresh Settings object, so a change of the default address needs no change
  // here.
  EXPECT_EQ(load_from({}).HOME_BASE_URL, Settings{}.HOME_BASE_URL);
  EXPECT_EQ(load_from({{"HOME_BASE_URL", "https://b.example"}}).HOME_BASE_URL, "https://b.example");
  EXPECT_EQ(load_from({{"HOME_BASE_URL", "https://b.example"}, {"TAVRIO_SERVICE_URL", "https://a.example"}})
                .HOME_BASE_URL,
            "https://a.example");

  // The source is decided before the name: TAVRIO_SERVICE_URL outranks HOME_BASE_URL within the
  // environment, but not when it comes only from the file.
  const TempDir dir;
  const auto dotenv = write_dotenv(dir, "TAVRIO_SERVICE_URL=https://a.example\n");
  EXPECT_EQ(load_settings(env_of({{"HOME_BASE_URL", "https://b.example"}}), dotenv).HOME_BASE_URL,
            "https://b.example")
      << "the environment wins over the file whichever name it uses";
}

TEST(ConfigLoad, SecretKeyIsFreshAtEveryLoadUnlessSet) {
  const auto first = load_from({}).SECRET_KEY;
  const auto second = load_from({}).SECRET_KEY;
  EXPECT_NE(first, second);
  for (const auto& key : {first, second}) {
    EXPECT_EQ(key.size(), 43U) << key;  // 32 bytes in unpadded Base64
    // This is the URL-safe alphabet, with '-' and '_' in place of '+' and '/'. It also leaves out
    // '=', so padding would fail the check.
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << key;
  }
  EXPECT_EQ(load_from({{"SECRET_KEY", "kept"}}).SECRET_KEY, "kept");
}

TEST(ConfigDotenv, ParsesAssignmentsAndSkipsTheRest) {
  // Lines split at the first '=', so the URL value keeps its second one. Quotes are removed only
  // as a matching pair, which is why MISMATCHED keeps both of its marks, and the '#' inside quotes
  // stays text. The last PLAIN replaces the first and loses its carriage return.
  const auto entries = parse_dotenv(
      "# a comment\n"
      "\n"
      "PLAIN=value\n"
      "  SPACED  =  spaced value  \n"
      "export EXPORTED=1\n"
      "DOUBLE=\"quoted # text\"\n"
      "SINGLE='single'\n"
      "MISMATCHED=\"half'\n"
      "EMPTY=\n"
      "URL=sqlite:///a=b\n"
      "no equals sign here\n"
      "=no key\n"
      "PLAIN=last one wins\r\n");
  const std::map<std::string, std::string> expected{
      {"PLAIN", "last one wins"}, {"SPACED", "spaced value"}, {"EXPORTED", "1"},
      {"DOUBLE", "quoted # text"}, {"SINGLE", "single"},      {"MISMATCHED", "\"half'"},
      {"EMPTY", ""},              {"URL", "sqlite:///a=b"},
  };
  EXPECT_EQ(entries, expected);
}

// ---------------------------------------------------------------------------------------------------------------
// The process-wide object

class ConfigProcessSettings : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so settings installed by one test do not reach the next.
  void TearDown() override { install_settings(saved_); }

 private:
  // A copy, taken while the fixture is constructed and so before the test body can install
  // anything. GoogleTest builds a new fixture for each test.
  Settings saved_ = settings();
};

TEST_F(ConfigProcessSettings, InstalledSettingsAreTheProcessSettings) {
  EXPECT_FALSE(settings().SECRET_KEY.empty());
  Settings s;
  s.APP_NAME = "Ledgerly";
  s.SECRET_KEY = "fixed";
  install_settings(s);
  EXPECT_EQ(settings().APP_NAME, "Ledgerly");
  EXPECT_EQ(settings().SECRET_KEY, "fixed");

  // Switched both ways, so the check cannot pass merely because the flag already had the expected
  // value.
  set_desktop_mode(true);
  EXPECT_TRUE(settings().DESKTOP_MODE);
  set_desktop_mode(false);
  EXPECT_FALSE(settings().DESKTOP_MODE);
}

// ---------------------------------------------------------------------------------------------------------------
// Business calendar

TEST(ConfigCalendar, DayBoundsFollowTheLocalClock) {
  struct Case {
    const char* zone;
    chrono::year_month_day day;
    const char* start;
    const char* end;
    chrono::hours length;
  };
  // The end is the start of the next local day, so the length follows the clock changes. London on
  // 31 March starts at UTC+0 and ends at UTC+1, giving 23:00 and 23 hours; on 27 October it goes
  // from UTC+1 to UTC+0 and lasts 25. Kampala stays at UTC+3, so its midnight is 21:00 UTC on the
  // day before.
  const Case cases[] = {
      {"Africa/Kampala", 2024y / 5 / 1, "2024-04-30 21:00:00", "2024-05-01 21:00:00", 24h},
      {"Europe/London", 2024y / 3 / 31, "2024-03-31 00:00:00", "2024-03-31 23:00:00", 23h},
      {"Europe/London", 2024y / 10 / 27, "2024-10-26 23:00:00", "2024-10-28 00:00:00", 25h},
      // Midnight skipped by the clock change: the day starts when the clock jumps.
      {"America/Havana", 2024y / 3 / 10, "2024-03-10 05:00:00", "2024-03-11 04:00:00", 23h},
      // Midnight repeated by the clock change: the day starts at the first one.
      {"America/Havana", 2024y / 11 / 3, "2024-11-03 04:00:00", "2024-11-04 05:00:00", 25h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.zone} + " " + format_date(c.day));
    const auto [start, end] = day_bounds_utc(c.day, c.zone);
    EXPECT_EQ(format_utc(start), std::string{c.start} + ".000000");
    EXPECT_EQ(format_utc(end), std::string{c.end} + ".000000");
    EXPECT_EQ(end - start, c.length);
  }
}

TEST_F(ConfigProcessSettings, DayBoundsAndTodayUseTheBusinessZone) {
  Settings s;
  s.BUSINESS_TZ = "Africa/Kampala";
  install_settings(s);
  // The form without a zone must read BUSINESS_TZ from the installed settings, so it is compared
  // with the form that names the zone.
  EXPECT_EQ(day_bounds_utc(2024y / 5 / 1), day_bounds_utc(2024y / 5 / 1, "Africa/Kampala"));

  // This is 00:00 UTC on 1 May. Kampala is three hours ahead, so its 1 May begins at midnight_utc
  // - 3h, and one microsecond earlier is still 30 April. The last row, 20:59 UTC, is 23:59 there,
  // still the same day.
  const auto midnight_utc = UtcTime{chrono::sys_days{2024y / 4 / 30}} + 24h;
  struct Case {
    UtcTime now;
    chrono::year_month_day today;
  };
  const Case cases[] = {
      {midnight_utc - 3h - 1us, 2024y / 4 / 30},
      {midnight_utc - 3h, 2024y / 5 / 1},
      {midnight_utc - 1min, 2024y / 5 / 1},
      {midnight_utc + 20h + 59min, 2024y / 5 / 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(format_utc(c.now));
    set_clock(std::make_shared<FixedClock>(c.now));
    EXPECT_EQ(local_today(), c.today);
  }
  // EXPECT_EQ does not leave the test on a mismatch, so this line is reached then too and the
  // fixed clock does not stay set for later tests.
  set_clock(nullptr);
}

TEST(ConfigCalendar, LocalDateOfAnInstant) {
  // 01:00 UTC on 1 May is 04:00 the same day in Kampala, but 21:00 on 30 April in Havana, which is
  // at UTC-4 in summer. One instant therefore has two local dates.
  const auto instant = UtcTime{chrono::sys_days{2024y / 5 / 1}} + 1h;
  EXPECT_EQ(local_date_of(instant, "Africa/Kampala"), 2024y / 5 / 1);
  EXPECT_EQ(local_date_of(instant, "America/Havana"), 2024y / 4 / 30);
  EXPECT_EQ(local_date_of(instant, "UTC"), 2024y / 5 / 1);
  EXPECT_EQ(local_time_of(instant + 30s, "Africa/Kampala"), chrono::local_days{2024y / 5 / 1} + 4h + 30s);
  EXPECT_EQ(local_time_of(instant, "America/Havana"), chrono::local_days{2024y / 4 / 30} + 21h);
}

}  // namespace
}  // namespace tavrio
