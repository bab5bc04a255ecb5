#pragma once
// The Windows title bar in the application's colours. It is the maker's own component ("Tavrio.Chrome.dll" in
// the resource folder's "app/native", reached through the .NET bridge) and exists only on Windows; everywhere
// else, and whenever it cannot be had, the window keeps the standard title bar of its platform.

#include <memory>

using GtkWindow = struct _GtkWindow;  // as <gtk/gtk.h> declares it; this header needs no GTK

namespace tavrio::desktop {

// The maker's title-bar object for one window, kept for as long as the window lives.
class WindowsTitleBar {
 public:
  virtual ~WindowsTitleBar() = default;
};

class _WindowsTitleBarInstaller {
 public:
  explicit _WindowsTitleBarInstaller(GtkWindow* window) : window_(window) {}

  // Run once the window is shown, on the window's interface thread. On Windows it creates the title bar for the
  // window and logs that it is ready, or logs why it could not; elsewhere it does nothing and logs nothing.
  void install();
  [[nodiscard]] bool installed() const { return title_bar_ != nullptr; }

 private:
  GtkWindow* window_;
  std::unique_ptr<WindowsTitleBar> title_bar_;
};

}  // namespace tavrio::desktop
