#pragma once
// Desktop mode: the application in a native window of its own, served by an in-process server on loopback
// (or on the shop network when sharing is on), until the window closes or the application is asked to end.
//
// The window (GTK and WebKitGTK) is a module of its own beside the executable, loaded only by run_desktop:
// server mode never loads the web view, whose libraries start threads as they load. The module takes
// everything else from the executable.

#include <exception>

namespace tavrio {

// Loads the window module and runs desktop mode. A start that has already failed (the log could not be set
// up) is shown on the window's failure page. Returns the process's exit status, non-zero after a failed start;
// may end the process itself when the server does not stop in time.
int run_desktop(const std::exception_ptr& start_failure);

namespace desktop {

// The window module's entry point, found by this name: run_desktop's work once the module is loaded.
using WindowModuleMain = int(const std::exception_ptr& start_failure);
inline constexpr const char* WINDOW_MODULE_MAIN = "tavrio_desktop_window_main";

}  // namespace desktop

}  // namespace tavrio

extern "C" tavrio::desktop::WindowModuleMain tavrio_desktop_window_main;
