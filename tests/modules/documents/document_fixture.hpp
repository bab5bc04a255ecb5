#pragma once
// The document store's test ground: a real database file in a temporary data folder (so stored files land in its
// uploads folder) with a write transaction open for the whole test and a stopped clock. Business 1 has Grace (the
// acting user) and Peter; business 2 has Ruth. The sign-off entity is registered as the application does. Also
// the contents the store judges: a PDF, a program, a ZIP archive built entry by entry, and photos drawn by libvips.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/approvals/entity.hpp"
#include "app/db/engine.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "app/modules/documents/store.hpp"
#include "tests/support/refusal.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::documents::testing {

using namespace std::chrono_literals;

inline constexpr std::int64_t kShop = 1;
inline constexpr std::int64_t kOtherShop = 2;

inline const std::string kPdf = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
inline const std::string kProgram = "\x7F"
                                    "ELF\x02\x01\x01 a program";

// A ZIP archive of empty stored entries with these names: local headers, then the central directory and its end.
std::string zip_archive(const std::vector<std::string>& names);

// A JPEG of the size, of one grey; a PNG of the size whose left half is transparent and right half black.
std::string jpeg_of(int width, int height);
std::string png_half_transparent(int width, int height);
// A PNG of 1 × 1 whose header declares the size (the pixels are not there).
std::string png_header_declaring(std::uint32_t width, std::uint32_t height);

struct ImageFacts {
  int width = 0;
  int height = 0;
  std::string format;  // "jpeg", "png", ...
};
ImageFacts image_facts(const std::string& bytes);
// The pixel's first band (0 to 255).
int pixel_value(const std::string& bytes, int x, int y);

using ::tavrio::testing::refusal_sentence;

class DocumentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clock(clock_);
    approvals::register_entity(sign_off_entity());
    engine_ = std::make_unique<db::Engine>(settings().database_url());
    db::run_migrations(*engine_, std::filesystem::path(TAVRIO_SOURCE_DIR) / "migrations");
    db_ = std::make_unique<db::Session>(*engine_);
    db_->begin(db::TxMode::Write);
    db_->execute_script(R"sql(
      INSERT INTO businesses (id, business_name) VALUES (1, 'Kato Hardware'), (2, 'Mbale Stores');
      INSERT INTO roles (id, business_id, role_name) VALUES (1, 1, 'Manager');
      INSERT INTO users (id, business_id, role_id, first_name, last_name, username, password_hash) VALUES
        (1, 1, NULL, 'Grace', 'Kato', 'grace', 'x'), (2, 1, 1, 'Peter', 'Okello', 'peter', 'x'),
        (3, 2, NULL, 'Ruth', 'Namuli', 'ruth', 'x');
    )sql");
  }
  void TearDown() override { set_clock(nullptr); }

  [[nodiscard]] db::Session& db() { return *db_; }
  [[nodiscard]] User grace() { return load_user(db(), 1).value(); }
  [[nodiscard]] User peter() { return load_user(db(), 2).value(); }
  [[nodiscard]] User ruth() { return load_user(db(), 3).value(); }

  Document upload(const std::string& name, const std::string& content, UploadTarget target = {},
                  std::optional<std::string> claimed = std::nullopt) {
    return upload_document(db(), UploadedFile{name, std::move(claimed), content}, target, grace());
  }
  void set_setting(std::int64_t business_id, const std::string& key, const std::string& value) {
    db().execute("INSERT INTO settings (business_id, key, value) VALUES (?, ?, ?)", business_id, key, value);
  }
  [[nodiscard]] std::int64_t count(const std::string& from) {
    return db().scalar_int64("SELECT count(*) FROM " + from).value_or(-1);
  }
  [[nodiscard]] std::string stored_bytes(const Document& document) { return read_file(document.file_path); }

  ::tavrio::testing::TempHome home_;
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(
      std::chrono::sys_days{2026y / std::chrono::June / 15} + 12h);
  std::unique_ptr<db::Engine> engine_;
  std::unique_ptr<db::Session> db_;
};

}  // namespace tavrio::documents::testing
