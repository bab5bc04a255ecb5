#pragma once
// The log: one rotating UTF-8 file in the data folder plus the console, every line scrubbed by `redact`.
// Loggers are named "tavrio." plus the area ("tavrio.main", "tavrio.errors", ...).

#include <algorithm>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace tavrio::log {

inline constexpr std::size_t MAX_BYTES = 10485760;
inline constexpr std::size_t BACKUP_COUNT = 5;

// The text with every control character written as an escape: "\n", "\r" and "\t", "\xHH" for the other
// ASCII ones (and DEL), "\u00HH" for the C1 ones. Everything else, backslashes and invalid UTF-8 included, is
// left as it is.
[[nodiscard]] std::string escape_control_characters(std::string_view text);

// The closest thing C++ has to a trace (see describe_exception): one line per exception, outermost first.
// Logged as a value it keeps its line breaks, while the text of each line is escaped like any other value.
class Trace {
 public:
  Trace() = default;
  explicit Trace(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
  // The lines joined by line breaks, unescaped.
  [[nodiscard]] std::string text() const;

 private:
  std::vector<std::string> lines_;
};

namespace detail {

// A value to be written escaped: whatever its formatter writes has its control characters escaped.
template <typename T>
struct Escaped {
  const T& value;
};

// Numbers, enumerations and pointers other than strings cannot hold a control character; a Trace escapes its
// own lines. Everything else (strings, characters, anything with a formatter of its own) is escaped.
template <typename T>
inline constexpr bool written_as_is =
    std::is_same_v<T, Trace> || std::is_enum_v<T> || std::is_same_v<T, std::nullptr_t> ||
    (std::is_arithmetic_v<T> && !std::is_same_v<T, char>) ||
    (std::is_pointer_v<T> && !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>);

template <typename T>
decltype(auto) escaped(const T& value) {
  if constexpr (written_as_is<T>) {
    return (value);
  } else {
    return Escaped<T>{value};
  }
}

}  // namespace detail

// The logger of one area. It formats a message as fmt does, with every value escaped, so that nothing a value
// holds (a request path, a name someone typed) can break the line or begin a line of its own; the line breaks
// of the message's own text, and those of a Trace, stay.
class Logger {
 public:
  explicit Logger(std::shared_ptr<spdlog::logger> output) : output_(std::move(output)) {}

  template <typename... Args>
  void log(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args) {
    if (!output_->should_log(level)) return;
    write(level, fmt::string_view(format), fmt::make_format_args(detail::escaped(args)...));
  }
  template <typename... Args>
  void trace(fmt::format_string<Args...> format, Args&&... args) {
    log(spdlog::level::trace, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) {
    log(spdlog::level::debug, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) {
    log(spdlog::level::info, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warn(fmt::format_string<Args...> format, Args&&... args) {
    log(spdlog::level::warn, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) {
    log(spdlog::level::err, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void critical(fmt::format_string<Args...> format, Args&&... args) {
    log(spdlog::level::critical, format, std::forward<Args>(args)...);
  }
  void flush() { output_->flush(); }

 private:
  void write(spdlog::level::level_enum level, fmt::string_view format, fmt::format_args args);

  std::shared_ptr<spdlog::logger> output_;
};

// The logger of the area named, made on first use. Loggers made before configure_logging log to the console
// only, and pick up the file once it is configured.
[[nodiscard]] std::shared_ptr<Logger> get(const std::string& name);

// Installs the rotating file "tavrio.log" in the folder (the data folder's "logs", created when missing) beside
// the console, sets every logger to log_level(), and returns the log file's path. Once per process: later
// calls return the path and change nothing, unless force is given, which first closes what was installed.
// A folder or file that cannot be made throws std::filesystem::filesystem_error.
std::filesystem::path configure_logging(const std::filesystem::path& folder, std::size_t max_bytes = MAX_BYTES, std::size_t backup_count = BACKUP_COUNT,
                                        bool force = false);
// Whether configure_logging has installed the file (and flush_and_close has not closed it since).
[[nodiscard]] bool is_configured();
// The level named by TAVRIO_LOG_LEVEL (trimmed, any case), INFO otherwise.
[[nodiscard]] spdlog::level::level_enum log_level();
// The file the log writes to; nothing before configure_logging.
[[nodiscard]] std::optional<std::filesystem::path> log_file_path();
// Flushes the outputs and closes the file (before the process ends at once); the console stays.
void flush_and_close();

// The scrubbing applied to every line, in this order: the value of a secret pair ("password=x" becomes
// "password=[REDACTED]"), runs of 13 to 19 digits (all but the last four become "*"), and Ugandan mobile numbers
// when a text holds three or more (each becomes "[PHONE REDACTED]").
[[nodiscard]] std::string redact(std::string_view text);

// The exception's type name and message, and those of every exception nested inside it, one line each.
[[nodiscard]] Trace describe_exception(const std::exception_ptr& error);
// The demangled type name of an exception.
[[nodiscard]] std::string exception_type_name(const std::exception_ptr& error);
// Its class name without namespaces or template arguments: "ValueError" for a tavrio::ValueError.
[[nodiscard]] std::string exception_kind(const std::exception_ptr& error);

}  // namespace tavrio::log

template <typename T>
struct fmt::formatter<tavrio::log::detail::Escaped<T>> {
  // Mutable: some formatters format only when not const.
  mutable fmt::formatter<T> written;

  constexpr auto parse(fmt::format_parse_context& context) { return written.parse(context); }

  auto format(const tavrio::log::detail::Escaped<T>& escaped, fmt::format_context& context) const {
    fmt::memory_buffer text;
    fmt::format_context into_text(fmt::appender(text), context.args(), context.locale());
    written.format(escaped.value, into_text);
    const std::string shown = tavrio::log::escape_control_characters(std::string_view(text.data(), text.size()));
    return std::copy(shown.begin(), shown.end(), context.out());
  }
};

template <>
struct fmt::formatter<tavrio::log::Trace> {
  constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }
  auto format(const tavrio::log::Trace& trace, fmt::format_context& context) const -> fmt::format_context::iterator;
};
