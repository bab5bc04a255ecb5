// The sale screen's catalogue: the preload of a shop without history, the ranked products first (busiest first,
// ties by name) with the alphabetical top-up after them, deactivated and stale products left out, the barcode and
// text searches and the lookup by id.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <map>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <SQLiteCpp/Database.h>

#include "app/base/text.hpp"
#include "app/modules/sales/catalogue.hpp"
#include "app/modules/sales/catalogue_names.hpp"
#include "tests/modules/sales/sale_fixture.hpp"

namespace tavrio::sales {
namespace {

// Runs the catalogue's queries against a real database that the fixture fills, and checks which
// products come back and in what order. The helpers write product rows and daily sales totals
// straight into the tables, and the tests then read through the preload, the ranking, the search
// or the lookup by id. Two derived fixtures add a shop for the text search and a larger one with a
// very common word. Their results are compared with a plain LIKE scan of the products, both inside
// a write and in reads begun after it is committed.
class Catalogue : public SaleFixture {
 protected:
  // The SKU is made from the name, so a text search can match a product through either column:
  // "sku-soap b" finds "Soap bar" by its SKU alone.
  std::int64_t product(const std::string& name, bool active = true, std::optional<std::string> barcode = {},
                       std::int64_t business = kShop) {
    db().execute("INSERT INTO products (business_id, product_name, selling_price, barcode, is_active, sku) "
                 "VALUES (?, ?, 1000, ?, ?, ?)",
                 business, name, barcode, active, "SKU-" + name);
    return db().last_insert_rowid();
  }
  // Products "P000", "P001", ...
  std::vector<std::int64_t> products(int how_many) {
    std::vector<std::int64_t> ids;
    // The zero padding makes name order equal creation order, so ids[n] is the product named P
    // followed by n, and expected pages can be worked out from numbers.
    for (int i = 0; i < how_many; ++i) ids.push_back(product(fmt::format("P{:03}", i)));
    return ids;
  }
  // Writes a row of the daily totals directly instead of making sales. The default day falls
  // inside the ranking's 90 days, and the snapshot name 'x' differs from the product's, so a name
  // read from the snapshot would show up in the results.
  void sold(std::int64_t product_id, std::int64_t line_count, const std::string& day = "2026-06-10",
            std::int64_t branch = kBranch) {
    db().execute("INSERT INTO sales_daily_totals (business_id, branch_id, day, product_key, product_id, "
                 "product_name_snapshot, line_count) VALUES (?, ?, ?, ?, ?, 'x', ?)",
                 kShop, branch, day, product_id, product_id, line_count);
  }
  static std::vector<std::string> names(const std::vector<CatalogueProduct>& list, std::size_t first) {
    std::vector<std::string> shown;
    // Stops at the shorter of the two lengths, so a list with fewer than the wanted entries is
    // shown whole.
    for (std::size_t i = 0; i < std::min(first, list.size()); ++i) shown.push_back(list[i].name);
    return shown;
  }
};

TEST_F(Catalogue, AShopWithoutHistoryGetsTheFirstFiveHundredActiveProductsByName) {
  (void)product("A retired product", /*active=*/false);
  (void)products(505);
  (void)product("Other shop's", true, std::nullopt, kOtherShop);
  // "A retired product" and "Other shop's" both sort before "P000", so either would take the front
  // place if it got through. Of the 505 active products, the limit of 500 leaves P000 to P499.
  const auto preload = catalog(db(), kShop, kBranch, kToday);
  ASSERT_EQ(preload.size(), CATALOG_PRELOAD_LIMIT);
  EXPECT_EQ(preload.front().name, "P000");
  EXPECT_EQ(preload.back().name, "P499");
}

TEST_F(Catalogue, RankedProductsComeFirstBusiestThenByNameAndTheTopUpNeverRepeatsThem) {
  const auto ids = products(520);
  // Ten ranked products: P519 and P518 tie at 9 lines, the rest count down.
  sold(ids[519], 9);
  // The 9 lines of P518 are split over two days, 4 + 5, so the tie with P519 exists only if the
  // days are added up. The name then puts P518 first.
  sold(ids[518], 4);
  sold(ids[518], 5, "2026-06-01");
  // P300 gets 8 lines and P307 gets 1, so these eight follow the tied pair in number order.
  for (int i = 0; i < 8; ++i) sold(ids[static_cast<std::size_t>(300 + i)], 8 - i);
  // With 50 lines each, P007 and P008 would lead the list if the day or the branch were ignored.
  // As they are not ranked, they take their places by name in the top-up.
  sold(ids[7], 50, "2026-03-01");               // before the 90 days
  sold(ids[8], 50, "2026-06-10", kSecondBranch);  // another branch
  const auto retired = product("Zz retired", true);
  sold(retired, 100);
  // Deactivated after its sales were recorded, so the totals still hold 100 lines for it, more
  // than for the rest. The ranking must look at the product as it is now.
  db().execute("UPDATE products SET is_active = 0 WHERE id = ?", retired);

  const auto preload = catalog(db(), kShop, kBranch, kToday);
  ASSERT_EQ(preload.size(), CATALOG_PRELOAD_LIMIT);
  EXPECT_EQ(names(preload, 12), (std::vector<std::string>{"P518", "P519", "P300", "P301", "P302", "P303", "P304",
                                                          "P305", "P306", "P307", "P000", "P001"}));
  std::set<std::int64_t> seen;
  // insert reports false in second for an id that is already in the set, which is how a product
  // listed twice is caught.
  for (const auto& entry : preload) EXPECT_TRUE(seen.insert(entry.id).second) << entry.name;
  EXPECT_FALSE(seen.contains(retired));
  EXPECT_EQ(preload.back().name, "P497");  // 490 of the top-up: P000 to P299, then P308 on
}

TEST_F(Catalogue, TheRankingIsCutToTheLimitInTheQuery) {
  const auto ids = products(3);
  sold(ids[0], 1);
  sold(ids[1], 3);
  // A row with no lines does not count as ranked: without the limit of 1 the ranking has two
  // entries, not three.
  sold(ids[2], 0);
  const auto ranking = preload_ranking(db(), kShop, kBranch, kToday, 1);
  ASSERT_EQ(ranking.size(), 1U);
  EXPECT_EQ(ranking[0].product_id, ids[1]);
  EXPECT_EQ(preload_ranking(db(), kShop, kBranch, kToday).size(), 2U);
}

TEST_F(Catalogue, ABarcodeFindsOneProductAndTextIsALiteralCaseBlindContains) {
  const auto main = product("Soap bar", true, "6001");
  const auto other = product("Soap box");
  // 6001 is now the first product's own barcode and also an extra barcode of the second, while
  // 7002 is an extra barcode of the first.
  db().execute("INSERT INTO product_barcodes (product_id, barcode) VALUES (?, '6001'), (?, '7002')", other, main);
  (void)product("100% cotton");
  (void)product("Retired soap", false, "8003");

  const auto found = [&](std::string_view text, std::string_view barcode) {
    std::vector<std::string> shown;
    for (const auto& entry : search_catalogue(db(), kShop, kBranch, text, barcode)) shown.push_back(entry.name);
    return shown;
  };
  // The product's own barcode wins over the same code among another product's extra ones, and a
  // single product comes back.
  EXPECT_EQ(found("", "6001"), std::vector<std::string>{"Soap bar"});
  EXPECT_EQ(found("", " 7002 "), std::vector<std::string>{"Soap bar"});
  // A barcode that is given decides alone: 8003 belongs to an inactive product, so nothing is
  // found, although "cotton" by itself would match.
  EXPECT_EQ(found("cotton", "8003"), std::vector<std::string>{});
  EXPECT_EQ(found("SOAP", ""), (std::vector<std::string>{"Soap bar", "Soap box"}));
  EXPECT_EQ(found("sku-soap b", ""), (std::vector<std::string>{"Soap bar", "Soap box"}));
  EXPECT_EQ(found("0%", ""), std::vector<std::string>{"100% cotton"});
  // The underscore is taken as written. As a LIKE wildcard it would stand for the "o" and find
  // both soaps.
  EXPECT_EQ(found("S_ap", ""), std::vector<std::string>{});
  // Blank text with a blank barcode finds nothing rather than the whole catalogue.
  EXPECT_EQ(found("  ", " "), std::vector<std::string>{});
  const auto with_codes = search_catalogue(db(), kShop, kBranch, "", "6001");
  // The list holds the extra barcodes only: the product's own 6001 is not repeated in it.
  EXPECT_EQ(with_codes.at(0).barcodes, std::vector<std::string>{"7002"});
}

// A shop whose products each show one rule of the name search, and the changes the index must follow: a rename, a
// new SKU, a deactivation, a reactivation and a deletion.
class CatalogueTextSearch : public Catalogue {
 protected:
  void SetUp() override {
    Catalogue::SetUp();
    // Several names hold characters with a meaning of their own in an SQLite full-text query
    // (quotes, *, NEAR) or in LIKE (% and _), so a search that passed its text on unquoted would
    // fail or find too much.
    for (const auto& [name, sku] : std::vector<std::pair<std::string, std::string>>{
             {"Fresh Milk 500ml", "MLK-0500"},
             {"Milk powder", "PWD-12"},
             {"Sugar 1kg", "SUG-001"},
             {R"(Say "cheese" crackers)", "CRK-9"},
             {"a* star anise", "SPC-1"},
             {"NEAR(x) tin", "TIN-7"},
             {"100% cotton", "TX_50"},
             {"\u00d1and\u00fa feather", "F-1"},
             {"Old name bread", "BRD-1"},
             {"Plain flour", "OLD-SKU"},
             {"Cassava flour", "CSV-1"},
             {"Deleted soap", "DEL-1"},
             {"Back again rice", "RCE-1"}}) {
      ids_[name] = product(name, sku);
    }
    (void)product("Retired milk", "RET-1", /*active=*/false);
    (void)product("Other shop milk", "OTH-1", true, kOtherShop);
    // The changes are made after the rows were inserted, so an index filled only on insert would
    // still answer with the old name, the old SKU and the deleted product.
    db().execute("UPDATE products SET product_name = 'Sliced loaf' WHERE id = ?", ids_.at("Old name bread"));
    db().execute("UPDATE products SET sku = 'NEW-SKU' WHERE id = ?", ids_.at("Plain flour"));
    db().execute("UPDATE products SET is_active = 0 WHERE id = ?", ids_.at("Cassava flour"));
    db().execute("DELETE FROM products WHERE id = ?", ids_.at("Deleted soap"));
    db().execute("UPDATE products SET is_active = 0 WHERE id = ?", ids_.at("Back again rice"));
    db().execute("UPDATE products SET is_active = 1 WHERE id = ?", ids_.at("Back again rice"));
  }
  // Hides the base class's helper of the same name, so a second text argument here is a SKU and
  // not the active flag. The inherited products() still calls the base's version, which is why its
  // rows have SKUs such as "SKU-P000".
  std::int64_t product(const std::string& name, const std::string& sku, bool active = true,
                       std::int64_t business = kShop) {
    db().execute("INSERT INTO products (business_id, product_name, selling_price, is_active, sku) "
                 "VALUES (?, ?, 1000, ?, ?)",
                 business, name, active, sku);
    return db().last_insert_rowid();
  }
  std::vector<std::string> found(std::string_view text) {
    std::vector<std::string> shown;
    for (const auto& entry : search_catalogue(db(), kShop, kBranch, text, "")) shown.push_back(entry.name);
    return shown;
  }
  // What a plain scan of the products finds: the first page's ids and names.
  std::vector<std::pair<std::int64_t, std::string>> scan(std::string_view text) {
    std::vector<std::pair<std::int64_t, std::string>> rows;
    // The pattern is bound once as ?2 and used for both columns. Equal names are ordered by id,
    // and the 15 must agree with NAME_SEARCH_LIMIT, because the tests compare this page with
    // results cut at that limit.
    auto row = db().query("SELECT id, product_name FROM products WHERE business_id = ? AND is_active = 1 AND "
                          "(product_name LIKE ?2 ESCAPE '\\' OR sku LIKE ?2 ESCAPE '\\') ORDER BY product_name, id "
                          "LIMIT 15",
                          kShop, like_contains_pattern(text));
    while (row.next()) rows.emplace_back(row.int64(0), row.text(1));
    return rows;
  }
  std::vector<std::string> scanned(std::string_view text) {
    std::vector<std::string> names;
    for (auto& [id, name] : scan(text)) names.push_back(std::move(name));
    return names;
  }
  std::vector<std::int64_t> scanned_ids(std::string_view text) {
    std::vector<std::int64_t> ids;
    for (const auto& [id, name] : scan(text)) ids.push_back(id);
    return ids;
  }
  // Ends the fixture's write, so that what follows reads as a till does: each search in a read of its own.
  void commit_the_shop() { db().commit(); }
  template <class Step>
  void in_read(const Step& step) {
    // Needs the fixture's own write to be ended first, by commit_the_shop. Rolling back loses
    // nothing, as the step only reads, and it ends this view of the data so that the next read
    // sees later commits.
    db().begin(db::TxMode::Read);
    step();
    db().rollback();
  }
  // Commits after the step, so the change is there for the next in_read. Searches made within the
  // step itself see the change before it is committed.
  template <class Step>
  void in_write(const Step& step) {
    db().begin(db::TxMode::Write);
    step();
    db().commit();
  }
  // Keyed by the name a product was created with, even after a rename: "Old name bread" still
  // leads to the row now called "Sliced loaf".
  std::map<std::string, std::int64_t> ids_;
};

TEST_F(CatalogueTextSearch, TheIndexFindsWhatALiteralCaseBlindContainsFinds) {
  using Names = std::vector<std::string>;
  const Names both_milks{"Fresh Milk 500ml", "Milk powder"};
  // Expected names are in name order. "k" finds "Plain flour" only through its new SKU, NEW-SKU,
  // and "X_5" finds the cotton through TX_50. "S_g" and "Su%r" would find "Sugar 1kg" if they
  // worked as wildcards, and the quoted OR would match widely if it were read as query syntax.
  const std::vector<std::pair<std::string, Names>> cases{
      {"milk", both_milks},
      {"MILK", both_milks},
      {"iLk 5", {"Fresh Milk 500ml"}},
      {"500", {"Fresh Milk 500ml"}},
      {"k-05", {"Fresh Milk 500ml"}},  // inside the SKU
      {"lk", both_milks},
      {"kg", {"Sugar 1kg"}},  // two characters that end a name
      {"1K", {"Sugar 1kg"}},
      {"qz", {}},
      {"k", {"Back again rice", "Fresh Milk 500ml", "Milk powder", "Plain flour", "Say \"cheese\" crackers",
             "Sugar 1kg"}},
      {"\"", {R"(Say "cheese" crackers)"}},
      {R"("cheese")", {R"(Say "cheese" crackers)"}},
      {R"(" OR ")", {}},
      {"a*", {"a* star anise"}},
      {"a* s", {"a* star anise"}},
      {"*", {"a* star anise"}},
      {"NEAR(", {"NEAR(x) tin"}},
      {"near(x", {"NEAR(x) tin"}},
      {"sku:", {}},
      {"%", {"100% cotton"}},
      {"0%", {"100% cotton"}},
      {"0% c", {"100% cotton"}},
      {"_", {"100% cotton"}},
      {"X_5", {"100% cotton"}},
      {"S_g", {}},
      {"Su%r", {}},
      {"\u00f1and", {}},  // the index folds every letter, LIKE only A to Z
      {"\u00d1AND", {"\u00d1and\u00fa feather"}},
      {"\u00fa", {"\u00d1and\u00fa feather"}},
      {"d\u00fa", {"\u00d1and\u00fa feather"}},
      {"D\u00da", {}},
      {"retired", {}},
      {"other shop", {}},
      {"bread", {}},
      {"sliced", {"Sliced loaf"}},
      {"old-sku", {}},
      {"new-sku", {"Plain flour"}},
      {"flour", {"Plain flour"}},
      {"deleted", {}},
      {"again", {"Back again rice"}},
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(found(text), names) << text;
}

// Every piece of one to four bytes of every name and SKU (some cut a character in two), as written and in capitals,
// finds what a plain scan of the products finds: inside a write, and in reads after it, where the pieces that no
// index narrows are answered from the copy of the names in memory.
TEST_F(CatalogueTextSearch, EveryPieceOfANameOrSkuFindsWhatAScanFinds) {
  std::set<std::string> pieces;
  // Takes in inactive products and the other shop's as well, so there are also pieces whose only
  // holders must not be found.
  auto rows = db().query("SELECT product_name FROM products UNION ALL SELECT sku FROM products");
  while (rows.next()) {
    const auto text = rows.text(0);
    for (std::size_t length = 1; length <= 4; ++length) {
      // Adding on the left keeps the unsigned arithmetic from going below zero when a text is
      // shorter than the piece: "F-1" has three bytes and gives no piece of four.
      for (std::size_t at = 0; at + length <= text.size(); ++at) {
        const auto piece = trimmed(text.substr(at, length));
        // A blank search finds nothing, while a contains test on empty text holds for every
        // product, so the two could not agree on such a piece.
        if (piece.empty()) continue;
        pieces.insert(piece);
        pieces.insert(ascii_upper(piece));
      }
    }
  }
  for (const auto& piece : pieces) EXPECT_EQ(found(piece), scanned(piece)) << piece;
  commit_the_shop();
  in_read([&] {
    for (const auto& piece : pieces) EXPECT_EQ(found(piece), scanned(piece)) << piece;
  });
}

TEST_F(CatalogueTextSearch, ACommonTextIsAnsweredInNameOrderUpToTheLimit) {
  (void)products(600);  // "P000" to "P599", SKUs "SKU-P000" on
  // Names passed in come first and the numbered ones are added behind them, for pages that begin
  // with another product.
  const auto names_from = [](int from, int count, std::vector<std::string> names = {}) {
    for (int i = from; i < from + count; ++i) names.push_back(fmt::format("P{:03}", i));
    return names;
  };
  const auto first_fifteen = [&](int from) { return names_from(from, 15); };
  EXPECT_EQ(found("sku-p"), first_fifteen(0));  // more candidates than are read by id
  // "Milk powder" holds a "p" and sorts before "P000", so it takes one of the 15 places and leaves
  // 14, P000 to P013. "Plain flour" matches too but sorts after the numbered names, since digits
  // come before letters.
  EXPECT_EQ(found("P"), names_from(0, 14, {"Milk powder"}));
  EXPECT_EQ(found("p3"), first_fifteen(300));
  EXPECT_EQ(found("p42"), names_from(420, 10));
  // Four names end in 42 below P420, then come the ten from P420 to P429, and P442 is the
  // fifteenth, so P542 falls off the page.
  EXPECT_EQ(found("42"), (std::vector<std::string>{"P042", "P142", "P242", "P342", "P420", "P421", "P422",
                                                    "P423", "P424", "P425", "P426", "P427", "P428", "P429", "P442"}));
}

// A shop where more products hold "blend" than the index hands over, nearly all far down the alphabet behind
// products that do not hold it; a few hold it early in their SKUs, two share a name, and some that hold it are
// inactive or another shop's.
class CatalogueCommonText : public CatalogueTextSearch {
 protected:
  void SetUp() override {
    CatalogueTextSearch::SetUp();
    // The remainder is 5 for 5, 102, 199 and 296, so just four of the 300 apples hold "blend", and
    // only in their SKUs. The other apples are what a walk in name order has to pass over.
    for (int i = 0; i < 300; ++i) {
      (void)product(fmt::format("Apple {:03}", i), i % 97 == 5 ? fmt::format("BLEND-{}", i) : fmt::format("APL-{}", i));
    }
    for (int i = 0; i < 600; ++i) (void)product(fmt::format("Zambia Blend {:03}", i), fmt::format("TEA-{:03}", i));
    (void)product("Zambia Blend 002", "TEA-DUP");
    (void)product("Zambia Blend 000 old", "TEA-OLD", /*active=*/false);
    (void)product("Another shop's blend", "X-1", true, kOtherShop);
    (void)product("Épice blend", "ÉP-1");
    // The tests on this shop open their own reads and writes, so the write that built it has to be
    // finished here.
    commit_the_shop();
  }
  // Mixes texts with hundreds of holders, texts of one or two characters, one found only in SKUs,
  // and É beside é, which LIKE keeps apart because it folds only A to Z.
  static constexpr std::string_view kTexts[] = {"blend", "BLEND", "Zambia", "nd 00", "blend-", "tea-", "a",
                                                "en",    "É", "é", "ice b"};
};

TEST_F(CatalogueCommonText, TheCopyInMemoryAndTheWalkAnswerWhatAScanAnswers) {
  in_read([&] {
    for (const auto text : kTexts) {
      // Asks the copy in memory directly. An empty optional means that it cannot answer, which
      // differs from an empty list, meaning that no product holds the text.
      EXPECT_EQ(first_holders_by_name(db(), kShop, text, NAME_SEARCH_LIMIT), scanned_ids(text)) << text;
      EXPECT_EQ(found(text), scanned(text)) << text;
    }
  });
  // Inside a write that changed a product the copy is out of date and cannot be rebuilt: the walk answers.
  in_write([&] {
    // Sets the SKU to the value it already has, so the expected pages stay the same while the
    // update still counts as a change to the products.
    db().execute("UPDATE products SET sku = sku WHERE id = ?", ids_.at("Milk powder"));
    for (const auto text : kTexts) {
      EXPECT_EQ(first_holders_by_name(db(), kShop, text, NAME_SEARCH_LIMIT), std::nullopt) << text;
      EXPECT_EQ(found(text), scanned(text)) << text;
    }
  });
  // The SKU BLEND-5 makes "Apple 005" the first holder by name, ahead of all the Zambia blends.
  EXPECT_EQ(found("blend").front(), "Apple 005");
}

TEST_F(CatalogueCommonText, ATextOrANameThatLikeReadsItsOwnWayIsLeftToTheWalk) {
  in_read([&] {
    // A lone lead byte, a text with a NUL inside and an encoded surrogate. The second is given its
    // length of 2, since a string built from the literal alone would stop at the NUL.
    for (const auto& text : {std::string("\xc3"), std::string("e\0", 2), std::string("\xed\xa0\x80")}) {
      EXPECT_EQ(first_holders_by_name(db(), kShop, text, NAME_SEARCH_LIMIT), std::nullopt);
      EXPECT_EQ(found(text), scanned(text));
    }
  });
  // One stored name with a broken character is enough: after this the copy declines even the
  // well-formed "blend", and search results must still equal the scan's.
  in_write([&] { (void)product("Broken \xc3 blend", "BRK-1"); });
  in_read([&] {
    EXPECT_EQ(first_holders_by_name(db(), kShop, "blend", NAME_SEARCH_LIMIT), std::nullopt);
    EXPECT_EQ(found("blend"), scanned("blend"));
  });
}

// The copy follows every change to what it holds, made by this server or by another program on the file.
TEST_F(CatalogueCommonText, TheNextSearchSeesEveryChangeToTheProducts) {
  // Each call opens a read of its own, so the page shows what was committed before it and not an
  // earlier view.
  const auto first_page = [&] {
    std::vector<std::string> names;
    in_read([&] { names = found("blend"); });
    return names;
  };
  const auto before = first_page();
  ASSERT_EQ(before.front(), "Apple 005");
  const auto zambia = [&](int i) {
    return db().scalar_int64("SELECT id FROM products WHERE product_name = ?", fmt::format("Zambia Blend {:03}", i))
        .value();
  };
  const auto apple = [&](int i) {
    return db().scalar_int64("SELECT id FROM products WHERE product_name = ?", fmt::format("Apple {:03}", i)).value();
  };
  // The changes run in this order and build on one another, each in its own write. The products
  // are looked up by name when a change runs, so a rename must not touch a name that a later entry
  // needs.
  const std::vector<std::pair<std::string, std::function<void()>>> changes{
      {"renamed", [&] { db().execute("UPDATE products SET product_name = 'Apple blend' WHERE id = ?", apple(1)); }},
      {"new SKU", [&] { db().execute("UPDATE products SET sku = 'APL-1' WHERE id = ?", apple(5)); }},
      {"deactivated", [&] { db().execute("UPDATE products SET is_active = 0 WHERE id = ?", zambia(0)); }},
      {"added", [&] { (void)product("Aloe blend", "ALO-1"); }},
      {"deleted", [&] { db().execute("DELETE FROM products WHERE id = ?", zambia(1)); }},
      {"moved", [&] { db().execute("UPDATE products SET business_id = ? WHERE id = ?", kOtherShop, apple(102)); }},
  };
  for (const auto& [what, change] : changes) {
    in_write(change);
    std::vector<std::string> page;
    in_read([&] {
      page = found("blend");
      // Checked after each change, so a failure names the kind of change that the search missed.
      EXPECT_EQ(page, scanned("blend")) << what;
    });
  }
  // Apple 005 lost its SKU and Apple 102 moved to the other shop, which leaves 199 and 296. "Apple
  // blend" sorts after the numbered apples, Zambia 000 and 001 are gone, and the shared name 002
  // takes two places: 4 + 2 + 9 = 15.
  EXPECT_EQ(first_page(), (std::vector<std::string>{"Aloe blend", "Apple 199", "Apple 296", "Apple blend",
                                                    "Zambia Blend 002", "Zambia Blend 002", "Zambia Blend 003",
                                                    "Zambia Blend 004", "Zambia Blend 005", "Zambia Blend 006",
                                                    "Zambia Blend 007", "Zambia Blend 008", "Zambia Blend 009",
                                                    "Zambia Blend 010", "Zambia Blend 011"}));
  // Another program's write goes through the same triggers.
  {
    // A second connection to the same file, which the server's own connection knows nothing about.
    // The surrounding block closes it before the next search.
    SQLite::Database other(engine_->file().string(), SQLite::OPEN_READWRITE);
    other.exec("UPDATE products SET product_name = 'Aardvark blend' WHERE product_name = 'Apple 000'");
  }
  EXPECT_EQ(first_page().front(), "Aardvark blend");
}

TEST_F(Catalogue, ALookupByIdUsesTheFirstTwoHundredIdsInactiveOnesIncluded) {
  auto ids = products(250);
  db().execute("UPDATE products SET is_active = 0 WHERE id = ?", ids[0]);
  db().execute("INSERT INTO inventory (business_id, branch_id, product_id, quantity) VALUES (?, ?, ?, 7)", kShop,
               kBranch, ids[1]);
  const auto found = catalogue_by_ids(db(), kShop, kBranch, ids);
  // 250 ids are asked for and 200 are used, counted in the order given: ids[0] is kept although
  // inactive, and ids[200], the 201st, is left out.
  ASSERT_EQ(found.size(), LOOKUP_BY_ID_LIMIT);
  std::set<std::int64_t> seen;
  for (const auto& entry : found) seen.insert(entry.id);
  EXPECT_TRUE(seen.contains(ids[0]));
  EXPECT_FALSE(seen.contains(ids[200]));
  const auto stocked = std::ranges::find(found, ids[1], &CatalogueProduct::id);
  EXPECT_EQ(stocked->stock, 7);
  // Without a branch the stock is 0, even though this product has 7 at the shop's branch.
  EXPECT_EQ(catalogue_by_ids(db(), kShop, std::nullopt, {ids[1]}).at(0).stock, 0);
  EXPECT_TRUE(catalogue_by_ids(db(), kShop, kBranch, {}).empty());
}

}  // namespace
}  // namespace tavrio::sales
