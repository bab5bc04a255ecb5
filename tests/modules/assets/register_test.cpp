// The register: categories and registration with their refusals, hand-out and return, maintenance schedules and
// records, and the disposal's journal lines for a gain, a loss, neither and a donation.
#include "app/modules/assets/register.hpp"

#include <gtest/gtest.h>

#include "app/base/errors.hpp"
#include "app/modules/assets/depreciation.hpp"
#include "tests/modules/assets/assets_fixture.hpp"

namespace tavrio::assets {
namespace {

using accounting::refusal_sentence;
using std::chrono::August;
using std::chrono::June;
using Lines = std::vector<std::tuple<std::string, Money, Money>>;

// The class adds nothing to the fixture; TEST_F needs a class of this name to group the tests
// under it.
class Register : public AssetsFixture {};

TEST_F(Register, RegistrationCopiesTheCategoryDefaultsAndNumbersTheAsset) {
  const auto gen = generator(2026y / June / 1);
  EXPECT_EQ(gen.asset_code, "AST-HQ-2026-0001");
  EXPECT_EQ(gen.useful_life_years, 5);
  EXPECT_EQ(gen.depreciation_method, "straight_line");
  // The book value starts at the full cost. The salvage value is not taken off here, it limits
  // later depreciation.
  EXPECT_EQ(gen.current_book_value, 1'200'000);
  EXPECT_EQ(gen.status, "active");
  // The life is copied at registration, so this change must not show on the asset. The
  // depreciation rate behaves differently: the monthly run reads it from the category, and a
  // change there does reach assets already registered.
  db().execute("UPDATE asset_categories SET default_useful_life_years = 9 WHERE id = ?", equipment_);
  EXPECT_EQ(reload(gen).useful_life_years, 5) << "later changes of the category do not reach the asset";
  EXPECT_EQ(count("journal_entries"), 0) << "registering posts nothing";
}

TEST_F(Register, RegistrationRefusals) {
  const auto foreign = create_asset_category(db(), kOtherShop, {.name = "Theirs"}, grace()).id;
  // The limits sit just outside what is allowed: a salvage value of 11 on a cost of 10 is refused,
  // while one equal to the cost is accepted, and so is a life of 0. The last case names a category
  // that exists, but in another business, and is answered as if it did not exist.
  const std::pair<AssetInput, std::string> cases[] = {
      {{.asset_name = "", .purchase_cost = 10}, "asset_name is required"},
      {{.asset_name = "A", .purchase_cost = -1}, "purchase_cost cannot be negative"},
      {{.asset_name = "A", .purchase_cost = 10, .salvage_value = -1}, "salvage_value cannot be negative"},
      {{.asset_name = "A", .purchase_cost = 10, .salvage_value = 11}, "salvage_value cannot exceed purchase_cost"},
      {{.asset_name = "A", .purchase_cost = 10, .useful_life_years = -2}, "useful_life_years cannot be negative"},
      {{.asset_name = "A", .purchase_cost = 10, .category_id = foreign},
       "unknown category_id: " + std::to_string(foreign)},
  };
  for (const auto& [input, sentence] : cases) {
    EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)register_asset(db(), kShop, input, grace()); }), sentence);
  }
  // No savepoint surrounds the refused calls, so register_asset itself has to leave both tables
  // empty.
  EXPECT_EQ(count("assets"), 0);
  EXPECT_EQ(count("document_sequences"), 0) << "no number is taken for a refused asset";
}

TEST_F(Register, CategoryRefusals) {
  // The rate of 100 is refused although the case names no method and the default is straight_line,
  // so a rate is checked whatever the method. The account in the last case belongs to the other
  // business and counts as unknown.
  const std::pair<CategoryInput, std::string> cases[] = {
      {{.name = ""}, "name is required"},
      {{.name = "C", .default_useful_life_years = -1}, "default_useful_life_years cannot be negative"},
      {{.name = "C", .default_depreciation_rate = Decimal::from_units(100)},
       "reducing_balance rate must be between 0 and 100: got 100"},
      {{.name = "C", .asset_account_id = other_shop_account_},
       "unknown account_id: " + std::to_string(other_shop_account_)},
  };
  for (const auto& [input, sentence] : cases) {
    EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)create_asset_category(db(), kShop, input, grace()); }),
              sentence);
  }
  const auto made = create_asset_category(db(), kShop, {.name = "Tools"}, grace());
  EXPECT_EQ(made.default_depreciation_method, "straight_line");
}

