// Network sharing: the saved choice, the bind host, the proxy switch and this machine's addresses.
#include "app/core/maintenance/sharing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <regex>
#include <set>
#include <string>

#include "app/base/files.hpp"
#include "app/base/log.hpp"
#include "app/config.hpp"
#include "tests/base/file_writes.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {

// Has to share a namespace with SharingConfig for GoogleTest to find it when a comparison fails.
void PrintTo(const SharingConfig& config, std::ostream* out) {
  *out << "{enabled " << config.enabled << ", port " << config.port << ", trust_proxy " << config.trust_proxy << "}";
}

namespace {

// Names a parameterised test after its case.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

class SharingFile : public ::testing::Test {
 protected:
  // The log is started afresh in this test's folder, where log_text looks for the warnings.
  void SetUp() override { log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, true); }

  [[nodiscard]] static std::filesystem::path file() { return settings().data_dir() / "sharing.json"; }
  [[nodiscard]] std::string log_text() const { return testing::read_file(home_.data_dir() / "logs" / "tavrio.log"); }

  // A new data folder for each test, so every test begins without a sharing.json.
  testing::TempHome home_;
};

TEST_F(SharingFile, WithoutAFileTheServerStaysOnLoopbackAndListsNoAddress) {
  const auto config = sharing::load();
  EXPECT_EQ(config, (SharingConfig{.enabled = false, .port = 8770, .trust_proxy = false}));
  EXPECT_EQ(sharing::bind_host(config), "127.0.0.1");
  EXPECT_TRUE(sharing::reachable_urls(config).empty());
  // This call takes no config: it goes by the saved file, and a missing one means that proxy
  // headers are not believed.
  EXPECT_FALSE(sharing::trusts_proxy_headers());
}

TEST_F(SharingFile, SwitchedOnTheServerListensOnEveryInterface) {
  EXPECT_EQ(sharing::bind_host({.enabled = true}), "0.0.0.0");
}

TEST_F(SharingFile, SaveWritesTheThreeKeysInOrderAndLoadReadsThemBack) {
  sharing::save({});
  EXPECT_EQ(testing::read_file(file()), R"({"enabled": false, "port": 8770, "trust_proxy": false})");

  // Every field differs from its default, so a load that lost one of them could not pass by
  // falling back.
  const SharingConfig shared{.enabled = true, .port = 9000, .trust_proxy = true};
  sharing::save(shared);
  EXPECT_EQ(testing::read_file(file()), R"({"enabled": true, "port": 9000, "trust_proxy": true})");
  EXPECT_EQ(sharing::load(), shared);
}

TEST_F(SharingFile, TheProxySwitchAnswersASaveMadeAMomentEarlier) {
  sharing::save({.trust_proxy = true});
  EXPECT_TRUE(sharing::trusts_proxy_headers());
  // The two saves can fall within one tick of the file's modification time, and the second must
  // still be seen.
  sharing::save({.trust_proxy = false});
  EXPECT_FALSE(sharing::trusts_proxy_headers());
}

TEST_F(SharingFile, AChangeWrittenByAnotherProgramWithinTheSameSecondIsSeenAtTheNextCall) {
  sharing::save({.enabled = true, .port = 9000, .trust_proxy = false});
  // Asked before the change, so that an answer kept from this call would show up as a stale one
  // below.
  EXPECT_FALSE(sharing::trusts_proxy_headers());
  // Two values swap places, so the text keeps its length as well as its modification time. Only
  // its content tells the two files apart.
  testing::overwrite_keeping_modification_time(file(), R"({"enabled": false, "port": 9000, "trust_proxy": true})");
  EXPECT_TRUE(sharing::trusts_proxy_headers());
  EXPECT_EQ(sharing::load(), (SharingConfig{.enabled = false, .port = 9000, .trust_proxy = true}));
}

TEST_F(SharingFile, ASaveThatCannotWriteThrows) {
  // No sharing.json has been saved in this test, so the folder can take its name without anything
  // being removed first.
  std::filesystem::create_directories(file() / "in-the-way");  // a folder cannot be replaced by a file
  EXPECT_THROW(sharing::save({}), std::filesystem::filesystem_error);
}

// ---------------------------------------------------------------------------------------------------------------
// Reading whatever the file holds

struct LoadCase {
  const char* name;
  const char* text;
  SharingConfig expected;
  // Expected only when the text cannot be parsed. A list or a port out of range is replaced by
  // defaults silently.
  bool warns;
};

