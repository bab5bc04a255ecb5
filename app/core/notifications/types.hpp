#pragma once
// The fixed vocabulary of notifications: the types in their order (each with the words the screens show for it),
// the severities and the snooze choices.

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

namespace tavrio::notifications {

struct NotificationType {
  std::string_view key;
  std::string_view label;  // how the screens name the type
};

// Every type a notification may have, in the order the preferences screen lists them; any other is refused.
extern const std::array<NotificationType, 25> NOTIFICATION_TYPES;

[[nodiscard]] bool is_notification_type(std::string_view type);

inline constexpr std::string_view DEFAULT_SEVERITY = "info";
inline constexpr std::array<std::string_view, 4> SEVERITIES = {"info", "success", "warning", "danger"};

[[nodiscard]] bool is_severity(std::string_view severity);

struct SnoozeChoice {
  std::string_view key;
  std::chrono::minutes duration;
  std::string_view label;
};

// "tomorrow" is one day from the moment of snoozing, not the next morning.
inline constexpr std::array<SnoozeChoice, 4> SNOOZE_CHOICES = {{
    {"1h", std::chrono::hours(1), "1 hour"},
    {"4h", std::chrono::hours(4), "4 hours"},
    {"tomorrow", std::chrono::hours(24), "Tomorrow"},
    {"week", std::chrono::hours(24 * 7), "1 week"},
}};

[[nodiscard]] std::optional<SnoozeChoice> snooze_choice(std::string_view key);

}  // namespace tavrio::notifications
