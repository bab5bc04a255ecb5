#include "app/base/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/base/pattern.hpp"
#include "app/base/text.hpp"

namespace tavrio::log {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;

constexpr std::string_view LOG_FILE_NAME = "tavrio.log";
constexpr const char* LEVEL_VARIABLE = "TAVRIO_LOG_LEVEL";
constexpr const char* ROOT_LOGGER_NAME = "tavrio";

// ---------------------------------------------------------------------------------------------------------
// Redaction patterns

using Span = Pattern::Span;

struct RedactionPatterns {
  // The value of a secret pair: a key word standing as a whole word, a separator ("=" or ":" with optional
  // white space, or the JSON form with optional quotes), then the value. \K leaves key and separator out of
  // the match, so only the value is replaced.
  Pattern secret_value{
      R"re((?<!\w)(?:password|passwd|pwd|secret|token|api[_-]?key)(?!\w)(?:\s*[=:]\s*|"?\s*:\s*"?)\K[^\s,;)}"']+)re",
      Pattern::LetterCase::Ignored};
  // 13 to 19 digits, a single space or hyphen allowed between two of them, not touching a word character.
  Pattern digit_run{R"re((?<!\w)[0-9](?:[ -]?[0-9]){12,18}(?!\w))re"};
  // A Ugandan mobile number not followed by a word character.
  Pattern mobile_number{R"re((?:\+256|256|0)7[0-9]{8}(?!\w))re"};
};

const RedactionPatterns& redaction_patterns() {
  static const RedactionPatterns patterns;
  return patterns;
}

template <typename Replacement>
std::string replace_spans(std::string_view text, const std::vector<Span>& spans, Replacement replacement) {
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& [begin, end] : spans) {
    result.append(text.substr(copied, begin - copied));
    result.append(replacement(text.substr(begin, end - begin)));
    copied = end;
  }
  result.append(text.substr(copied));
  return result;
}

std::string redact_secrets(std::string_view text) {
  return replace_spans(text, redaction_patterns().secret_value.find_all(text),
                       [](std::string_view) { return std::string_view("[REDACTED]"); });
}

// "4111 1111 1111 1111" -> "************1111": one star per digit but the last four, separators dropped.
std::string mask_digits(std::string_view run) {
  std::string digits;
  std::copy_if(run.begin(), run.end(), std::back_inserter(digits),
               [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  constexpr std::size_t kept = 4;
  return std::string(digits.size() - kept, '*') + digits.substr(digits.size() - kept);
}

std::string mask_digit_runs(std::string_view text) {
  return replace_spans(text, redaction_patterns().digit_run.find_all(text), mask_digits);
}

// One or two phone numbers in a line are ordinary business detail; three or more look like a list of people.
std::string redact_bulk_phones(std::string_view text) {
  constexpr std::size_t bulk = 3;
  const auto phones = redaction_patterns().mobile_number.find_all(text);
  if (phones.size() < bulk) return std::string(text);
  return replace_spans(text, phones, [](std::string_view) { return std::string_view("[PHONE REDACTED]"); });
}

// ---------------------------------------------------------------------------------------------------------
// Control characters

// What becomes of a line break: an escape like any other control character, or the start of a continuation
// line, indented so that it cannot be taken for an entry of its own.
enum class LineBreaks { escaped, continued };

constexpr std::string_view CONTINUATION_INDENT = "    ";

// The C1 control characters U+0080 to U+009F, as UTF-8: 0xC2 followed by 0x80 to 0x9F.
constexpr unsigned char C1_LEAD = 0xC2;
constexpr unsigned char C1_FIRST = 0x80;
constexpr unsigned char C1_LAST = 0x9F;

bool is_ascii_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool is_c1_control_at(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) == C1_LEAD && at + 1 < text.size() &&
         static_cast<unsigned char>(text[at + 1]) >= C1_FIRST && static_cast<unsigned char>(text[at + 1]) <= C1_LAST;
}

void append_ascii_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += fmt::format("\\x{:02x}", c);
  }
}

