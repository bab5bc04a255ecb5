// The product search index over a database that already holds products: the migration indexes the active ones
// (with their SKUs) and leaves the deactivated ones out, and the index follows the products from then on.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/db/engine.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "tests/support/earlier_revision.hpp"
#include "tests/support/fts_matches.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::inventory {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSearchIndexRevision = "0036";

const fs::path& kProjectScripts = testing::project_migrations();

class ProductSearchMigration : public testing::EarlierRevisionTest {
 protected:
  // The database at the newest revision before the index, with three products, one of them deactivated.
  void SetUp() override {
    migrate_to_just_before(kSearchIndexRevision, R"sql(
      INSERT INTO businesses (id, business_name) VALUES (1, 'Kato Hardware');
      INSERT INTO products (id, business_id, product_name, sku, is_active) VALUES
        (1, 1, 'Nile cement 50kg', 'CEM-50', 1), (2, 1, 'Roofing nails', NULL, 1), (3, 1, 'Old cement', 'CEM-0', 0);
    )sql");
  }

  std::vector<std::int64_t> matching(const std::string& query) {
    return testing::fts_matches(engine_, "product_search", query);
  }

};

TEST_F(ProductSearchMigration, TheExistingActiveProductsAreIndexedAndTheIndexFollowsThem) {
  db::run_migrations(engine_, kProjectScripts);
  EXPECT_EQ(matching("\"cement\""), std::vector<std::int64_t>{1});
  EXPECT_EQ(matching("\"cem-\""), std::vector<std::int64_t>{1});
  EXPECT_EQ(matching("\"NAILS\""), std::vector<std::int64_t>{2});

  {
    db::Session s(engine_);
    s.execute("UPDATE products SET is_active = 1 WHERE id = 3");
    s.execute("UPDATE products SET product_name = 'Roofing screws' WHERE id = 2");
    s.execute("DELETE FROM products WHERE id = 1");
  }
  EXPECT_EQ(matching("\"cement\""), std::vector<std::int64_t>{3});
  EXPECT_TRUE(matching("\"nails\"").empty());
  EXPECT_EQ(matching("\"screws\""), std::vector<std::int64_t>{2});
  db::Session s(engine_);
  EXPECT_EQ(s.scalar_int64("SELECT count(*) FROM product_search"), 2);
}

}  // namespace
}  // namespace tavrio::inventory
