#include "app/modules/sales/catalogue.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/text.hpp"
#include "app/core/background/background.hpp"
#include "app/db/index_candidates.hpp"
#include "app/db/session.hpp"
#include "app/modules/sales/catalogue_names.hpp"

namespace tavrio::sales {

namespace {

using Ids = std::vector<std::int64_t>;

constexpr std::string_view kProductColumns =
    "id, product_name, sku, barcode, selling_price, vat_applicable, track_stock, unit_of_measure";

const std::string kRanking =
    "SELECT product_id, SUM(line_count) AS lines FROM sales_daily_totals "
    "WHERE business_id = ? AND branch_id = ? AND day >= ? AND product_id IS NOT NULL "
    "GROUP BY product_id HAVING SUM(line_count) > 0 ORDER BY lines DESC, product_id LIMIT ?";
// By the ids: the unary "+" keeps the planner from walking all of the business's products instead.
const std::string kActiveProductsIn = fmt::format(
    "SELECT {} FROM products WHERE id IN (SELECT value FROM json_each(?2)) AND +business_id = ?1 AND is_active = 1",
    kProductColumns);
const std::string kAnyProductsIn = fmt::format(
    "SELECT {} FROM products WHERE id IN (SELECT value FROM json_each(?2)) AND +business_id = ?1", kProductColumns);
const std::string kActiveByName = fmt::format(
    "SELECT {} FROM products WHERE business_id = ? AND is_active = 1 ORDER BY product_name, id LIMIT ?",
    kProductColumns);
// The two barcode indexes answer the candidates, so a scan never reads the whole catalogue (the unary "+" keeps the
// planner off the business's indexes).
const std::string kByBarcode = fmt::format(
    "SELECT {} FROM products WHERE id IN (SELECT id FROM products WHERE barcode = ?2 "
    "UNION SELECT product_id FROM product_barcodes WHERE barcode = ?2) AND +business_id = ?1 AND +is_active = 1 "
    "ORDER BY barcode IS NOT ?2, id LIMIT 1",
    kProductColumns);
// The name search. The trigram index answers the ids of the products that may hold the text; when they are few,
// those are read and the matches sorted. When the text is common (more candidates than kCandidateLimit) or the
// index cannot narrow it, the first holders in name order come from the copy of the names kept in memory (see
// catalogue_names.hpp), or, when the copy cannot answer, from a walk of the name index in order until enough
// match. Either way the LIKE over the products decides, so the answer is that of a contains.
const std::string kIndexedCandidates = "SELECT rowid FROM product_search WHERE product_search MATCH ? LIMIT ?";
const std::string kIndexedTermsFrom = "SELECT term FROM product_search_terms WHERE term >= ? AND term < ?";
const std::string kByTextAmong = fmt::format(
    "SELECT {} FROM products WHERE id IN (SELECT value FROM json_each(?2)) AND +business_id = ?1 AND is_active = 1 "
    "AND (product_name LIKE ?3 ESCAPE '\\' OR sku LIKE ?3 ESCAPE '\\') ORDER BY product_name, id LIMIT ?4",
    kProductColumns);
// The walk reads the ids from the index alone; only the few found are read from the products.
const std::string kByTextInNameOrder = fmt::format(
    "SELECT {} FROM products WHERE id IN (SELECT id FROM products INDEXED BY ix_products_business_name "
    "WHERE business_id = ?1 AND is_active = 1 AND (product_name LIKE ?2 ESCAPE '\\' OR sku LIKE ?2 ESCAPE '\\') "
    "ORDER BY product_name, id LIMIT ?3) ORDER BY product_name, id",
    kProductColumns);
constexpr std::size_t kCandidateLimit = CHUNK_SIZE;
constexpr std::size_t kTrigram = 3;
const std::string kStockIn =
    "SELECT product_id, SUM(quantity) FROM inventory WHERE branch_id = ? "
    "AND product_id IN (SELECT value FROM json_each(?)) GROUP BY product_id";
const std::string kBarcodesIn =
    "SELECT product_id, barcode FROM product_barcodes WHERE product_id IN (SELECT value FROM json_each(?)) "
    "ORDER BY id";

std::string id_list(const Ids& ids) { return nlohmann::json(ids).dump(); }

CatalogueProduct product_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .name = row.text(1),
          .sku = row.optional_text(2),
          .barcode = row.optional_text(3),
          .price = row.int64(4),
          .vat_applicable = row.boolean(5),
          .track_stock = row.boolean(6),
          .unit = row.optional_text(7)};
}

template <class... Args>
std::vector<CatalogueProduct> products_of(db::Session& db, const std::string& sql, const Args&... args) {
  std::vector<CatalogueProduct> products;
  auto row = db.query(sql, args...);
  while (row.next()) products.push_back(product_from_row(row));
  return products;
}

// The products of the ids, read in batches of CHUNK_SIZE ids.
std::vector<CatalogueProduct> products_in(db::Session& db, const std::string& sql, std::int64_t business_id,
                                          const Ids& ids) {
  return fetch_in_batches<CatalogueProduct>(
      ids, [&](const Ids& batch) { return products_of(db, sql, business_id, id_list(batch)); });
}

Ids ids_of(const std::vector<CatalogueProduct>& products) {
  Ids ids;
  ids.reserve(products.size());
  for (const auto& product : products) ids.push_back(product.id);
  return ids;
}

