// The sentence and exit status of a start that failed.
#include "main/start_failure.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/config.hpp"

namespace tavrio {
namespace {

// Checks how a stored exception becomes one line for the user and an exit status for the process.
// Each case is run through start_failure_sentence for the text alone, then through
// report_start_failure, which must print that same text and return the status.
struct StartFailureCase {
  const char* name;
  std::exception_ptr error;
  std::string sentence;
  int status;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the structure.
void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

class StartFailure : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(StartFailure, IsOneSentenceOnStandardErrorAndANonZeroStatus) {
  const StartFailureCase& c = GetParam();
  EXPECT_EQ(start_failure_sentence(c.error), c.sentence);
  ::testing::internal::CaptureStderr();
  const int status = report_start_failure(c.error);
  // The whole captured output is compared, so a second line or a missing newline fails as well.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.sentence + "\n");
  EXPECT_EQ(status, c.status);
}

// A settings error gives status 2 and the other failures give 1. For a file system error the
// sentence is built from the path and the system's reason. The thrown 42 has no what() text, so
// its type, int, is named instead.
INSTANTIATE_TEST_SUITE_P(
    Startup, StartFailure,
    ::testing::Values(
        StartFailureCase{"FolderThatCannotBeMade",
                         std::make_exception_ptr(std::filesystem::filesystem_error(
                             "cannot create directories", "/home/amina/.tavrio/logs",
                             std::make_error_code(std::errc::read_only_file_system))),
                         "Tavrio cannot start: /home/amina/.tavrio/logs cannot be used: Read-only file system", 1},
        StartFailureCase{"SettingThatDoesNotParse",
                         std::make_exception_ptr(SettingsError("SESSION_LIFETIME_MINUTES: 'abc' is not a number")),
                         "Tavrio cannot start: SESSION_LIFETIME_MINUTES: 'abc' is not a number", 2},
        StartFailureCase{"AnyOtherFailure",
                         std::make_exception_ptr(std::runtime_error("the home folder cannot be determined")),
                         "Tavrio cannot start: the home folder cannot be determined", 1},
        StartFailureCase{"NotAStandardException", std::make_exception_ptr(42), "Tavrio cannot start: an unexpected int",
                         1}),
    [](const ::testing::TestParamInfo<StartFailureCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace tavrio
