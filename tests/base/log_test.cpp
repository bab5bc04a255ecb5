/*
 * Exercises the logging module from its pure text functions up to the file it writes. The case
 * tables feed redact and escape_control_characters directly; the file tests then log through get()
 * or spdlog's default logger and read the file back, which shows the same rules at work on the way
 * to the disk. The log and the TAVRIO_LOG_LEVEL variable belong to the whole process, so the
 * fixtures that touch them put them back in TearDown. A test that wants a level sets the variable
 * before it configures the log. The last group turns exceptions into text and needs no log.
 */
#include "app/base/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/base/errors.hpp"

namespace tavrio::log {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------------------------
// Redaction

struct RedactionCase {
  const char* name;
  const char* text;
  const char* expected;
};

// gtest finds this by argument-dependent lookup and shows the input text on a failure; without it
// the struct would be printed as raw bytes.
void PrintTo(const RedactionCase& c, std::ostream* out) { *out << c.text; }

// gtest appends this to the test name, so it may hold only letters, digits and underscores and
// must be unique within one instantiation.
std::string case_name(const ::testing::TestParamInfo<RedactionCase>& c) { return c.param.name; }

class Redaction : public ::testing::TestWithParam<RedactionCase> {};

// Each table runs through the whole of redact, so a case also shows that the other rules leave its
// text alone.
TEST_P(Redaction, ScrubsTheText) { EXPECT_EQ(redact(GetParam().text), GetParam().expected); }

// The key stays and only its value is replaced, up to white space, a comma, a semicolon, a quote
// or a closing bracket: "pwd=a,b" keeps ",b". The key must stand as a whole word, which is why
// tokens, my_token and token2 pass unchanged. The last case fixes which rule wins: sixteen digits
// after "token=" become [REDACTED], not asterisks with the last four digits left readable.
INSTANTIATE_TEST_SUITE_P(
    SecretPairs, Redaction,
    ::testing::Values(
        RedactionCase{"EqualsSign", "login password=hunter2 ok", "login password=[REDACTED] ok"},
        RedactionCase{"ColonAndSpaceAnyCase", "Password: x", "Password: [REDACTED]"},
        RedactionCase{"SpacesAroundEquals", "API_KEY = abc;rest", "API_KEY = [REDACTED];rest"},
        RedactionCase{"JsonForm", R"({"token": "abc123", "user": "amina"})",
                      R"({"token": "[REDACTED]", "user": "amina"})"},
        RedactionCase{"JsonFormWithoutSpaces", R"({"password":"s3cr3t"})", R"({"password":"[REDACTED]"})"},
        RedactionCase{"HyphenatedApiKey", "api-key=K-93x", "api-key=[REDACTED]"},
        RedactionCase{"JoinedApiKey", "apikey:XYZ", "apikey:[REDACTED]"},
        RedactionCase{"ShortKeyWords", "pwd=a,b passwd=c) secret=d}",
                      "pwd=[REDACTED],b passwd=[REDACTED]) secret=[REDACTED]}"},
        RedactionCase{"ValueEndsAtWhiteSpace", "token=abc def", "token=[REDACTED] def"},
        RedactionCase{"KeyInsideALongerWord", "tokens=5", "tokens=5"},
        RedactionCase{"UnderscoreBeforeTheKey", "my_token=abc", "my_token=abc"},
        RedactionCase{"DigitAfterTheKey", "token2=abc", "token2=abc"},
        RedactionCase{"NoValue", "password= ", "password= "},
        RedactionCase{"SecretDigitsAreRedactedNotMasked", "token=4111111111111111", "token=[REDACTED]"}),
    case_name);

// A run of 13 to 19 digits, with at most one space or hyphen between two digits, keeps its last
// four; the separators go. 4111-1111-1111-1234 has 16 digits, so 12 asterisks and 1234 remain.
// With a double space after the first 4111, the rest is a run of only 12 digits and stays. A run
// of 20 is left whole, not masked in part.
INSTANTIATE_TEST_SUITE_P(
    DigitRuns, Redaction,
    ::testing::Values(
        RedactionCase{"FourGroupsWithSpaces", "card 4111 1111 1111 1111 ok", "card ************1111 ok"},
        RedactionCase{"FourGroupsWithHyphens", "4111-1111-1111-1234", "************1234"},
        RedactionCase{"ThirteenDigits", "ref 4111111111113", "ref *********1113"},
        RedactionCase{"NineteenDigits", "1234567890123456789", "***************6789"},
        RedactionCase{"TwelveDigitsUntouched", "order 123456789012", "order 123456789012"},
        RedactionCase{"TwentyDigitsUntouched", "12345678901234567890", "12345678901234567890"},
        RedactionCase{"DoubleSpaceEndsTheRun", "4111  1111 1111 1111", "4111  1111 1111 1111"},
        RedactionCase{"UnderscoreBefore", "id_4111111111111111", "id_4111111111111111"},
        RedactionCase{"LetterAfter", "4111111111111111x", "4111111111111111x"},
        RedactionCase{"PunctuationAround", "(4111111111111111).", "(************1111)."}),
    case_name);

// Phone numbers are replaced only from the third one in a text; one or two stay readable. In
// "0772123458a" the letter disqualifies the third number, the count stops at two and nothing
// changes. The three numbers parted by single spaces make 30 digits in a row, too many for the
// card rule, so they still arrive here as phones.
INSTANTIATE_TEST_SUITE_P(
    BulkPhones, Redaction,
    ::testing::Values(
        RedactionCase{"TwoNumbersUntouched", "call 0772123456 or +256701234567", "call 0772123456 or +256701234567"},
        RedactionCase{"ThreeMixedForms", "+256772123456, 256701234567 and 0788123456",
                      "[PHONE REDACTED], [PHONE REDACTED] and [PHONE REDACTED]"},
        RedactionCase{"ThreeSeparatedBySpaces", "0772123456 0772123457 0772123458",
                      "[PHONE REDACTED] [PHONE REDACTED] [PHONE REDACTED]"},
        RedactionCase{"NumberFollowedByALetterDoesNotCount", "0772123456, 0772123457, 0772123458a",
                      "0772123456, 0772123457, 0772123458a"},
        RedactionCase{"NotAMobilePrefix", "0412345678, 0412345679, 0412345670", "0412345678, 0412345679, 0412345670"}),
    case_name);

// ---------------------------------------------------------------------------------------------------------------
// Control characters

struct EscapeCase {
  const char* name;
  // A std::string and not a C string, because the Nul case holds a zero byte in the middle, where
  // a C string would end.
  std::string text;
  std::string expected;
};

// Prints the name, since the text holds raw control characters that would act on the terminal
// showing the failure.
void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

class ControlCharacters : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ControlCharacters, AreWrittenAsEscapes) { EXPECT_EQ(escape_control_characters(GetParam().text), GetParam().expected); }

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Escapes, ControlCharacters,
    ::testing::Values(
        EscapeCase{"LineFeed", "/x\n2026-01-01 00:00:00,000 CRITICAL", "/x\\n2026-01-01 00:00:00,000 CRITICAL"},
        EscapeCase{"CarriageReturnAndTab", "a\r\nb\tc", "a\\r\\nb\\tc"},
        EscapeCase{"TerminalEscapeAndDelete", "\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        EscapeCase{"Nul", "a\0b"s, "a\\x00b"},
        EscapeCase{"C1NextLine", "a\xc2\x85" "b", "a\\u0085b"},
        EscapeCase{"C1Last", "\xc2\x9f", "\\u009f"},
        EscapeCase{"NoBreakSpaceIsNoControl", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        EscapeCase{"LoneLeadByteAtTheEnd", "a\xc2", "a\xc2"},
        EscapeCase{"OrdinaryTextUntouched", "Nakato — Kampala, C:\\data\\n", "Nakato — Kampala, C:\\data\\n"}),
    [](const ::testing::TestParamInfo<EscapeCase>& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------------------------------------------
// Level

class LogLevel : public ::testing::Test {
 protected:
  // The environment outlives the test, so a level left here would carry over into later tests of
  // the same process.
  void TearDown() override { unsetenv("TAVRIO_LOG_LEVEL"); }
};

TEST_F(LogLevel, ComesFromTheEnvironmentTrimmedInAnyCase) {
  struct Case {
    const char* value;
    spdlog::level::level_enum expected;
  };
  // Only the full level names count, after trimming and in any case: "WARN" is unknown and gives
  // info, just as "verbose" and the empty text do.
  const Case cases[] = {
      {" debug ", spdlog::level::debug}, {"INFO", spdlog::level::info},        {"Warning", spdlog::level::warn},
      {"error\n", spdlog::level::err},   {"critical", spdlog::level::critical}, {"verbose", spdlog::level::info},
      {"", spdlog::level::info},         {"WARN", spdlog::level::info},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The last argument asks for overwriting; with 0 the first value would stay in place for every
    // later case.
    setenv("TAVRIO_LOG_LEVEL", c.value, 1);
    EXPECT_EQ(log_level(), c.expected);
  }
  // An unset variable is a case of its own: getenv returns null for it, not an empty string.
  unsetenv("TAVRIO_LOG_LEVEL");
  EXPECT_EQ(log_level(), spdlog::level::info);
}

// ---------------------------------------------------------------------------------------------------------------
// The file

std::string read_file(const fs::path& path) {
  // A file that is absent or empty gives an empty string; the insertion then merely sets the fail
  // bit of the string stream.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts matches that do not overlap. The part must not be empty, or the search would find the
// same position for ever.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Each test gets a folder of its own and a fresh configuration of the process-wide log.
class LogFile : public ::testing::Test {
 protected:
  // Only names the folder; configuring the log creates it. The random number keeps repeated or
  // parallel runs of one test apart.
  void SetUp() override {
    const auto* const test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              ("tavrio-log-" + std::string(test->name()) + "-" + std::to_string(std::random_device{}()));
  }

  // The log is closed before the folder goes, so that no open file is left behind in a removed
  // folder and the next test starts unconfigured.
  void TearDown() override {
    flush_and_close();
    unsetenv("TAVRIO_LOG_LEVEL");
    fs::remove_all(folder_);
  }

  // Forced, because an unforced call on a configured log keeps the old file and returns its path,
  // as SecondConfigurationChangesNothing shows.
  fs::path configure(std::size_t max_bytes = MAX_BYTES) {
    return configure_logging(folder_, max_bytes, BACKUP_COUNT, /*force=*/true);
  }

  fs::path folder_;
};

TEST_F(LogFile, LineHoldsTimeLevelLoggerAndMessage) {
  const fs::path path = configure();
  EXPECT_EQ(path, folder_ / "tavrio.log");
  get("tavrio.main")->info("Started on port {}", 8000);

  // The file is read with no flush in between, so a line has to be in the file by the time the
  // logging call returns.
  const auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 1U);
  const std::regex shape(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} INFO     tavrio\.main: Started on port 8000)");
  EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
}

TEST_F(LogFile, LevelNamesArePaddedToEightCharacters) {
  // Must come before configure(), otherwise the debug line would be dropped at the default level,
  // info.
  setenv("TAVRIO_LOG_LEVEL", "debug", 1);
  const fs::path path = configure();
  const auto logger = get("tavrio.levels");
  logger->trace("t");
  logger->debug("d");
  logger->info("i");
  logger->warn("w");
  logger->error("e");
  logger->critical("c");

  // trace is shown as DEBUG, but it is below debug, the lowest level that can be configured.
  const std::vector<std::string> expected = {"DEBUG    tavrio.levels: d", "INFO     tavrio.levels: i",
                                             "WARNING  tavrio.levels: w", "ERROR    tavrio.levels: e",
                                             "CRITICAL tavrio.levels: c"};
  std::vector<std::string> shown;
  // The time and the space after it take 24 characters on every line, so cutting that many leaves
  // the level column, which CRITICAL fills exactly.
  constexpr std::size_t time_width = std::string_view("2026-12-21 21:06:52,123 ").size();
  for (const auto& line : lines_of(path)) shown.push_back(line.substr(time_width));
  EXPECT_EQ(shown, expected);
}

// A logger may be fetched and kept before the log is configured: the pointer already held has to
// pick up both the file and the level, here dropping the info line.
TEST_F(LogFile, LoggerMadeBeforeConfiguringWritesToTheFileAtTheConfiguredLevel) {
  const auto early = get("tavrio.early");
  setenv("TAVRIO_LOG_LEVEL", "WARNING", 1);
  const fs::path path = configure();
  early->info("not at this level");
  early->warn("disk almost full");

  const auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("WARNING  tavrio.early: disk almost full"), std::string::npos) << lines[0];
}

// The key is in the format string and the secret in an argument, so "password=hunter2" exists only
// after formatting; redaction has to work on the finished message.
TEST_F(LogFile, EveryLineIsRedacted) {
  const fs::path path = configure();
  get("tavrio.auth")->info("sign-in with password={} and card {}", "hunter2", "4111 1111 1111 1111");
  // Whatever logs through spdlog's default logger is scrubbed the same way.
  spdlog::info("library token: {}", "abc123");

  const std::string text = read_file(path);
  EXPECT_NE(text.find("tavrio.auth: sign-in with password=[REDACTED] and card ************1111\n"), std::string::npos)
      << text;
  // Lines from the default logger carry the name tavrio.
  EXPECT_NE(text.find("tavrio: library token: [REDACTED]\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("abc123"), std::string::npos);
}

TEST_F(LogFile, NoValueCanBreakTheLine) {
  const fs::path path = configure();
  const std::string forged = "\n2026-01-01 00:00:00,000 CRITICAL tavrio.security: FORGED LINE";
  const auto logger = get("tavrio.errors");
  // Each call brings the control character in by another route: a string, a view, a padded value,
  // a single character and a joined range. The width applies to the raw value: "/\x1b[2K" is five
  // characters, so :>8 adds three spaces, and the escape is spelled out afterwards.
  logger->info("HTTP 404 on GET {}", "/string-literal" + forged);
  logger->info("HTTP 404 on GET {}", std::string_view("/string-view\r\n"));
  logger->info("HTTP 404 on GET {:>8}", std::string("/\x1b[2K"));
  logger->info("HTTP 404 on GET /{}{}", '\n', 7);
  logger->info("HTTP 404 on GET {}", fmt::join(std::vector<std::string>{"/a\nb", "c"}, ","));

  const std::vector<std::string> expected = {
      "HTTP 404 on GET /string-literal\\n2026-01-01 00:00:00,000 CRITICAL tavrio.security: FORGED LINE",
      "HTTP 404 on GET /string-view\\r\\n", "HTTP 404 on GET    /\\x1b[2K", "HTTP 404 on GET /\\n7",
      "HTTP 404 on GET /a\\nb,c"};
  std::vector<std::string> messages;
  // The colons inside the time have no space after them, so the first ": " is the one that ends
  // the logger's name.
  for (const auto& line : lines_of(path)) messages.push_back(line.substr(line.find(": ") + 2));
  EXPECT_EQ(messages, expected);
}

// Two kinds of line break are told apart. Those of the format string and between nested exceptions
// are kept and indented by four spaces, while one inside an exception's message is escaped. Either
// way only a true entry starts at the left margin.
TEST_F(LogFile, OurOwnLineBreaksAndATraceBeginIndentedContinuationLines) {
  const fs::path path = configure();
  std::exception_ptr error;
  try {
    try {
      throw std::invalid_argument("no such path /x\n2026-01-01 00:00:00,000 CRITICAL tavrio.security: FORGED");
    } catch (...) {
      // This throws a library type derived from runtime_error, yet the log has to name
      // std::runtime_error.
      std::throw_with_nested(std::runtime_error("Startup backup failed"));
    }
  } catch (...) {
    error = std::current_exception();
  }
  get("tavrio.main")->critical("Tavrio could not start\n{}", describe_exception(error));
  // A library's message reaches the sink as it is: its line breaks are continued and its other controls escaped.
  spdlog::warn("first\r\n2026-01-01 00:00:00,000 CRITICAL tavrio.security: FORGED");

  const auto lines = lines_of(path);
  // Three lines come from the critical entry, two from the library warning.
  ASSERT_EQ(lines.size(), 5U) << read_file(path);
  EXPECT_TRUE(lines[0].ends_with(" CRITICAL tavrio.main: Tavrio could not start")) << lines[0];
  EXPECT_EQ(lines[1], "    std::runtime_error: Startup backup failed");
  EXPECT_EQ(lines[2], "    std::invalid_argument: no such path /x\\n2026-01-01 00:00:00,000 CRITICAL tavrio.security: FORGED");
  // Of "\r\n" only the line feed starts a continuation line; the carriage return before it is
  // written out as an escape.
  EXPECT_TRUE(lines[3].ends_with(" WARNING  tavrio: first\\r")) << lines[3];
  EXPECT_EQ(lines[4], "    2026-01-01 00:00:00,000 CRITICAL tavrio.security: FORGED");
}

TEST_F(LogFile, SecondConfigurationChangesNothing) {
  const fs::path path = configure();
  const fs::path elsewhere = folder_ / "elsewhere";
  EXPECT_EQ(configure_logging(elsewhere), path);
  EXPECT_TRUE(is_configured());

  get("tavrio.main")->info("logged once");
  // A second sink on the same file would write the message twice.
  EXPECT_EQ(occurrences(read_file(path), "logged once"), 1U);
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(LogFile, LinesFromManyThreadsNeverInterleave) {
  constexpr int threads = 4;
  constexpr int lines_per_thread = 100;
  const fs::path path = configure();
  {
    // The jthreads join when this vector leaves its block, so all 400 lines are written before the
    // file is read.
    std::vector<std::jthread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([t] {
        const auto logger = get("tavrio.worker" + std::to_string(t));
        for (int n = 0; n < lines_per_thread; ++n) logger->info("thread {} line {} {}", t, n, std::string(40, 'x'));
      });
    }
  }
  // Must match a line from end to end, so two mixed lines fail here, and the count of lines shows
  // that none was lost.
  const std::regex whole_line(R"(\S+ \S+ INFO     tavrio\.worker\d: thread \d line \d+ x{40})");
  const auto lines = lines_of(path);
  EXPECT_EQ(lines.size(), std::size_t{threads * lines_per_thread});
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, whole_line)) << line;
}

TEST_F(LogFile, FlushAndCloseLeavesTheLogUnconfigured) {
  configure();
  EXPECT_TRUE(is_configured());
  // TearDown closes once more, so closing a log that is not configured has to do no harm.
  flush_and_close();
  EXPECT_FALSE(is_configured());
}

TEST_F(LogFile, RotationKeepsFiveOlderFilesEachBelowTheLimit) {
  // One line here takes 54 bytes: 24 for the time, 9 for the level, 13 for the logger, 7 for the
  // message and the line feed. Three make 162 and a fourth would make 216, so each file holds
  // three lines and the six files keep the last 18 of 60.
  constexpr std::size_t max_bytes = 200;
  constexpr int written = 60;
  const fs::path path = configure(max_bytes);
  const auto logger = get("tavrio.test");
  for (int n = 0; n < written; ++n) logger->info("line {:02}", n);

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder_)) files.push_back(entry.path().filename());
  // A directory is listed in no particular order.
  std::sort(files.begin(), files.end());
  const std::vector<fs::path> expected = {"tavrio.log",   "tavrio.log.1", "tavrio.log.2",
                                          "tavrio.log.3", "tavrio.log.4", "tavrio.log.5"};
  EXPECT_EQ(files, expected);

  // Oldest file first, the lines run on without a gap up to the last one written.
  std::vector<int> numbers;
  // The highest suffix is the oldest file, so going backwards reads the lines in the order they
  // were written.
  for (auto older = expected.rbegin(); older != expected.rend(); ++older) {
    EXPECT_LT(fs::file_size(folder_ / *older), max_bytes) << *older;
    // {:02} keeps each number two characters wide, so the end of the line is the whole number.
    for (const auto& line : lines_of(folder_ / *older)) numbers.push_back(std::stoi(line.substr(line.size() - 2)));
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), written - 1);
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  EXPECT_EQ(path, folder_ / "tavrio.log");
}