std::string without_control_characters(std::string_view text, LineBreaks line_breaks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '\n' && line_breaks == LineBreaks::continued) {
      out += '\n';
      out += CONTINUATION_INDENT;
    } else if (is_ascii_control(c)) {
      append_ascii_escape(out, c);
    } else if (is_c1_control_at(text, at)) {
      out += fmt::format("\\u00{:02x}", static_cast<unsigned char>(text[++at]));
    } else {
      out += text[at];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Levels and the line format

struct LevelName {
  level_enum level;
  std::string_view name;
};

constexpr std::array<LevelName, 5> LEVEL_NAMES{{
    {level_enum::debug, "DEBUG"},
    {level_enum::info, "INFO"},
    {level_enum::warn, "WARNING"},
    {level_enum::err, "ERROR"},
    {level_enum::critical, "CRITICAL"},
}};

std::string_view level_name(level_enum level) {
  const level_enum shown = level == level_enum::trace ? level_enum::debug : level;
  const auto* const found =
      std::find_if(LEVEL_NAMES.begin(), LEVEL_NAMES.end(), [shown](const LevelName& l) { return l.level == shown; });
  return found == LEVEL_NAMES.end() ? "NOTSET" : found->name;
}

std::optional<level_enum> level_named(std::string_view name) {
  const auto* const found =
      std::find_if(LEVEL_NAMES.begin(), LEVEL_NAMES.end(), [name](const LevelName& l) { return l.name == name; });
  if (found == LEVEL_NAMES.end()) return std::nullopt;
  return found->level;
}

// "2026-12-21 21:06:52,123 INFO     tavrio.main: message"
std::string format_line(const spdlog::details::log_msg& record, std::string_view message) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto seconds = std::chrono::system_clock::to_time_t(record.time);
  const auto millis = duration_cast<milliseconds>(record.time.time_since_epoch()).count() % 1000;
  return fmt::format("{:%Y-%m-%d %H:%M:%S},{:03} {:<8} {}: {}\n", fmt::localtime(seconds), millis,
                     level_name(record.level), record.logger_name, message);
}

// ---------------------------------------------------------------------------------------------------------
// Outputs

// An append-mode file that is rotated just before a write that would bring it to max_bytes: the file becomes
// "<name>.1", each older numbered file moves up one, and the one beyond backup_count is discarded.
// A max_bytes of zero never rotates. Not thread-safe on its own: RedactingFilter serialises its use.
class RotatingFile {
 public:
  RotatingFile(fs::path path, std::size_t max_bytes, std::size_t backup_count)
      : path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {
    open();
  }

  [[nodiscard]] const fs::path& path() const noexcept { return path_; }

  void write(std::string_view line) {
    if (must_rotate_before(line.size())) rotate();
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
    size_ += line.size();
  }

  void flush() { out_.flush(); }

 private:
  // A line that alone reaches the limit still goes into a fresh file rather than rotating an empty one.
  [[nodiscard]] bool must_rotate_before(std::size_t line_size) const {
    return max_bytes_ > 0 && size_ > 0 && size_ + line_size >= max_bytes_;
  }

  void open() {
    out_.open(path_, std::ios::binary | std::ios::app);
    if (!out_) {
      throw fs::filesystem_error("cannot open the log file", path_, std::error_code(errno, std::generic_category()));
    }
    std::error_code ignored;
    const auto existing = fs::file_size(path_, ignored);
    size_ = ignored ? 0 : static_cast<std::size_t>(existing);
  }

  void rotate() {
    out_.close();
    shift_older_files();
    open();
  }

  // Renaming failures are left alone: a log that cannot rotate keeps writing to the file it has.
  void shift_older_files() const {
    std::error_code ignored;
    if (backup_count_ == 0) {
      fs::remove(path_, ignored);
      return;
    }
    for (std::size_t number = backup_count_; number > 1; --number) {
      move_over(numbered(number - 1), numbered(number));
    }
    move_over(path_, numbered(1));
  }

