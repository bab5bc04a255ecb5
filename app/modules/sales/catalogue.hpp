#pragma once
// The products the sale screen sells from: the catalogue preloaded into the page (the branch's busiest products of
// the last 90 days, topped up alphabetically), the search for what was not preloaded (a scanned barcode, or text in
// a name or SKU) and the lookup of products by id (the lines of a cart resumed later). Every answer has the same
// shape, so a line added from a search is the line the preload would have made. Reads only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/money.hpp"
#include "app/modules/sales/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::sales {

inline constexpr std::size_t CATALOG_PRELOAD_LIMIT = 500;
inline constexpr int RANKING_WINDOW_DAYS = 90;
inline constexpr std::size_t NAME_SEARCH_LIMIT = 15;
inline constexpr std::size_t LOOKUP_BY_ID_LIMIT = 200;

struct CatalogueProduct {
  std::int64_t id = 0;
  std::string name{};
  std::optional<std::string> sku{};
  std::optional<std::string> barcode{};  // the main one
  std::vector<std::string> barcodes{};   // the extra ones
  Money price = 0;
  bool vat_applicable = true;
  bool track_stock = true;
  std::int64_t stock = 0;  // on hand at the branch asked about; 0 without a position there
  std::optional<std::string> unit{};
};

// A product's share of the branch's recent sales: the number of invoice lines it appeared on.
struct RankedProduct {
  std::int64_t product_id = 0;
  std::int64_t line_count = 0;
};

// The products the branch's daily roll-ups name from `today` less RANKING_WINDOW_DAYS on, by their summed line
// counts, highest first (ties by product id), those not above 0 left out; at most `limit` when one is given.
[[nodiscard]] std::vector<RankedProduct> preload_ranking(db::Session& db, std::int64_t business_id,
                                                         std::int64_t branch_id, Date today,
                                                         std::optional<std::size_t> limit = std::nullopt);

// The preloaded catalogue of the branch: the ranked products still active, busiest first and then by name, topped
// up with the business's other active products in name order until `limit` are held.
[[nodiscard]] std::vector<CatalogueProduct> catalog(db::Session& db, std::int64_t business_id, std::int64_t branch_id,
                                                    Date today, std::size_t limit = CATALOG_PRELOAD_LIMIT);

// The business's active products a search finds, with their stock at the branch (0 everywhere without one): for a
// barcode that is not blank, the one product whose main or extra barcode it is (the main barcode preferred);
// otherwise, for text that is not blank, those whose name or SKU contains it as written ("%" and "_" plain),
// ignoring ASCII case, in name order, at most NAME_SEARCH_LIMIT; otherwise none.
[[nodiscard]] std::vector<CatalogueProduct> search_catalogue(db::Session& db, std::int64_t business_id,
                                                             std::optional<std::int64_t> branch_id,
                                                             std::string_view text, std::string_view barcode);

// The business's products of the first LOOKUP_BY_ID_LIMIT ids, active or not, with their stock at the branch; in
// no particular order.
[[nodiscard]] std::vector<CatalogueProduct> catalogue_by_ids(db::Session& db, std::int64_t business_id,
                                                             std::optional<std::int64_t> branch_id,
                                                             std::vector<std::int64_t> ids);

}  // namespace tavrio::sales
