/*
 * Turns the exception that stopped a start into a sentence for the person and an exit status for
 * the caller. The helpers rethrow the stored exception so that catch clauses can sort it by type,
 * which means the pointer must not be null.
 */
#include "main/start_failure.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "app/base/log.hpp"
#include "app/config.hpp"

namespace tavrio {

namespace {

constexpr int kStartFailed = 1;
constexpr int kSettingInvalid = 2;

[[nodiscard]] std::string reason(const std::exception_ptr& error) {
  try {
    // A filesystem_error is also a std::exception, so its handler stands first; after the general
    // one it would never be reached.
    std::rethrow_exception(error);
  } catch (const std::filesystem::filesystem_error& e) {
    if (e.path1().empty()) return e.what();
    return fmt::format("{} cannot be used: {}", e.path1().string(), e.code().message());
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unexpected " + log::exception_type_name(error);
  }
}

[[nodiscard]] bool is_invalid_setting(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SettingsError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string start_failure_sentence(const std::exception_ptr& error) { return "Tavrio cannot start: " + reason(error); }

int report_start_failure(const std::exception_ptr& error) {
  std::fprintf(stderr, "%s\n", start_failure_sentence(error).c_str());
  std::fflush(stderr);
  return is_invalid_setting(error) ? kSettingInvalid : kStartFailed;
}

}  // namespace tavrio