class SharingLoad : public SharingFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SharingLoad, ReadsTheFileLeniently) {
  const auto& c = GetParam();
  // Written directly and not through sharing::save, which could not produce most of these texts.
  write_file_atomically(file(), c.text);
  EXPECT_EQ(sharing::load(), c.expected);
  const auto warning = "WARNING  tavrio.core: " + log::redact("Could not read " + file().string() + " (");
  const auto log = log_text();
  // Checked in both directions: a case that should not warn fails if the line is in the log.
  EXPECT_EQ(log.find(warning) != std::string::npos, c.warns) << log;
  EXPECT_EQ(log.find("); network sharing stays off.") != std::string::npos, c.warns) << log;
}

// The defaults, which keep the server on loopback. A file that cannot be understood must end here
// and never in sharing by accident.
constexpr SharingConfig OFF{};

// A switch is on for any text that is not empty, so even "no" and "0" turn it on, while the number
// 0, [] and "" do not. Ports run from 1024 to 65535 with both ends allowed; 80 and 70000 give
// 8770. The text "9000" is read as a number and 9000.7 is cut to 9000. The huge port is the
// largest unsigned 64-bit value: it does not fit a signed integer and must fall back rather than
// wrap round.
INSTANTIATE_TEST_SUITE_P(
    Sharing, SharingLoad,
    ::testing::Values(
        LoadCase{"AllThree", R"({"enabled": true, "port": 8080, "trust_proxy": true})", {true, 8080, true}, false},
        LoadCase{"SwitchesAsNonEmptyTexts", R"({"enabled": "no", "trust_proxy": "0"})", {true, 8770, true}, false},
        LoadCase{"SwitchesAsNumbers", R"({"enabled": 1, "trust_proxy": 0})", {true, 8770, false}, false},
        LoadCase{"SwitchesEmpty", R"({"enabled": [], "trust_proxy": ""})", OFF, false},
        LoadCase{"PortBelowTheRange", R"({"port": 80})", OFF, false},
        LoadCase{"PortAboveTheRange", R"({"port": 70000})", OFF, false},
        LoadCase{"PortWord", R"({"port": "word"})", OFF, false},
        LoadCase{"PortText", R"({"port": "9000"})", {false, 9000, false}, false},
        LoadCase{"PortFractionDropped", R"({"port": 9000.7})", {false, 9000, false}, false},
        LoadCase{"LowestPort", R"({"port": 1024})", {false, 1024, false}, false},
        LoadCase{"HighestPort", R"({"port": 65535})", {false, 65535, false}, false},
        LoadCase{"PortNull", R"({"port": null})", OFF, false},
        LoadCase{"HugePort", R"({"port": 18446744073709551615})", OFF, false},
        LoadCase{"JsonList", R"([true, 9000, true])", OFF, false},
        LoadCase{"InvalidJson", "enabled: yes", OFF, true},
        LoadCase{"HalfWrittenFile", R"({"enabled": true, "po)", OFF, true}),
    case_name<LoadCase>);

// ---------------------------------------------------------------------------------------------------------------
// This machine's addresses (the network cards are whatever the machine has: only the invariants are checked)

TEST(SharingAddresses, AreDistinctIpv4AddressesWithoutLoopback) {
  // regex_match must cover the whole text, so an IPv6 address or an address with a port added
  // would fail. A machine without a network gives an empty list, which passes.
  const std::regex ipv4(R"(\d{1,3}(\.\d{1,3}){3})");
  const auto addresses = sharing::lan_addresses();
  for (const auto& address : addresses) {
    EXPECT_TRUE(std::regex_match(address, ipv4)) << address;
    EXPECT_FALSE(address.starts_with("127.")) << address;
  }
  // A set drops repeats, so the sizes agree only when no address is listed twice, as could happen
  // with several network cards.
  EXPECT_EQ(std::set<std::string>(addresses.begin(), addresses.end()).size(), addresses.size());
}

TEST(SharingAddresses, ReachableUrlsAreTheAddressesWithThePortOnlyWhenSharing) {
  EXPECT_TRUE(sharing::reachable_urls({.enabled = false, .port = 9000}).empty());
  std::vector<std::string> expected;
  // The order counts as well, since vectors are compared element by element. The addresses are
  // looked up again inside reachable_urls, so they must not change between the two calls.
  for (const auto& address : sharing::lan_addresses()) expected.push_back("http://" + address + ":9000");
  EXPECT_EQ(sharing::reachable_urls({.enabled = true, .port = 9000}), expected);
}

}  // namespace
}  // namespace tavrio
