#include "app/modules/sales/catalogue_names.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/base/text.hpp"
#include "app/db/session.hpp"

namespace tavrio::sales {

namespace {

const std::string kChanges = "SELECT changes FROM product_name_changes WHERE id = 1";
const std::string kActiveInNameOrder =
    "SELECT id, product_name, sku FROM products INDEXED BY ix_products_business_name "
    "WHERE business_id = ? AND is_active = 1 ORDER BY product_name, id";

// Whether the bytes are well-formed UTF-8: no stray or missing continuation byte, no overlong form, no surrogate
// and nothing above U+10FFFF.
bool is_well_formed_utf8(std::string_view text) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = byte(at);
    std::size_t length = 1;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead < 0x80) {
      ++at;
      continue;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return false;
    for (std::size_t next = at + 2; next < at + length; ++next) {
      if (byte(next) < 0x80 || byte(next) > 0xbf) return false;
    }
    at += length;
  }
  return true;
}

// Text that a byte search over lower-cased copies finds exactly where LIKE finds it.
bool byte_searchable(std::string_view text) {
  return text.find('\0') == std::string_view::npos && is_well_formed_utf8(text);
}

// One business's active products in name order (then id): each one's name and SKU in ASCII lower case, each
// ended by a NUL, one product after the other in one block, so that a search through the block meets the holders
// in order. A text without a NUL never matches across the end of a name.
class NameOrderCopy {
 public:
  NameOrderCopy(db::Session& db, std::int64_t business_id, std::int64_t changes) : changes_(changes) {
    auto row = db.query(kActiveInNameOrder, business_id);
    while (row.next()) {
      const auto name = row.text(1);
      const auto sku = row.optional_text(2).value_or("");
      searchable_ = searchable_ && byte_searchable(name) && byte_searchable(sku);
      ids_.push_back(row.int64(0));
      starts_.push_back(block_.size());
      block_ += ascii_lower(name);
      block_ += '\0';
      block_ += ascii_lower(sku);
      block_ += '\0';
    }
  }

  [[nodiscard]] std::int64_t changes() const { return changes_; }
  [[nodiscard]] bool searchable() const { return searchable_; }

  // The ids of the first `limit` products whose name or SKU holds the lower-cased text.
  [[nodiscard]] std::vector<std::int64_t> first_holders(std::string_view lowered, std::size_t limit) const {
    const std::string_view block(block_);
    std::vector<std::int64_t> ids;
    std::size_t from = 0;
    while (ids.size() < limit) {
      const auto found = block.find(lowered, from);
      if (found == std::string_view::npos) break;
      const auto product = static_cast<std::size_t>(std::ranges::upper_bound(starts_, found) - starts_.begin()) - 1;
      ids.push_back(ids_[product]);
      if (product + 1 == starts_.size()) break;
      from = starts_[product + 1];
    }
    return ids;
  }

 private:
  std::int64_t changes_;
  bool searchable_ = true;
  std::string block_;
  std::vector<std::size_t> starts_;  // where each product's name begins in the block
  std::vector<std::int64_t> ids_;
};

// The copies of the process, by the engine's generation (no two databases share one) and the business. Copies of
// a generation the engine has left are dropped as the next copy is kept.
class NameOrderCopies {
 public:
  using Key = std::pair<std::uint64_t, std::int64_t>;

  [[nodiscard]] std::shared_ptr<const NameOrderCopy> kept(const Key& key) const {
    const std::lock_guard lock(mutex_);
    const auto found = copies_.find(key);
    return found == copies_.end() ? nullptr : found->second;
  }

  void keep(const Key& key, std::shared_ptr<const NameOrderCopy> copy) {
    const std::lock_guard lock(mutex_);
    std::erase_if(copies_, [&](const auto& entry) { return entry.first.first != key.first; });
    copies_[key] = std::move(copy);
  }

  // One build at a time: a caller that finds another building walks the name index meanwhile.
  [[nodiscard]] std::unique_lock<std::mutex> try_build_turn() { return std::unique_lock(build_mutex_, std::try_to_lock); }

 private:
  mutable std::mutex mutex_;
  std::map<Key, std::shared_ptr<const NameOrderCopy>> copies_;
  std::mutex build_mutex_;
};

NameOrderCopies& copies() {
  static NameOrderCopies instance;
  return instance;
}

bool is_current(const std::shared_ptr<const NameOrderCopy>& copy, std::int64_t changes) {
  return copy && copy->changes() == changes;
}

// The copy as of the count of changes read, built when the one kept is older; nothing when it cannot be built now.
std::shared_ptr<const NameOrderCopy> current_copy(db::Session& db, std::int64_t business_id) {
  const auto changes = db.scalar_int64(kChanges).value_or(0);
  const NameOrderCopies::Key key{db.engine().generation(), business_id};
  if (auto copy = copies().kept(key); is_current(copy, changes)) return copy;
  // A copy built inside a write could hold what is then rolled back, under a count that a later change reaches.
  if (db.transaction_mode() == db::TxMode::Write) return nullptr;
  const auto turn = copies().try_build_turn();
  if (!turn.owns_lock()) return nullptr;
  if (auto copy = copies().kept(key); is_current(copy, changes)) return copy;
  auto copy = std::make_shared<const NameOrderCopy>(db, business_id, changes);
  copies().keep(key, copy);
  return copy;
}

}  // namespace

std::optional<std::vector<std::int64_t>> first_holders_by_name(db::Session& db, std::int64_t business_id,
                                                               std::string_view text, std::size_t limit) {
  if (text.empty() || !byte_searchable(text)) return std::nullopt;
  const auto copy = current_copy(db, business_id);
  if (!copy || !copy->searchable()) return std::nullopt;
  return copy->first_holders(ascii_lower(text), limit);
}

}  // namespace tavrio::sales
