/*
 * Reads and writes products through fixed SQL statements, with values passed as bound parameters.
 * The list screen goes through product_page, which counts the matches, settles the page number and
 * then fetches that page with search_products; both queries share one condition, so total and rows
 * follow the same rule. Single lookups and the low-stock list both go through products_by_id,
 * which confines them to the business. Rows become objects by column position, so the select lists
 * and the code reading them have to change together.
 */
#include "app/modules/inventory/products.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/base/clock.hpp"
#include "app/base/money.hpp"
#include "app/base/text.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/stock.hpp"

namespace tavrio::inventory {

namespace {

// The placeholders are filled by position: a column added or moved here needs the same change in
// create_product's arguments.
constexpr std::string_view kInsertProduct =
    "INSERT INTO products (business_id, sku, barcode, product_name, description, category_id, unit_of_measure, "
    "cost_price, selling_price, wholesale_price, vat_applicable, vat_rate, reorder_level, is_active, track_stock, "
    "image_path, efris_commodity_code, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The business is part of the condition, so an id of another business changes no row and
// update_product answers false.
constexpr std::string_view kUpdateProduct =
    "UPDATE products SET sku = ?, barcode = ?, product_name = ?, description = ?, category_id = ?, "
    "unit_of_measure = ?, selling_price = ?, wholesale_price = ?, vat_applicable = ?, vat_rate = ?, "
    "reorder_level = ?, is_active = ?, track_stock = ?, updated_by = ?, updated_at = ? "
    "WHERE id = ? AND business_id = ?";

constexpr std::string_view kProductExists = "SELECT 1 FROM products WHERE id = ? AND business_id = ?";
constexpr std::string_view kInsertBarcode = "INSERT INTO product_barcodes (product_id, barcode) VALUES (?, ?)";
constexpr std::string_view kSelectBarcodes = "SELECT barcode FROM product_barcodes WHERE product_id = ? ORDER BY id";

constexpr std::string_view kSelectCategories =
    "SELECT id, category_name FROM categories WHERE business_id = ? ORDER BY category_name, id";
constexpr std::string_view kSelectUnits =
    "SELECT id, name, abbreviation FROM units_of_measure WHERE business_id = ? ORDER BY name, id";

// The search's condition on products p: business ?1, pattern ?2. A blank text becomes the pattern "%%", which
// every name matches, so one statement serves both.
constexpr std::string_view kMatching =
    " FROM products p WHERE p.business_id = ?1 AND (p.product_name LIKE ?2 OR p.sku LIKE ?2 OR p.barcode LIKE ?2 "
    "OR EXISTS (SELECT 1 FROM product_barcodes b WHERE b.product_id = p.id AND b.barcode LIKE ?2))";
// Names can repeat, so the id settles ties; without it a product could show up on two pages or on
// none. The page query sorts twice, once to cut the page and again because the join does not
// promise to keep that order.
constexpr std::string_view kByName = " ORDER BY p.product_name, p.id";

std::string pattern_of(std::string_view text) { return "%" + std::string(trim(text)) + "%"; }

const std::string& count_sql() {
  static const std::string sql = "SELECT COUNT(*)" + std::string(kMatching);
  return sql;
}

// The page is cut from the matches first; only its rows then look up their positions (branch ?5).
const std::string& page_sql() {
  // The left join keeps products that have no position at the branch; their quantity and minimum
  // come back null.
  static const std::string sql = "SELECT " + std::string(PRODUCT_COLUMNS) +
                                 ", i.quantity, i.minimum_stock FROM (SELECT p.*" + std::string(kMatching) +
                                 std::string(kByName) +
                                 " LIMIT ?3 OFFSET ?4) p LEFT JOIN inventory i ON i.product_id = p.id AND "
                                 "i.branch_id = ?5" +
                                 std::string(kByName);
  return sql;
}

bool product_exists(db::Session& db, std::int64_t business_id, std::int64_t product_id) {
  return db.scalar_int64(kProductExists, product_id, business_id).has_value();
}

// With a minimum of 10, no maximum and 4 in stock, the target is 20 and the suggestion 16; a
// maximum of 50 makes it 46. A maximum below the stock, say 5 against 8, gives -3, which is raised
// to 0.
LowStockLine low_stock_line(const Inventory& position, const Product& product) {
  const auto threshold = position.minimum_stock.value_or(product.reorder_level.value_or(0));
  const auto target = position.maximum_stock.value_or(checked_mul(threshold, 2));
  const auto shortfall = checked_sub(target, position.quantity);
  return {.product = product,
          .quantity = position.quantity,
          .threshold = threshold,
          .suggested_order_qty = std::max<std::int64_t>(shortfall, 0)};
}

// Driven by the list of ids, one primary-key lookup each (CROSS JOIN keeps that order): the planner neither walks
// all of the business's products nor copies the list into a temporary table first.
const std::string& products_by_id_sql() {
  static const std::string sql = "SELECT " + std::string(PRODUCT_COLUMNS) +
                                 " FROM json_each(?2) AS wanted CROSS JOIN products p ON p.id = wanted.value "
                                 "WHERE p.business_id = ?1";
  return sql;
}

}  // namespace

Product create_product(db::Session& db, const ProductCreate& data, const User& user) {
  db.execute(kInsertProduct, user.business_id, data.sku, data.barcode, data.product_name, data.description,
             data.category_id, data.unit_of_measure, data.cost_price, data.selling_price, data.wholesale_price,
             data.vat_applicable, vat_rate_text(data.vat_rate), data.reorder_level, data.is_active, data.track_stock,
             data.image_path, data.efris_commodity_code, user.id);
  Product product{data};
  // Has to follow the insert directly, since another insert on this session would replace the id.
  product.id = db.last_insert_rowid();
  product.business_id = user.business_id;
  return product;
}

bool update_product(db::Session& db, std::int64_t product_id, const ProductCreate& values, const User& user) {
  // The count of changed rows doubles as the test that the product exists. The cost_price in
  // values is ignored here.
  return db.execute(kUpdateProduct, values.sku, values.barcode, values.product_name, values.description,
                    values.category_id, values.unit_of_measure, values.selling_price, values.wholesale_price,
                    values.vat_applicable, vat_rate_text(values.vat_rate), values.reorder_level, values.is_active,
                    values.track_stock, user.id, format_utc(utc_now()), product_id, user.business_id) > 0;
}

std::map<std::int64_t, Product> products_by_id(db::Session& db, std::int64_t business_id,
                                               const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, Product> products;
  if (ids.empty()) return products;
  // The ids travel as one JSON text, such as "[3,7]", so the statement stays the same for a list
  // of any length.
  auto row = db.query(products_by_id_sql(), business_id, fmt::format("[{}]", fmt::join(ids, ",")));
  while (row.next()) {
    auto product = product_from_row(row);
    const auto id = product.id;
    // An id asked for twice yields two rows; emplace keeps the first and ignores the second.
    products.emplace(id, std::move(product));
  }
  return products;
}

std::optional<Product> find_product(db::Session& db, std::int64_t business_id, std::int64_t product_id) {
  auto products = products_by_id(db, business_id, {product_id});
  if (products.empty()) return std::nullopt;
  return std::move(products.begin()->second);
}

bool add_extra_barcode(db::Session& db, std::int64_t business_id, std::int64_t product_id, std::string_view barcode) {
  const auto text = text_or_null(barcode);
  // The barcode row holds only the product's id, so whose product it is must be settled before the
  // insert.
  if (!text || !product_exists(db, business_id, product_id)) return false;
  db.execute(kInsertBarcode, product_id, *text);
  return true;
}

// Takes no business, so the caller has to know already that the product belongs to the right one.
std::vector<std::string> extra_barcodes(db::Session& db, std::int64_t product_id) {
  std::vector<std::string> barcodes;
  auto row = db.query(kSelectBarcodes, product_id);
  while (row.next()) barcodes.push_back(row.text(0));
  return barcodes;
}

std::vector<Category> business_categories(db::Session& db, std::int64_t business_id) {
  std::vector<Category> categories;
  auto row = db.query(kSelectCategories, business_id);
  while (row.next()) categories.push_back({row.int64(0), row.text(1)});
  return categories;
}

std::vector<UnitOfMeasure> business_units(db::Session& db, std::int64_t business_id) {
  std::vector<UnitOfMeasure> units;
  auto row = db.query(kSelectUnits, business_id);
  while (row.next()) units.push_back({row.int64(0), row.text(1), row.optional_text(2)});
  return units;
}

bool is_low_stock(const StockedProduct& row) {
  // A minimum of 0 counts as set and still overrides the reorder level. With a minimum of 5 and a
  // reorder level of 20, a quantity of 8 is not low; with neither set, no quantity is.
  const auto threshold = row.minimum_stock ? row.minimum_stock : row.product.reorder_level;
  return threshold && row.quantity <= *threshold;
}

std::int64_t count_products(db::Session& db, const ProductQuery& query) {
  return db.scalar_int64(count_sql(), query.business_id, pattern_of(query.text)).value_or(0);
}

std::vector<StockedProduct> search_products(db::Session& db, const ProductQuery& query, std::int64_t offset,
                                            std::int64_t limit) {
  std::vector<StockedProduct> rows;
  auto row = db.query(page_sql(), query.business_id, pattern_of(query.text), limit, offset, query.branch_id);
  while (row.next()) {
    // The position's two values come straight after the product's columns in page_sql, hence the
    // indexes starting at PRODUCT_COLUMN_COUNT.
    rows.push_back({.product = product_from_row(row),
                    .quantity = row.optional_int64(PRODUCT_COLUMN_COUNT).value_or(0),
                    .minimum_stock = row.optional_int64(PRODUCT_COLUMN_COUNT + 1)});
  }
  return rows;
}

ProductPage product_page(db::Session& db, const ProductQuery& query, std::int64_t requested_page) {
  ProductPage page;
  page.total = count_products(db, query);
  // Rounds up: 41 matches make (41 + 19) / 20 = 3 pages. No matches would make 0, which is raised
  // to 1 so that the clamp below has a valid range.
  page.total_pages = std::max<std::int64_t>(1, (page.total + PAGE_SIZE - 1) / PAGE_SIZE);
  page.page = std::clamp<std::int64_t>(requested_page, 1, page.total_pages);
  // Pages count from 1 and offsets from 0: page 3 starts at row 40.
  page.rows = search_products(db, query, (page.page - 1) * PAGE_SIZE, PAGE_SIZE);
  return page;
}

std::vector<LowStockLine> low_stock_lines(db::Session& db, std::int64_t business_id, std::int64_t branch_id) {
  const auto positions = low_stock(db, branch_id);
  std::vector<std::int64_t> product_ids;
  product_ids.reserve(positions.size());
  for (const auto& position : positions) product_ids.push_back(position.product_id);
  // One query fetches all the products, instead of one for each position.
  const auto products = products_by_id(db, business_id, product_ids);

  std::vector<LowStockLine> lines;
  // Walks the positions and not the map, which is sorted by id, so the order of low_stock is kept.
  // Positions whose product was not found in the business drop out here.
  for (const auto& position : positions) {
    const auto product = products.find(position.product_id);
    if (product != products.end()) lines.push_back(low_stock_line(position, product->second));
  }
  return lines;
}

}  // namespace tavrio::inventory
