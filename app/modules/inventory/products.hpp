#pragma once
// The product master: creating and editing products, their extra barcodes, the product search the inventory
// screens share, and the lists the product form chooses from. Every lookup is confined to one business: a product
// of another business is treated as one that does not exist. Each operation runs in the caller's transaction and
// never commits.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/access/tables.hpp"
#include "app/modules/inventory/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::inventory {

// Products on one page of the product list.
inline constexpr std::int64_t PAGE_SIZE = 20;
// Products the JSON search answers at most.
inline constexpr std::int64_t SEARCH_JSON_LIMIT = 15;

// A new product of the user's business, created by the user. Nothing is tested for duplicates.
Product create_product(db::Session& db, const ProductCreate& data, const User& user);

// Writes what the product form edits (every value but cost_price, which only the stock ledger moves, the image
// path and the commodity code) to the business's product, updated by the user; false, with nothing written, when
// the business has no product of that id.
bool update_product(db::Session& db, std::int64_t product_id, const ProductCreate& values, const User& user);

// The business's product of that id.
[[nodiscard]] std::optional<Product> find_product(db::Session& db, std::int64_t business_id, std::int64_t product_id);
// The business's products of those ids, by id; an id of no product of the business is left out.
[[nodiscard]] std::map<std::int64_t, Product> products_by_id(db::Session& db, std::int64_t business_id,
                                                             const std::vector<std::int64_t>& ids);

// Adds the barcode, trimmed, to the business's product; false, with nothing added, when the barcode is blank or
// the product is not the business's. The same barcode may be added twice.
bool add_extra_barcode(db::Session& db, std::int64_t business_id, std::int64_t product_id, std::string_view barcode);

// The product's extra barcodes, in stored order.
[[nodiscard]] std::vector<std::string> extra_barcodes(db::Session& db, std::int64_t product_id);

// What the product form offers: the business's categories and units of measure, by name.
[[nodiscard]] std::vector<Category> business_categories(db::Session& db, std::int64_t business_id);
[[nodiscard]] std::vector<UnitOfMeasure> business_units(db::Session& db, std::int64_t business_id);

// A product with its position at one branch.
struct StockedProduct {
  Product product;
  std::int64_t quantity = 0;                  // 0 without a position
  std::optional<std::int64_t> minimum_stock;  // the position's own threshold
};

// At or below the threshold: the position's minimum_stock, else the product's reorder_level. A product never
// stocked at the branch counts as quantity 0, so it is low whenever its reorder_level is 0 or more.
[[nodiscard]] bool is_low_stock(const StockedProduct& row);

// The product search: every product of the business, active or not, whose name, SKU or main barcode contains the
// text, or that has an extra barcode containing it (listed once); all of them for blank text. Containing is the
// database's pattern match: letters A to Z match in either case, and "%" and "_" in the text are its wildcards.
// Ordered by name.
struct ProductQuery {
  std::int64_t business_id = 0;
  std::string text{};
  std::int64_t branch_id = 0;  // whose positions are read; 0 for none
};

[[nodiscard]] std::int64_t count_products(db::Session& db, const ProductQuery& query);
// The matches from `offset`, at most `limit`, with their positions at the branch read in the same query.
[[nodiscard]] std::vector<StockedProduct> search_products(db::Session& db, const ProductQuery& query,
                                                          std::int64_t offset, std::int64_t limit);

// One page of the product list: the page asked for held between 1 and the last page (at least 1).
struct ProductPage {
  std::vector<StockedProduct> rows;
  std::int64_t page = 1;
  std::int64_t total_pages = 1;
  std::int64_t total = 0;
};
[[nodiscard]] ProductPage product_page(db::Session& db, const ProductQuery& query, std::int64_t requested_page);

// A low position with what the low-stock screen shows of it.
struct LowStockLine {
  Product product;
  std::int64_t quantity = 0;
  std::int64_t threshold = 0;
  std::int64_t suggested_order_qty = 0;  // up to maximum_stock, else twice the threshold; never below 0
};

// The branch's low positions (low_stock, in its order) whose product is the business's.
[[nodiscard]] std::vector<LowStockLine> low_stock_lines(db::Session& db, std::int64_t business_id,
                                                        std::int64_t branch_id);

}  // namespace tavrio::inventory
