// The ESC/POS printer against a fake network printer on 127.0.0.1 and a fake USB backend: the bytes of a job, the
// sentences of every failure, the time bounds, the shop-network rule for printer hosts, one USB job at a time, and
// which printer a till gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/config.hpp"
#include "app/integrations/printing/escpos_printer.hpp"
#include "app/integrations/printing/factory.hpp"
#include "app/integrations/printing/network.hpp"
#include "tests/integrations/printing/fake_printer.hpp"

namespace tavrio::printing {
namespace {

using namespace std::chrono_literals;
using testing::FakeNetworkPrinter;
using testing::PrinterBehaviour;

using namespace std::string_view_literals;

constexpr auto kCut = "\x1dV\x42\x00"sv;

// Installs changed installation settings for one test and puts the earlier ones back.
class ScopedInstallation {
 public:
  // The copy is taken before the change, so guards can nest: an inner one starts from the outer
  // one's settings and gives those back, not the defaults.
  explicit ScopedInstallation(const std::function<void(Settings&)>& change) : saved_(settings()) {
    auto changed = saved_;
    change(changed);
    install_settings(changed);
  }
  ~ScopedInstallation() { install_settings(saved_); }
  // A second copy would put the saved settings back twice, the later time perhaps over a newer
  // guard.
  ScopedInstallation(const ScopedInstallation&) = delete;
  ScopedInstallation& operator=(const ScopedInstallation&) = delete;

