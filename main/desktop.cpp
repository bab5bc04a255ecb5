// The desktop window: GTK 3 with a WebKitGTK web view, on the main thread. Everything apart from the window
// (the server thread, the signals, the loader, the closing) is in desktop_shell.cpp. This file alone makes the
// window module that run_desktop loads (desktop.hpp).
#include "main/desktop.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/base/log.hpp"
#include "app/base/scope_exit.hpp"
#include "app/config.hpp"
#include "app/updater/state.hpp"
#include "main/bind_address.hpp"
#include "main/desktop_pages.hpp"
#include "main/desktop_shell.hpp"
#include "main/process_end.hpp"
#include "main/start_failure.hpp"
#include "main/title_bar.hpp"

namespace tavrio {

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kMinWidth = 500;
constexpr int kMinHeight = 480;
constexpr const char* kBackground = "#f3f5f8";

[[nodiscard]] std::shared_ptr<log::Logger> desktop_log() { return log::get("tavrio.desktop"); }

// WebKit's web process cannot set up its sandbox for the root account (as CI runs); only then does it run
// without one. Set before any thread starts and before the first web view exists.
void allow_web_process_without_sandbox_when_root() {
  if (::getuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
}

// Hands work to the main thread, whose GTK loop runs it; GTK may be touched only there.
void on_main_thread(std::function<void()> work) {
  using Work = std::function<void()>;
  const auto run = [](gpointer data) -> gboolean {
    try {
      (*static_cast<Work*>(data))();
    } catch (...) {
      desktop_log()->error("A window task failed\n{}", log::describe_exception(std::current_exception()));
    }
    return G_SOURCE_REMOVE;
  };
  const auto release = [](gpointer data) { const std::unique_ptr<Work> owned(static_cast<Work*>(data)); };
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run, std::make_unique<Work>(std::move(work)).release(),
                             release);
}

template <class Handler>
void connect(gpointer instance, const char* signal, Handler* handler, gpointer data) {
  g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr, GConnectFlags{});
}

[[nodiscard]] GdkRGBA background_colour() {
  GdkRGBA colour{};
  gdk_rgba_parse(&colour, kBackground);
  return colour;
}

void paint_window_background(GtkWidget* window) {
  g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
  const std::string rule = std::string("window { background-color: ") + kBackground + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The application's window: the operating system's frame with the web view filling it. Lives on the main
// thread; the loader and the shutdown callback reach it from theirs, and what they ask of it is dropped once
// the window has gone.
class ShellWindow final : public desktop::Workspace, public std::enable_shared_from_this<ShellWindow> {
 public:
  explicit ShellWindow(desktop::DesktopShell& shell)
      : shell_(shell),
        window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
        view_(WEBKIT_WEB_VIEW(webkit_web_view_new())),
        title_bar_(GTK_WINDOW(window_)) {
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, settings().APP_NAME.c_str());
    gtk_window_set_default_size(window, kWidth, kHeight);
    GdkGeometry minimum{};
    minimum.min_width = kMinWidth;
    minimum.min_height = kMinHeight;
    gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_decorated(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    paint_window_background(window_);

    const GdkRGBA background = background_colour();
    webkit_web_view_set_background_color(view_, &background);
    webkit_web_view_load_html(view_, desktop::start_page_html(settings().APP_NAME).c_str(), nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    connect(window_, "map-event", &ShellWindow::on_mapped, this);
    connect(window_, "destroy", &ShellWindow::on_destroyed, this);
  }

  // Only on a failed start is the window still there: it goes without reporting a close.
  ~ShellWindow() override {
    if (window_ == nullptr) return;
    g_signal_handlers_disconnect_matched(window_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    gtk_widget_destroy(window_);
  }
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  void show() { gtk_widget_show_all(window_); }

  void show_failure_page() override {
    with_view([](WebKitWebView* view) { webkit_web_view_load_html(view, desktop::failure_page_html().c_str(), nullptr); });
  }

  void load(const std::string& address) override {
    with_view([address](WebKitWebView* view) { webkit_web_view_load_uri(view, address.c_str()); });
  }

  // Destroys the window from any thread, which ends the window loop.
  void close() {
    on_main_thread([self = shared_from_this()] {
      if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
    });
  }

 private:
  void with_view(std::function<void(WebKitWebView*)> work) {
    on_main_thread([self = shared_from_this(), work = std::move(work)] {
      if (self->view_ != nullptr) work(self->view_);
    });
  }

  static gboolean on_mapped(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
    auto& self = *static_cast<ShellWindow*>(data);
    if (!self.shown_) {
      self.shown_ = true;
      self.shell_.window_shown();
      self.title_bar_.install();
    }
    return FALSE;
  }

  static void on_destroyed(GtkWidget* /*widget*/, gpointer data) {
    auto& self = *static_cast<ShellWindow*>(data);
    self.window_ = nullptr;
    self.view_ = nullptr;
    self.shell_.request_close();
    gtk_main_quit();
  }

  desktop::DesktopShell& shell_;
  GtkWidget* window_;    // owned by GTK as a top-level; null once destroyed
  WebKitWebView* view_;  // owned by the window
  desktop::_WindowsTitleBarInstaller title_bar_;
  bool shown_ = false;
};

int run_desktop_window(const std::exception_ptr& start_failure) {
  set_desktop_mode(true);
  allow_web_process_without_sandbox_when_root();
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    desktop_log()->critical("Tavrio cannot open its window: no display is available.");
    return start_failure ? report_start_failure(start_failure) : 1;
  }
  try {
    const auto shell = desktop::make_desktop_shell(start_failure);
    const auto window = std::make_shared<ShellWindow>(*shell);
    updater::set_shutdown_callback([&shell = *shell, window] {
      shell.request_close();
      window->close();
    });
    const ScopeExit unregister([] { updater::set_shutdown_callback({}); });
    shell->start_loader(window);
    window->show();
    gtk_main();
    shell->finish();
    const std::exception_ptr failure = shell->holder().error();
    const int status = failure ? report_start_failure(failure) : 0;
    end_now_if_passes_still_run(status);
    return status;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    desktop_log()->critical("Tavrio could not start\n{}", log::describe_exception(error));
    return report_start_failure(error);
  }
}

}  // namespace

}  // namespace tavrio

int tavrio_desktop_window_main(const std::exception_ptr& start_failure) {
  return tavrio::run_desktop_window(start_failure);
}
