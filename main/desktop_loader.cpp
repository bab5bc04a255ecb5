// Loading the desktop window module (see desktop.hpp).
#include <dlfcn.h>

#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>
#include <type_traits>

#include "main/desktop.hpp"
#include "main/start_failure.hpp"

namespace tavrio {

namespace {

// The entry point is looked up by name at run time, where nothing checks its type; this ties the
// declared function to the type load_window_module casts to.
static_assert(std::is_same_v<decltype(tavrio_desktop_window_main), desktop::WindowModuleMain>);

[[nodiscard]] std::filesystem::path window_module_path() {
  // The link names the executable's real path, so neither the working directory nor a start
  // through a symlink changes where the module is looked for.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / TAVRIO_DESKTOP_WINDOW_MODULE;
}

[[nodiscard]] std::runtime_error load_error(const std::filesystem::path& module) {
  // Reading dlerror also clears it, so it is read once, before any other dl call, and may be null.
  const char* const detail = ::dlerror();
  return std::runtime_error(
      fmt::format("the desktop window cannot be loaded from {}: {}", module.string(), detail ? detail : "no detail"));
}

// Loaded once and never unloaded: GTK and WebKitGTK cannot be unloaded from a process.
[[nodiscard]] desktop::WindowModuleMain& load_window_module() {
  const std::filesystem::path module = window_module_path();
  // RTLD_NOW resolves the module's functions here, so a missing one fails the load instead of a
  // later call.
  void* const handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) throw load_error(module);
  void* const entry = ::dlsym(handle, desktop::WINDOW_MODULE_MAIN);
  if (entry == nullptr) throw load_error(module);
  return *reinterpret_cast<desktop::WindowModuleMain*>(entry);
}

}  // namespace

int run_desktop(const std::exception_ptr& start_failure) {
  desktop::WindowModuleMain* window_main = nullptr;
  try {
    window_main = &load_window_module();
  } catch (...) {
    return report_start_failure(std::current_exception());
  }
  return window_main(start_failure);
}

}  // namespace tavrio
