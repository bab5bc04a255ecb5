// The Windows title bar is the maker's component: elsewhere the window keeps its standard title bar quietly.
#include "app/config.hpp"
#include "main/title_bar.hpp"

#include <gtest/gtest.h>

#include "app/base/log.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::desktop {
namespace {

TEST(DesktopTitleBar, OffWindowsInstallingDoesNothingAndLogsNothing) {
  const testing::TempHome home;
  const auto log_file = log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, true);
  _WindowsTitleBarInstaller installer(nullptr);
  installer.install();
  EXPECT_FALSE(installer.installed());
  log::flush_and_close();
  EXPECT_EQ(testing::read_file(log_file), "");
}

}  // namespace
}  // namespace tavrio::desktop