TEST_F(LogFile, ExistingFileCountsTowardsTheLimit) {
  fs::create_directories(folder_);
  const std::string earlier(150, 'x');
  // The temporary stream closes at the end of this statement, so the 150 bytes are on disk before
  // the log opens the file.
  std::ofstream(folder_ / "tavrio.log", std::ios::binary) << earlier;

  // The new line takes 69 bytes. It would fit into 200 by itself, but 150 + 69 is 219, so the old
  // content moves to tavrio.log.1 first.
  const fs::path path = configure(200);
  get("tavrio.test")->info("first line of this run");

  EXPECT_EQ(read_file(folder_ / "tavrio.log.1"), earlier);
  const auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("first line of this run"), std::string::npos);
}

TEST_F(LogFile, FolderThatCannotBeMadeReachesTheCaller) {
  fs::create_directories(folder_);
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // the user's rights.
  std::ofstream(folder_ / "taken") << "a file, not a folder";
  EXPECT_THROW(configure_logging(folder_ / "taken" / "logs", MAX_BYTES, BACKUP_COUNT, true), fs::filesystem_error);
}

// ---------------------------------------------------------------------------------------------------------------
// Exceptions

template <typename Throw>
std::exception_ptr caught(Throw raise) {
  // The returned pointer keeps the exception alive after the handler ends. A callable that throws
  // nothing gives null.
  try {
    raise();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(DescribeException, NamesEveryNestedExceptionOnItsOwnLine) {
  const auto error = caught([] {
    try {
      try {
        throw std::invalid_argument("not a number: x");
      } catch (...) {
        std::throw_with_nested(ValueError("The quantity is not valid."));
      }
    } catch (...) {
      std::throw_with_nested(std::runtime_error("import failed"));
    }
  });
  // The outermost exception comes first and the original cause last, with no line feed at the end.
  EXPECT_EQ(describe_exception(error).text(),
            "std::runtime_error: import failed\n"
            "tavrio::ValueError: The quantity is not valid.\n"
            "std::invalid_argument: not a number: x");
}

TEST(DescribeException, NamesExceptionsOutsideTheStandardHierarchy) {
  EXPECT_EQ(exception_type_name(caught([] { throw 42; })), "int");
  // An int has no message, so its type name stands alone without a colon; a null pointer gives
  // empty text.
  EXPECT_EQ(describe_exception(caught([] { throw 42; })).text(), "int");
  EXPECT_EQ(exception_type_name(caught([] { throw HttpError(404, "missing"); })), "tavrio::HttpError");
  EXPECT_EQ(describe_exception(nullptr).text(), "");
}

TEST(DescribeException, TheKindIsTheClassNameAlone) {
  EXPECT_EQ(exception_kind(caught([] { throw ValueError("unsupported notification type: x"); })), "ValueError");
  EXPECT_EQ(exception_kind(caught([] { throw std::out_of_range("no such key"); })), "out_of_range");
  // The wrapper type made by throw_with_nested must not show; the kind is still that of the class
  // handed to it.
  EXPECT_EQ(exception_kind(caught([] { std::throw_with_nested(HttpError(404, "missing")); })), "HttpError");
  EXPECT_EQ(exception_kind(caught([] { throw 42; })), "int");
}

}  // namespace
}  // namespace tavrio::log
