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

// Installs the file and console outputs once per process and returns the log file's path. Later calls
// return the path and change nothing, unless force is given, which first closes what was installed.
std::filesystem::path configure_logging(const std::optional<std::filesystem::path>& folder = std::nullopt,
                                        std::size_t max_bytes = MAX_BYTES, std::size_t backup_count = BACKUP_COUNT,
                                        bool force = false);
[[nodiscard]] bool is_configured();
// The level named by TAVRIO_LOG_LEVEL (trimmed, any case), INFO otherwise.
[[nodiscard]] spdlog::level::level_enum log_level();
[[nodiscard]] std::filesystem::path log_file_path();
// Flushes and closes the outputs (before the process ends at once).
void flush_and_close();

// The scrubbing applied to every line: secret pairs, long digit runs, bulk Ugandan mobile numbers.
[[nodiscard]] std::string redact(std::string_view text);

// The closest thing C++ has to a trace: the exception's type name and message, and those of every
// exception nested inside it, one per line.
[[nodiscard]] std::string describe_exception(const std::exception_ptr& error);
// The demangled type name of an exception.
[[nodiscard]] std::string exception_type_name(const std::exception_ptr& error);

}  // namespace tavrio::log