TEST_F(Register, AnAssetIsHandedOutOnceAtATime) {
  const auto gen = generator(2026y / June / 1);
  const auto out = assign_asset(db(), gen.id, 1, "good", grace());
  // An empty returned_at is what marks an assignment as still open.
  EXPECT_FALSE(out.returned_at);
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)assign_asset(db(), gen.id, 1, std::nullopt, grace()); }),
            "asset " + std::to_string(gen.id) + " is already assigned (assignment #" + std::to_string(out.id) +
                ") — return it before reassigning");
  const auto back = return_asset(db(), gen.id, out.id, "scratched", grace());
  EXPECT_TRUE(back.returned_at);
  EXPECT_EQ(back.condition_in, "scratched");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)return_asset(db(), gen.id, out.id, std::nullopt, grace()); }),
            "assignment " + std::to_string(out.id) + " was already returned");
  // The asset is free again at this point, so the refusal can only be about the employee. Employee
  // 2 exists, but in business 2.
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)assign_asset(db(), gen.id, 2, std::nullopt, grace()); }),
            "unknown employee_id: 2")
      << "an employee of another business";
  const auto other = generator(2026y / June / 1);
  // Assigning the same asset to the same employee again works once it has come back. This
  // assignment stays open, so the refusal below comes from the mismatched asset and not from an
  // earlier return.
  const auto second = assign_asset(db(), gen.id, 1, std::nullopt, grace());
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)return_asset(db(), other.id, second.id, std::nullopt, grace()); }),
            "unknown assignment_id: " + std::to_string(second.id))
      << "an assignment of another asset is not there";
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)assign_asset(db(), 999, 1, std::nullopt, grace()); }),
            "unknown asset_id: 999");
}

