#pragma once
// The fixed lists of the setup wizard: the business categories it offers as cards, the categories whose
// prices usually include VAT, and the districts of Uganda offered in address forms.

#include <array>
#include <string_view>

namespace tavrio::setup {

// One business category as the wizard offers it; `key` is a key of the module presets.
struct CategoryCard {
  std::string_view key;
  std::string_view title;
  std::string_view description;
};

// The categories in the order the wizard shows them.
extern const std::array<CategoryCard, 6> CATEGORY_CARDS;

// The categories whose prices include VAT unless the owner says otherwise.
extern const std::array<std::string_view, 1> VAT_INCLUSIVE_CATEGORIES;
[[nodiscard]] bool is_vat_inclusive_category(std::string_view category);

// The 136 districts of Uganda in plain character order. District fields store the text, so nothing refers
// to a district by its place in this list.
extern const std::array<std::string_view, 136> UGANDA_DISTRICTS;

}  // namespace tavrio::setup