  static void move_over(const fs::path& from, const fs::path& to) {
    std::error_code ignored;
    if (!fs::exists(from, ignored)) return;
    fs::remove(to, ignored);
    fs::rename(from, to, ignored);
  }

  [[nodiscard]] fs::path numbered(std::size_t number) const {
    return fs::path(path_.string() + '.' + std::to_string(number));
  }

  fs::path path_;
  std::size_t max_bytes_;
  std::size_t backup_count_;
  std::size_t size_ = 0;
  std::ofstream out_;
};

// The one sink every logger writes to: it formats the record's line once with the scrubbed message and hands
// it to the console (standard error) and, once configured, the rotating file. The base sink's mutex serialises
// writes, rotation and the change of file, so lines from different threads never interleave.
// Whatever reaches it, libraries' messages included, is one entry: a line break left in the message (the one
// before a trace, say) begins an indented continuation line, and any other control character is escaped.
class RedactingFilter final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Replaces the file output; nullptr leaves the console only.
  void set_file(std::unique_ptr<RotatingFile> file) {
    const std::scoped_lock lock(mutex_);
    file_ = std::move(file);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& record) override {
    const std::string_view message(record.payload.data(), record.payload.size());
    const std::string line = format_line(record, without_control_characters(redact(message), LineBreaks::continued));
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (file_) file_->write(line);
  }

  void flush_() override {
    std::fflush(stderr);
    if (file_) file_->flush();
  }

 private:
  std::unique_ptr<RotatingFile> file_;
};

// ---------------------------------------------------------------------------------------------------------
// The process-wide state: our own map of loggers (spdlog's registry is not relied on), the shared sink and
// the configuration.

class LogState {
 public:
  std::shared_ptr<Logger> get(const std::string& name) {
    const std::scoped_lock lock(mutex_);
    return area(name).logger;
  }

  // The root logger's output, which carries the messages of spdlog's default logger.
  std::shared_ptr<spdlog::logger> root_output() {
    const std::scoped_lock lock(mutex_);
    return area(ROOT_LOGGER_NAME).output;
  }

  [[nodiscard]] std::optional<fs::path> file_path() const {
    const std::scoped_lock lock(mutex_);
    return file_path_;
  }

  fs::path install(const fs::path& folder, std::size_t max_bytes, std::size_t backup_count, bool force) {
    const std::scoped_lock lock(mutex_);
    if (file_path_ && !force) return *file_path_;
    fs::create_directories(folder);
    close_file();
    auto file = std::make_unique<RotatingFile>(folder / LOG_FILE_NAME, max_bytes, backup_count);
    set_level(log_level());
    file_path_ = file->path();
    filter_->set_file(std::move(file));
    return *file_path_;
  }

  void flush_and_close() {
    const std::scoped_lock lock(mutex_);
    filter_->flush();
    close_file();
  }

 private:
  void close_file() {
    filter_->set_file(nullptr);
    file_path_.reset();
  }

  struct Area {
    std::shared_ptr<spdlog::logger> output;  // formats nothing: it carries finished messages to the sink
    std::shared_ptr<Logger> logger;
  };

  // The area's loggers, made on first use. The caller holds the lock.
  Area& area(const std::string& name) {
    auto& found = loggers_[name];
    if (!found.output) {
      found.output = std::make_shared<spdlog::logger>(name, filter_);
      found.output->set_level(level_);
      found.logger = std::make_shared<Logger>(found.output);
    }
    return found;
  }

  void set_level(level_enum level) {
    level_ = level;
    for (const auto& entry : loggers_) entry.second.output->set_level(level);
  }

  mutable std::mutex mutex_;
  const std::shared_ptr<RedactingFilter> filter_ = std::make_shared<RedactingFilter>();
  std::map<std::string, Area> loggers_;
  level_enum level_ = level_enum::info;
  std::optional<fs::path> file_path_;  // set while configured
};

