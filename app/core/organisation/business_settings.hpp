#pragma once
// A business's own settings: one `settings` row per key ("sales.receipt_footer"), its value kept as text with its
// value type and owning module. The two row operations are for every module's screens; this header is light on
// purpose, so that any module may include it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrio {

namespace db {
class Session;
}

// One receipt setting as the receipt settings screen writes it: the form field, the settings key (module
// "sales"), its value type, and the value written when the field is blank.
struct ReceiptSettingKey {
  std::string_view form_field;
  std::string_view key;
  std::string_view value_type;
  std::string_view blank_value;
};

inline constexpr std::array<ReceiptSettingKey, 4> RECEIPT_SETTING_KEYS{{
    {"footer", "sales.receipt_footer", "string", ""},
    {"paper_width_mm", "sales.receipt_paper_width_mm", "int", "80"},
    {"logo_enabled", "sales.receipt_logo_enabled", "string", "no"},
    {"copies", "sales.receipt_copies", "int", "1"},
}};

// The value of the business's row for the key; the default when there is no row or its value is NULL.
[[nodiscard]] std::string _get_setting(db::Session& db, std::int64_t business_id, std::string_view key,
                                       std::string_view default_value = "");

// Adds the business's row for the key with the value, value type and module, or, when the row exists, replaces
// its value only (its value type and module stay as stored). Writes in the caller's transaction; never commits.
void _set_setting(db::Session& db, std::int64_t business_id, std::string_view key, std::string_view value,
                  std::string_view value_type = "string", std::string_view module = "sales");

}  // namespace tavrio
