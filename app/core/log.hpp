#pragma once
// The log: one rotating UTF-8 file in the data folder plus the console, every line scrubbed by `redact`.
// Loggers are named "tavrio." plus the area ("tavrio.main", "tavrio.errors", ...).

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace tavrio::log {

inline constexpr std::size_t MAX_BYTES = 10485760;
inline constexpr std::size_t BACKUP_COUNT = 5;

// The logger of one area. Loggers made before configure_logging log to the console only, and pick up
// the file once it is configured.
[[nodiscard]] std::shared_ptr<spdlog::logger> get(const std::string& name);

// Installs the rotating file "tavrio.log" in the folder (settings().logs_dir() by default, created when missing)
// beside the console, sets every logger to log_level(), and returns the log file's path. Once per process: later
// calls return the path and change nothing, unless force is given, which first closes what was installed.
// A folder or file that cannot be made throws std::filesystem::filesystem_error.
std::filesystem::path configure_logging(const std::optional<std::filesystem::path>& folder = std::nullopt,
                                        std::size_t max_bytes = MAX_BYTES, std::size_t backup_count = BACKUP_COUNT,
                                        bool force = false);
// Whether configure_logging has installed the file (and flush_and_close has not closed it since).
[[nodiscard]] bool is_configured();
// The level named by TAVRIO_LOG_LEVEL (trimmed, any case), INFO otherwise.
[[nodiscard]] spdlog::level::level_enum log_level();
// The configured file, or where the default configuration puts it.
[[nodiscard]] std::filesystem::path log_file_path();
// Flushes the outputs and closes the file (before the process ends at once); the console stays.
void flush_and_close();

// The scrubbing applied to every line, in this order: the value of a secret pair ("password=x" becomes
// "password=[REDACTED]"), runs of 13 to 19 digits (all but the last four become "*"), and Ugandan mobile numbers
// when a text holds three or more (each becomes "[PHONE REDACTED]").
[[nodiscard]] std::string redact(std::string_view text);

// The closest thing C++ has to a trace: the exception's type name and message, and those of every
// exception nested inside it, one per line.
[[nodiscard]] std::string describe_exception(const std::exception_ptr& error);
// The demangled type name of an exception.
[[nodiscard]] std::string exception_type_name(const std::exception_ptr& error);

}  // namespace tavrio::log