LogState& log_state() {
  static LogState state;
  return state;
}

// ---------------------------------------------------------------------------------------------------------
// Exceptions

std::string demangle(const char* mangled) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                             &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(mangled);
}

// std::throw_with_nested throws a library wrapper deriving from the thrown type; the log names the type itself.
std::string without_nesting_wrapper(std::string name) {
  constexpr std::string_view wrapper = "std::_Nested_exception<";
  if (!name.starts_with(wrapper) || !name.ends_with('>')) return name;
  return name.substr(wrapper.size(), name.size() - wrapper.size() - 1);
}

std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

std::exception_ptr nested_in(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::nested_exception& nested) {
    return nested.nested_ptr();
  } catch (...) {
    return nullptr;
  }
}

std::string describe_one(const std::exception_ptr& error) {
  std::string text = exception_type_name(error);
  const std::string message = message_of(error);
  if (!message.empty()) text += ": " + message;
  return text;
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
  return without_control_characters(text, LineBreaks::escaped);
}

std::string Trace::text() const { return fmt::format("{}", fmt::join(lines_, "\n")); }

void Logger::write(level_enum level, fmt::string_view format, fmt::format_args args) {
  std::string message;
  try {
    message = fmt::vformat(format, args);
  } catch (const std::exception& error) {
    // The message as written, without its values, and why they could not be put in.
    output_->log(level, std::string_view(format.data(), format.size()));
    output_->log(level_enum::err, fmt::format("The log message above could not be formatted: {}", error.what()));
    return;
  }
  output_->log(level, message);
}

std::shared_ptr<Logger> get(const std::string& name) { return log_state().get(name); }

fs::path configure_logging(const fs::path& folder, std::size_t max_bytes, std::size_t backup_count,
                           bool force) {
  if (!force) {
    if (auto path = log_state().file_path()) return *path;
  }
  const fs::path path = log_state().install(folder, max_bytes, backup_count, force);
  // Whatever logs through spdlog's default logger (libraries included) goes through the same scrubbing.
  spdlog::set_default_logger(log_state().root_output());
  return path;
}

bool is_configured() { return log_state().file_path().has_value(); }

level_enum log_level() {
  const char* const value = std::getenv(LEVEL_VARIABLE);
  if (value == nullptr) return level_enum::info;
  return level_named(ascii_upper(trim(value))).value_or(level_enum::info);
}

std::optional<fs::path> log_file_path() { return log_state().file_path(); }

void flush_and_close() { log_state().flush_and_close(); }

std::string redact(std::string_view text) { return redact_bulk_phones(mask_digit_runs(redact_secrets(text))); }

Trace describe_exception(const std::exception_ptr& error) {
  std::vector<std::string> lines;
  for (std::exception_ptr current = error; current; current = nested_in(current)) lines.push_back(describe_one(current));
  return Trace(std::move(lines));
}

std::string exception_type_name(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (...) {
    const std::type_info* const type = abi::__cxa_current_exception_type();
    return type == nullptr ? std::string() : without_nesting_wrapper(demangle(type->name()));
  }
}

std::string exception_kind(const std::exception_ptr& error) {
  std::string name = exception_type_name(error);
  name.erase(std::min(name.find('<'), name.size()));
  const auto last_scope = name.rfind("::");
  return last_scope == std::string::npos ? name : name.substr(last_scope + 2);
}

}  // namespace tavrio::log

auto fmt::formatter<tavrio::log::Trace>::format(const tavrio::log::Trace& trace, fmt::format_context& context) const
    -> fmt::format_context::iterator {
  auto out = context.out();
  bool first = true;
  for (const auto& line : trace.lines()) {
    if (!first) *out++ = '\n';
    first = false;
    out = fmt::format_to(out, "{}", tavrio::log::escape_control_characters(line));
  }
  return out;
}