 private:
  Settings saved_;
};

// Reduces a print to one string: the PrinterError's own text, "printed" when nothing was thrown,
// or a marked text for another exception.
std::string failure_of(const std::function<void()>& print) {
  try {
    print();
  } catch (const PrinterError& error) {
    return error.what();
  } catch (const std::exception& other) {
    // The prefix makes an exception of the wrong type fail the comparison even when its text is
    // the expected one.
    return std::string("not a PrinterError: ") + other.what();
  }
  return "printed";
}

EscposPrinter network_printer(int port, PrinterTimeouts timeouts = {}) {
  return EscposPrinter({.connection = "network", .host = "127.0.0.1", .port = port}, timeouts);
}

// Builds the bytes one copy must consist of: the reset, each line ended by a newline, then the
// cut. The cut ends in a zero byte, which kCut keeps because it is a string_view literal; read as
// a plain C string it would be one byte short.
std::string job_of(const std::vector<std::string>& lines) {
  std::string job = "\x1b@";
  for (const auto& line : lines) job += line + "\n";
  return job + std::string(kCut);
}

TEST(EscposPrinter, EachCopyIsAJobOfItsOwnWithResetLinesAndOneCut) {
  FakeNetworkPrinter fake;
  auto printer = network_printer(fake.port());
  printer.print_receipt({.lines = {"Kato Hardware", "TOTAL 1,000"}, .copies = 3});
  const auto jobs = fake.wait_for_jobs(3);
  ASSERT_EQ(jobs.size(), 3U);
  for (const auto& job : jobs) EXPECT_EQ(job, job_of({"Kato Hardware", "TOTAL 1,000"}));
}

TEST(EscposPrinter, CopiesStayWithinOneAndTen) {
  const struct {
    int asked;
    // Requests below one are raised to one and 50 is lowered to the maximum. Each case has a fake
    // of its own, so no job of an earlier case is counted.
    std::size_t printed;
  } cases[] = {{0, 1}, {-2, 1}, {1, 1}, {50, MAX_RECEIPT_COPIES}};
  for (const auto& c : cases) {
    FakeNetworkPrinter fake;
    auto printer = network_printer(fake.port());
    printer.print_receipt({.lines = {"x"}, .copies = c.asked});
    EXPECT_EQ(fake.wait_for_jobs(c.printed).size(), c.printed) << c.asked;
  }
}

TEST(EscposPrinter, TextGoesOutInPc437WithNoCommandBytesButOurs) {
  FakeNetworkPrinter fake;
  auto printer = network_printer(fake.port());
  // The title holds two characters that PC437 has (0x82 and 0x9E there), and the body holds ESC,
  // GS, two other control bytes and the two-byte control character U+009B. The tick has no place
  // in PC437.
  printer.print_report("Caf\xC3\xA9 \xE2\x82\xA7", {"Soap\x1bp\x01\x19 \x1dV\x42 end\xC2\x9B", "tick \xE2\x9C\x93"});
  const auto jobs = fake.wait_for_jobs(1);
  ASSERT_EQ(jobs.size(), 1U);
  const auto& job = jobs[0];
  EXPECT_EQ(std::ranges::count(job, '\x1b'), 1) << "only the reset";
  EXPECT_EQ(std::ranges::count(job, '\x1d'), 1) << "only the cut";
  EXPECT_TRUE(job.starts_with("\x1b@"));
  EXPECT_TRUE(job.ends_with(kCut));
  EXPECT_NE(job.find("Caf\x82 \x9E\n"), std::string::npos);
  // Each control character becomes one space: 0x01, 0x19, the typed space and GS give the four
  // between "p" and "VB", and U+009B gives a single one although it is two bytes in UTF-8.
  EXPECT_NE(job.find("Soap p    VB end \n"), std::string::npos);
  EXPECT_NE(job.find("tick ?\n"), std::string::npos);
}

TEST(EscposPrinter, FailuresSayWhy) {
  // The port was bound and released again, so a connect is refused at once instead of running into
  // a timeout.
  const auto refused_port = testing::closed_port();
  EXPECT_EQ(failure_of([&] { network_printer(refused_port).print_report("T", {}); }),
            "Could not open the printer: 127.0.0.1:" + std::to_string(refused_port) + ": Connection refused");
  EXPECT_EQ(failure_of([] { EscposPrinter({.connection = "network", .host = "8.8.8.8"}).print_report("T", {}); }),
            "Could not open the printer: 8.8.8.8 is not on this shop's network");
  // A name that the resolver reads as an address (134744072 is 8.8.8.8) is judged by the address it gives.
  EXPECT_EQ(failure_of([] { EscposPrinter({.connection = "network", .host = "134744072"}).print_report("T", {}); }),
            "Could not open the printer: 134744072 is not on this shop's network");
  EXPECT_EQ(failure_of([] { EscposPrinter({.connection = "none"}).print_report("T", {}); }),
            "No printer configured (PRINTER_CONNECTION='none')");
  // An empty connection still counts as an override. If it fell back to the installation's
  // default, the dummy printer would take the job and the result would be "printed".
  EXPECT_EQ(failure_of([] { EscposPrinter({.connection = ""}).print_report("T", {}); }),
            "No printer configured (PRINTER_CONNECTION='')");
  EXPECT_FALSE(EscposPrinter({.connection = "none"}).is_available());
  EXPECT_FALSE(network_printer(refused_port).is_available());
}

TEST(EscposPrinter, TheInstallationSettingsDecideWhatIsNotOverridden) {
  {
    // The inner braces end this guard before the default is tried below, so get_printer has to
    // follow the settings in force at each call.
    const ScopedInstallation none([](Settings& s) { s.PRINTER_CONNECTION = "none"; });
    EXPECT_EQ(failure_of([] { get_printer()->print_report("T", {}); }),
              "No printer configured (PRINTER_CONNECTION='none')");
    EXPECT_FALSE(get_printer()->is_available());
  }
  EXPECT_EQ(failure_of([] { get_printer()->print_receipt({.lines = {"x"}}); }), "printed") << "dummy by default";
  EXPECT_TRUE(get_printer()->is_available());
  {
    const ScopedInstallation network([](Settings& s) { s.PRINTER_CONNECTION = "network"; });
    EXPECT_EQ(failure_of([] { get_printer()->print_report("T", {}); }),
              "Network printer selected but no host is configured");
  }
  // Only the vendor id is set: half of the pair is refused just like none of it.
  const ScopedInstallation usb([](Settings& s) {
    s.PRINTER_CONNECTION = "usb";
    s.PRINTER_USB_VENDOR_ID = "04b8";
  });
  EXPECT_EQ(failure_of([] { get_printer()->print_report("T", {}); }),
            "USB printer selected but vendor/product id is not configured");
}

TEST(EscposPrinter, APrinterThatNeverReadsFailsWithinTheWriteBound) {
  FakeNetworkPrinter stalled(PrinterBehaviour::Stalled);
  // The connect bound is generous, so the short write bound is the one that can run out.
  auto printer = network_printer(stalled.port(), {.connect = 3s, .write = 300ms});
  // Each line is 47 characters and a newline, so the body is 250,000 x 48 = 12,000,000 bytes, far
  // more than the fake's small receive buffer takes in. A short job could vanish into the socket
  // buffers and seem printed.
  const std::vector<std::string> body(250'000, std::string(47, 'x'));
  // The sentence comes only from the write deadline: a printer that never reads holds the job until it passes.
  EXPECT_EQ(failure_of([&] { printer.print_report("Long", body); }),
            "Print job failed: the printer did not take the job within 300 ms");
}

TEST(EscposPrinter, APrinterThatNeverAcceptsFailsWithinTheConnectBound) {
  FakeNetworkPrinter unanswering(PrinterBehaviour::Unanswering);
  // Here the bounds are the other way round: 300 ms to connect and a long write bound that is not
  // reached.
  auto printer = network_printer(unanswering.port(), {.connect = 300ms, .write = 5s});
  EXPECT_EQ(failure_of([&] { printer.print_report("T", {}); }),
            "Could not open the printer: 127.0.0.1:" + std::to_string(unanswering.port()) + ": Connection timed out");
}

TEST(PrinterHosts, OnlyTheShopsNetworkIsReached) {
  const struct {
    const char* host;
    bool stored;
  } cases[] = {{"192.168.1.50", true},   {"10.0.0.5", true},      {"172.16.0.1", true},      {"172.31.255.255", true},
               {"127.0.0.1", true},      {"169.254.10.1", true},  {"::1", true},             {"fd12::1", true},
               {"fe80::1", true},        {"printer-1.local", true}, {"134744072", true},     {"8.8.8.8", false},
               {"172.32.0.1", false},    {"192.169.0.1", false},  {"2001:4860::8888", false}, {"::ffff:8.8.8.8", false},
               {"bad host", false},      {"-printer", false},     {"a..b", false},           {"http://10.0.0.5", false}};
  for (const auto& c : cases) EXPECT_EQ(!printer_host_refusal(c.host).has_value(), c.stored) << c.host;
  EXPECT_EQ(printer_host_refusal("8.8.8.8"), "8.8.8.8 is not on this shop's network");
}

// A USB backend that counts the jobs open at once.
class CountingUsb final : public UsbBackend {
 public:
  std::unique_ptr<PrinterConnection> open(std::uint16_t vendor, std::uint16_t product, const PrinterTimeouts&) override {
    opened_ids = {vendor, product};
    return std::make_unique<Job>(*this);
  }
  // Counts the Job objects alive, from constructor to destructor. The counters are atomic because
  // the tills print from several threads.
  std::atomic<int> open_now{0};
  std::atomic<int> most_at_once{0};
  std::atomic<int> jobs{0};
  // Not atomic, unlike the counters, so it relies on the printer opening one job at a time.
  std::pair<int, int> opened_ids{};

 private:
  struct Job final : PrinterConnection {
    explicit Job(CountingUsb& usb) : usb_(usb) {
      // Uses the increment's own result, so two jobs opened at the same moment get different
      // numbers and the overlap shows.
      const auto now = ++usb_.open_now;
      usb_.most_at_once = std::max(usb_.most_at_once.load(), now);
    }
    ~Job() override { --usb_.open_now; }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // Keeps the job open long enough for another till to overlap with it if nothing made it wait.
    void write(std::string_view) override { std::this_thread::sleep_for(30ms); }
    // Counts jobs that were closed properly; one merely destroyed lowers open_now but is missing
    // here.
    void close() override { ++usb_.jobs; }
    CountingUsb& usb_;
  };
};

// Fails at open, as a computer without the library would, so no connection ever exists.
class MissingUsb final : public UsbBackend {
 public:
  std::unique_ptr<PrinterConnection> open(std::uint16_t, std::uint16_t, const PrinterTimeouts&) override {
    throw PrinterError("USB printing needs the libusb-1.0 library, which is not installed: not here");
  }
};

TEST(UsbPrinter, OneJobAtATimeWhoeverPrints) {
  const ScopedInstallation usb([](Settings& s) {
    s.PRINTER_CONNECTION = "usb";
    s.PRINTER_USB_VENDOR_ID = "04b8";
    // Upper case on purpose: the id must be read as the same number as 0e15.
    s.PRINTER_USB_PRODUCT_ID = "0E15";
  });
  CountingUsb backend;
  std::vector<std::thread> tills;
  for (int i = 0; i < 4; ++i) {
    // Every thread builds its own printer, so the one-at-a-time rule must hold across printer
    // objects and not just within one. Four tills with two copies each make the eight jobs
    // expected below.
    tills.emplace_back([&] { EscposPrinter({}, {}, backend).print_receipt({.lines = {"x"}, .copies = 2}); });
  }
  for (auto& till : tills) till.join();
  EXPECT_EQ(backend.jobs, 8);
  EXPECT_EQ(backend.most_at_once, 1);
  EXPECT_EQ(backend.opened_ids, (std::pair<int, int>{0x04b8, 0x0e15}));
}

TEST(UsbPrinter, AMissingLibraryOrABadIdSaysSo) {
  const ScopedInstallation usb([](Settings& s) {
    s.PRINTER_CONNECTION = "usb";
    s.PRINTER_USB_VENDOR_ID = "04b8";
    s.PRINTER_USB_PRODUCT_ID = "0e15";
  });
  MissingUsb missing;
  // The backend's sentence arrives unchanged, without the "Could not open the printer" that the
  // bad id gets below.
  EXPECT_EQ(failure_of([&] { EscposPrinter({}, {}, missing).print_report("T", {}); }),
            "USB printing needs the libusb-1.0 library, which is not installed: not here");
  EXPECT_FALSE(EscposPrinter({}, {}, missing).is_available());
  // Stacked on the guard above, so the connection and the vendor id stay and only the product id
  // turns bad.
  const ScopedInstallation bad_id([](Settings& s) { s.PRINTER_USB_PRODUCT_ID = "zz"; });
  CountingUsb backend;
  EXPECT_EQ(failure_of([&] { EscposPrinter({}, {}, backend).print_report("T", {}); }),
            "Could not open the printer: USB id 'zz' is not a hexadecimal number");
}

TEST(UsbPrinter, TheProcesssLibusbLoaderNamesWhatIsMissing) {
  const ScopedInstallation usb([](Settings& s) {
    s.PRINTER_CONNECTION = "usb";
    s.PRINTER_USB_VENDOR_ID = "04b8";
    s.PRINTER_USB_PRODUCT_ID = "0e15";
  });
  const auto failure = failure_of([] { get_printer()->print_report("T", {}); });
  constexpr std::string_view kMissing = "USB printing needs the libusb-1.0 library, which is not installed: ";
  // The outcome depends on the computer: where the library loads, the print ends in some other way
  // and there is nothing to check.
  if (!failure.starts_with(kMissing)) GTEST_SKIP() << "libusb-1.0 is installed here: " << failure;
  EXPECT_GT(failure.size(), kMissing.size()) << "the loader's own text follows";
}

TEST(PrinterForTill, ANetworkTillPrintsToItsOwnPrinterFallingBackToTheInstallations) {
  FakeNetworkPrinter fake;
  const ScopedInstallation installation([&](Settings& s) {
    s.PRINTER_NETWORK_HOST = "127.0.0.1";
    s.PRINTER_NETWORK_PORT = fake.port();
  });
  // A port of 0 means the till has none: its own host is used with the installation's port.
  const Till port_zero{.print_mode = "network", .printer_host = "127.0.0.1", .printer_port = 0};
  // The reverse case: no host of its own, so the installation's host is used with the till's port.
  // Both tills end up at the same fake.
  const Till no_host{.print_mode = "network", .printer_port = fake.port()};
  get_printer_for_till(port_zero)->print_report("A", {});
  get_printer_for_till(no_host)->print_report("B", {});
  EXPECT_EQ(fake.wait_for_jobs(2).size(), 2U);

  // These compare pointers: a till without a network printer of its own gets the very object
  // get_printer hands out.
  EXPECT_EQ(get_printer_for_till(std::nullopt), get_printer());
  EXPECT_EQ(get_printer_for_till(Till{.print_mode = "install"}), get_printer());
  // An unknown mode counts as the installation's printer, and the host stored with it is ignored.
  EXPECT_EQ(get_printer_for_till(Till{.print_mode = "foo", .printer_host = "127.0.0.1"}), get_printer());
  EXPECT_NE(get_printer_for_till(port_zero), get_printer_for_till(port_zero)) << "never cached";

  // Removes the fallback host as well, so the till has nowhere left to print.
  const ScopedInstallation bare([](Settings& s) { s.PRINTER_NETWORK_HOST.reset(); });
  EXPECT_EQ(failure_of([] { get_printer_for_till(Till{.print_mode = "network"})->print_report("T", {}); }),
            "Network printer selected but no host is configured");
}

}  // namespace
}  // namespace tavrio::printing