// Fills in each product's stock at the branch (left at 0 without a branch) and its extra barcodes.
void complete(db::Session& db, std::optional<std::int64_t> branch_id, std::vector<CatalogueProduct>& products) {
  std::map<std::int64_t, CatalogueProduct*> by_id;
  for (auto& product : products) by_id[product.id] = &product;
  for (const auto& batch : chunked(ids_of(products))) {
    if (branch_id) {
      auto stock = db.query(kStockIn, *branch_id, id_list(batch));
      while (stock.next()) by_id.at(stock.int64(0))->stock = stock.int64(1);
    }
    auto barcode = db.query(kBarcodesIn, id_list(batch));
    while (barcode.next()) by_id.at(barcode.int64(0))->barcodes.push_back(barcode.text(1));
  }
}

// Adds the business's active products in name order, skipping those already held, until `limit` are held.
void top_up(db::Session& db, std::int64_t business_id, std::size_t limit, std::vector<CatalogueProduct>& products) {
  std::set<std::int64_t> taken;
  for (const auto& product : products) taken.insert(product.id);
  const auto wanted = static_cast<std::int64_t>(limit + products.size());
  for (auto& product : products_of(db, kActiveByName, business_id, wanted)) {
    if (products.size() >= limit) break;
    if (!taken.contains(product.id)) products.push_back(std::move(product));
  }
}

bool is_printable_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= ' ' && c < '\x7f'; });
}

// The indexed trigrams that begin with the two characters, which the index holds in lower case.
std::vector<std::string> indexed_terms_beginning(db::Session& db, std::string_view pair) {
  const auto from = ascii_lower(pair);
  auto to = from;
  ++to.back();
  std::vector<std::string> terms;
  auto row = db.query(kIndexedTermsFrom, from, to);
  while (row.next()) terms.push_back(row.text(0));
  return terms;
}

// The index query that finds every active product that may hold the text: the text itself when it has three
// characters or more; for two printable ASCII characters, any of the trigrams that begin with them (an empty query
// when there is none: no product holds them); nothing when the index cannot narrow the text (one character, or two
// of which one is folded as only the index knows).
std::optional<std::string> index_query(db::Session& db, std::string_view text) {
  if (utf8_length(text) >= kTrigram) return fts_phrase(text);
  if (text.size() != 2 || !is_printable_ascii(text)) return std::nullopt;
  std::string any_of;
  for (const auto& term : indexed_terms_beginning(db, text)) {
    if (!any_of.empty()) any_of += " OR ";
    any_of += fts_phrase(term);
  }
  return any_of;
}

// The business's active products whose name or SKU holds the text, in name order, at most NAME_SEARCH_LIMIT.
std::vector<CatalogueProduct> products_holding(db::Session& db, std::int64_t business_id, std::string_view text) {
  const auto pattern = like_contains_pattern(text);
  const auto limit = static_cast<std::int64_t>(NAME_SEARCH_LIMIT);
  if (const auto query = index_query(db, text)) {
    if (query->empty()) return {};
    const auto candidates = db::index_candidates(db, kIndexedCandidates, *query, kCandidateLimit);
    if (!candidates.many) return products_of(db, kByTextAmong, business_id, id_list(candidates.ids), pattern, limit);
  }
  if (const auto holders = first_holders_by_name(db, business_id, text, NAME_SEARCH_LIMIT)) {
    return products_of(db, kByTextAmong, business_id, id_list(*holders), pattern, limit);
  }
  return products_of(db, kByTextInNameOrder, business_id, pattern, limit);
}

}  // namespace

std::vector<RankedProduct> preload_ranking(db::Session& db, std::int64_t business_id, std::int64_t branch_id,
                                           Date today, std::optional<std::size_t> limit) {
  const Date since{std::chrono::sys_days{today} - std::chrono::days{RANKING_WINDOW_DAYS}};
  std::vector<RankedProduct> ranking;
  auto row = db.query(kRanking, business_id, branch_id, format_date(since),
                      limit ? static_cast<std::int64_t>(*limit) : std::int64_t{-1});
  while (row.next()) ranking.push_back({.product_id = row.int64(0), .line_count = row.int64(1)});
  return ranking;
}

std::vector<CatalogueProduct> catalog(db::Session& db, std::int64_t business_id, std::int64_t branch_id, Date today,
                                      std::size_t limit) {
  const auto ranking = preload_ranking(db, business_id, branch_id, today, limit);
  std::map<std::int64_t, std::int64_t> line_counts;
  Ids ranked_ids;
  for (const auto& [product_id, line_count] : ranking) {
    line_counts[product_id] = line_count;
    ranked_ids.push_back(product_id);
  }
  auto products = products_in(db, kActiveProductsIn, business_id, ranked_ids);
  const auto busiest_then_name = [&](const CatalogueProduct& product) {
    return std::tuple(-line_counts.at(product.id), std::string_view(product.name), product.id);
  };
  std::ranges::sort(products, {}, busiest_then_name);
  if (products.size() < limit) top_up(db, business_id, limit, products);
  complete(db, branch_id, products);
  return products;
}

std::vector<CatalogueProduct> search_catalogue(db::Session& db, std::int64_t business_id,
                                               std::optional<std::int64_t> branch_id, std::string_view text,
                                               std::string_view barcode) {
  std::vector<CatalogueProduct> products;
  if (const auto scanned = trimmed(barcode); !scanned.empty()) {
    products = products_of(db, kByBarcode, business_id, scanned);
  } else if (const auto typed = trimmed(text); !typed.empty()) {
    products = products_holding(db, business_id, typed);
  }
  complete(db, branch_id, products);
  return products;
}

std::vector<CatalogueProduct> catalogue_by_ids(db::Session& db, std::int64_t business_id,
                                               std::optional<std::int64_t> branch_id, std::vector<std::int64_t> ids) {
  if (ids.size() > LOOKUP_BY_ID_LIMIT) ids.resize(LOOKUP_BY_ID_LIMIT);
  auto products = products_in(db, kAnyProductsIn, business_id, ids);
  complete(db, branch_id, products);
  return products;
}

}  // namespace tavrio::sales