TEST_F(Register, MaintenanceAdvancesItsSchedule) {
  const auto gen = generator(2026y / June / 1);
  const auto first = schedule_maintenance(db(), gen.id, "Service", 30, 2026y / June / 10, grace());
  // A second call for the same asset and type changes the existing schedule: the id stays and the
  // interval goes from 30 to 90 days.
  const auto same = schedule_maintenance(db(), gen.id, "Service", 90, 2026y / June / 20, grace());
  EXPECT_EQ(same.id, first.id) << "one schedule per type";
  EXPECT_EQ(same.frequency_days, 90);
  const auto record = record_maintenance(
      db(), gen.id, {.maintenance_date = 2026y / June / 1, .cost = 45'000, .schedule_id = same.id}, grace());
  // The next date counts from the day the work was done, not from the day it was planned: 1 June +
  // 90 days = 30 August, whereas the planned 20 June would lead to 18 September.
  EXPECT_EQ(record.next_due_date, 2026y / August / 30);
  const auto schedule = asset_schedules(db(), gen.id).front();
  EXPECT_EQ(schedule.next_due_date, 2026y / August / 30);
  EXPECT_EQ(schedule.last_done_date, 2026y / June / 1);

  const auto other = generator(2026y / June / 1);
  // The schedule id is real but belongs to the first asset. Accepting it would move that asset's
  // due date for work done on another one.
  EXPECT_EQ(refusal_sentence<ValueError>([&] {
              (void)record_maintenance(db(), other.id, {.maintenance_date = 2026y / June / 1, .schedule_id = same.id},
                                       grace());
            }),
            "unknown schedule_id: " + std::to_string(same.id) + " for asset " + std::to_string(other.id));
  EXPECT_EQ(refusal_sentence<ValueError>([&] {
              (void)record_maintenance(db(), gen.id, {.maintenance_date = 2026y / June / 1, .cost = -1}, grace());
            }),
            "cost cannot be negative");
  EXPECT_EQ(refusal_sentence<ValueError>([&] {
              (void)schedule_maintenance(db(), gen.id, "", 30, std::nullopt, grace());
            }),
            "maintenance_type is required");
  EXPECT_EQ(refusal_sentence<ValueError>([&] {
              (void)schedule_maintenance(db(), gen.id, "Oil", -5, std::nullopt, grace());
            }),
            "frequency_days cannot be negative");
}

class Disposal : public AssetsFixture {
 protected:
  // An asset of cost 1,000,000 whose depreciation so far leaves a book value of 400,000.
  Asset worn() {
    const auto a = asset({.asset_name = "Press", .purchase_date = 2026y / June / 1, .purchase_cost = 1'000'000,
                          .category_id = equipment_});
    // The value is written directly, with no depreciation entries behind it, so the disposal has
    // to work out the accumulated part as cost less book value: 1,000,000 - 400,000 = 600,000. The
    // returned copy was read before this update and still shows the old book value, so tests use
    // its id or reload it.
    db().execute("UPDATE assets SET current_book_value = 400000 WHERE id = ?", a.id);
    return a;
  }
  // Payment is fixed to cash here; the refusal of other methods is tested by calling dispose_asset
  // directly.
  AssetDisposal dispose(const Asset& a, Money proceeds, std::string_view type = "sold") {
    return dispose_asset(db(), a.id, proceeds, "cash", type, grace());
  }
};

TEST_F(Disposal, GainLossOrNeither) {
  // The gain or loss is the proceeds less the book value of 400,000, and it is the amount that
  // balances the entry. With 500,000 the debits are 500,000 + 600,000 and the credits 1,000,000 +
  // 100,000. A loss is a debit and stands before the cost line, a gain is a credit and stands
  // after it, and at 400,000 there is no such line at all.
  const struct {
    Money proceeds;
    Money gain_loss;
    Lines lines;
  } cases[] = {
      {500'000, 100'000,
       {{"Disposal proceeds: Press", 500'000, 0},
        {"Clear accumulated depreciation: Press", 600'000, 0},
        {"Remove asset cost: Press", 0, 1'000'000},
        {"Gain on disposal: Press", 0, 100'000}}},
      {300'000, -100'000,
       {{"Disposal proceeds: Press", 300'000, 0},
        {"Clear accumulated depreciation: Press", 600'000, 0},
        {"Loss on disposal: Press", 100'000, 0},
        {"Remove asset cost: Press", 0, 1'000'000}}},
      {400'000, 0,
       {{"Disposal proceeds: Press", 400'000, 0},
        {"Clear accumulated depreciation: Press", 600'000, 0},
        {"Remove asset cost: Press", 0, 1'000'000}}},
  };
  for (const auto& c : cases) {
    // Each case needs an asset of its own, because a disposal is final and a second one is
    // refused.
    const auto a = worn();
    const auto disposal = dispose(a, c.proceeds);
    EXPECT_EQ(disposal.gain_loss, c.gain_loss);
    // The disposal record keeps the book value from before the sale, while the asset itself drops
    // to 0 below.
    EXPECT_EQ(disposal.book_value, 400'000);
    EXPECT_EQ(lines_of(*disposal.journal_entry_id), c.lines) << c.proceeds;
    const auto after = reload(a);
    EXPECT_EQ(after.status, "disposed");
    EXPECT_EQ(after.current_book_value, 0);
  }
}

TEST_F(Disposal, ADonationOfAnAssetNeverDepreciated) {
  const auto a = asset({.asset_name = "Desk", .purchase_cost = 300'000, .category_id = equipment_});
  const auto disposal = dispose(a, 0, "donated");
  // The book value still equals the cost, so there is no accumulated depreciation to clear and
  // that line is left out. The proceeds line stays even at zero, and the whole 300,000 becomes the
  // loss.
  EXPECT_EQ(lines_of(*disposal.journal_entry_id),
            (Lines{{"Disposal proceeds: Desk", 0, 0}, {"Loss on disposal: Desk", 300'000, 0},
                   {"Remove asset cost: Desk", 0, 300'000}}));
  const auto entry = accounting::load_journal_entry(db(), *disposal.journal_entry_id).value();
  EXPECT_EQ(entry.description, "Disposal of Desk (donated)");
  EXPECT_EQ(entry.source_type, "asset_disposal");
}

TEST_F(Disposal, Refusals) {
  const auto a = worn();
  // This asset has no category at all, yet it is refused with the sentence about missing accounts,
  // the one a category without accounts would fit as well.
  const auto bare = asset({.asset_name = "Bare", .purchase_cost = 10});
  const auto id = std::to_string(a.id);
  const struct {
    std::int64_t asset;
    Money proceeds;
    std::string_view method;
    std::string_view type;
    std::string sentence;
  } cases[] = {
      {a.id, 1, "card", "sold", "payment method must be one of ['bank', 'cash', 'mobile_money']"},
      {a.id, 1, "cash", "lost", "disposal_type must be one of sold, scrapped, donated"},
      {a.id, -1, "cash", "sold", "proceeds cannot be negative"},
      {999, 1, "cash", "sold", "unknown asset_id: 999"},
      {bare.id, 1, "cash", "sold",
       "asset " + std::to_string(bare.id) + "'s category has no asset_account_id/depreciation_account_id configured"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_sentence<ValueError>(
                  [&] { (void)dispose_asset(db(), c.asset, c.proceeds, c.method, c.type, grace()); }),
              c.sentence);
  }
  // The refused calls recorded nothing, which also leaves the press free to be disposed of
  // properly in the next step.
  EXPECT_EQ(count("asset_disposals"), 0);
  (void)dispose(a, 1);
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)dispose(a, 1); }), "asset " + id + " has already been disposed");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)assign_asset(db(), a.id, 1, std::nullopt, grace()); }),
            "a disposed asset cannot be assigned");
  // The press was bought on 1 June 2026, so June falls within its life by date; being disposed of
  // is what keeps it out of the run.
  EXPECT_TRUE(run_depreciation(db(), kShop, "2026-06").empty()) << "a disposed asset is never depreciated";
}

TEST_F(Disposal, AnotherBusinessesAssetIsNotThere) {
  const auto a = worn();
  // dispose_asset takes no business id, so the business comes from the acting user. Changing it on
  // this copy is enough to make the asset unknown, with the same sentence as for an id that was
  // never given out.
  auto stranger = grace();
  stranger.business_id = kOtherShop;
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)dispose_asset(db(), a.id, 0, "cash", "sold", stranger); }),
            "unknown asset_id: " + std::to_string(a.id));
  EXPECT_FALSE(find_asset(db(), kOtherShop, a.id));
}

}  // namespace
}  // namespace tavrio::assets
