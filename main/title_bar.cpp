#include "main/title_bar.hpp"

#include <filesystem>
#include <stdexcept>

#include "app/base/log.hpp"
#include "app/base/resources.hpp"

namespace tavrio::desktop {

namespace {

#ifdef _WIN32
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif

[[nodiscard]] std::filesystem::path title_bar_assembly() {
  return resource_dir() / "app" / "native" / "Tavrio.Chrome.dll";
}

// Where the maker's "Tavrio.Native.WindowsTitleBar" would be created for the window's native handle. This build
// carries no .NET bridge to load the assembly, so the title bar is always unavailable here.
[[nodiscard]] std::unique_ptr<WindowsTitleBar> create_windows_title_bar(const std::filesystem::path& assembly,
                                                                        GtkWindow* /*window*/) {
  throw std::runtime_error("this build has no .NET bridge to load " + assembly.string());
}

}  // namespace

void _WindowsTitleBarInstaller::install() {
  if constexpr (!kOnWindows) return;
  const auto logger = log::get("tavrio.desktop");
  try {
    title_bar_ = create_windows_title_bar(title_bar_assembly(), window_);
    logger->info("Windows-owned Tavrio title bar ready");
  } catch (...) {
    logger->error("Title-bar colours unavailable; retaining the standard Windows title bar\n{}",
                  log::describe_exception(std::current_exception()));
  }
}

}  // namespace tavrio::desktop
