// Supplier rates: the VAT a treatment stands for, the evaluated total, the insert rule, the ranking of a line's
// rates, and the award of a supplier through the approval engine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/base/errors.hpp"
#include "app/modules/procurement/queries.hpp"
#include "tests/modules/procurement/procurement_fixture.hpp"

namespace tavrio {
namespace {

using namespace procurement;
using ::testing::ElementsAre;
using testing::ProcurementFixture;

// Every test starts from one requisition with a product line and a free-text line, and one RFQ for
// it sent to two active suppliers of the first business. No VAT rate and no approval rule exist
// until a test adds them.
class RateTest : public ProcurementFixture {
 protected:
  // The order follows the ids: the requisition needs the product, and the RFQ needs the
  // requisition and both suppliers.
  void SetUp() override {
    ProcurementFixture::SetUp();
    cement_ = add_product("Cement");
    roofings_ = add_supplier("Roofings Ltd");
    hardware_ = add_supplier("Hardware World");
    requisition_ = requisition_of({product_line(cement_, "10"), free_line("Ladder", "1")});
    rfq_ = create_rfq(db(), requisition_.id, {roofings_, hardware_}, std::nullopt, owner_).id;
    // The items are taken by position, which relies on their coming back in the order they were
    // given: cement first, the ladder second.
    const auto items = requisition_items(db(), requisition_.id);
    cement_line_ = items.at(0).id;
    ladder_line_ = items.at(1).id;
  }

  // Keeps only the ids in ranked order, so a test can compare the whole ranking in one
  // expectation.
  std::vector<std::int64_t> ranked_ids(std::int64_t item) {
    std::vector<std::int64_t> ids;
    for (const auto& entry : compare_rates(db(), item)) ids.push_back(entry.id());
    return ids;
  }

  std::int64_t cement_ = 0, roofings_ = 0, hardware_ = 0, rfq_ = 0, cement_line_ = 0, ladder_line_ = 0;
  Requisition requisition_;
};

TEST_F(RateTest, ATreatmentStandsForItsVatPercentage) {
  // The default stands between an older and a newer row, so taking the first row would give 16 and
  // taking the latest would give 20.
  add_vat_rate("16.00", false);
  add_vat_rate("18.00", true);
  add_vat_rate("20.00", false);  // newer, but not the default
  // Case and outer spaces do not matter. A number directly before a percent sign, spaces allowed,
  // wins over the word beside it, so "exclusive 5 %" is 5 and not the configured 18. The 2 in "2
  // bags at 18%" has no sign and is passed over, and from "1.2.3%" only the well-formed end, 2.3,
  // is read.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"exclusive", "18"},      {"  Exempt ", "0"},        {"inclusive", "0"},  {"zero-rated", "0"},
      {"ZERO_RATED", "0"},      {"none", "0"},             {"zero", "0"},       {"12.5%", "12.5"},
      {"VAT 16.5 % on top", "16.5"}, {"2 bags at 18%", "18"}, {"1.2.3%", "2.3"}, {"exclusive 5 %", "5"},
  };
  for (const auto& [treatment, percent] : cases) {
    EXPECT_EQ(configured_vat_percent(db(), business_id_, treatment), number(percent)) << treatment;
  }
  // The rates above belong to the first business, so the other one has none configured and gets
  // zero instead of borrowing 18.
  EXPECT_EQ(configured_vat_percent(db(), other_business_id_, "exclusive"), Decimal{});
}

TEST_F(RateTest, TheEvaluatedRateAddsVatTransportAndChargesLessTheDiscount) {
  // The goods come to 3.5 x 1,250 = 4,375, and VAT is taken on them alone: 18% is 787.5. Transport
  // and discount enter afterwards: 4,375 + 5,000 - 1,000 = 8,375, and 788 of VAT makes 9,163.
  const QuotedCharges quoted{.quantity = number("3.5"), .rate = 1'250, .transport = 5'000, .discount = 1'000};
  const auto with_vat = evaluated_rate(quoted, number("18"));
  EXPECT_EQ(with_vat.vat, 788);  // 787.5 rounds half up
  EXPECT_EQ(with_vat.evaluated, 9'163);
  const auto without = evaluated_rate(quoted, Decimal{});
  EXPECT_EQ(without.vat, 0);
  EXPECT_EQ(without.evaluated, 8'375);
  // The goods are rounded half up even when there is no VAT: 0.5 x 3 = 1.5 becomes 2.
  EXPECT_EQ(evaluated_rate({.quantity = number("0.5"), .rate = 3}, Decimal{}).evaluated, 2);  // 1.5 rounds up
}

TEST_F(RateTest, ARecordedRateCarriesItsVatFromTheTreatmentAndTheBusinessRate) {
  add_vat_rate("18.00", true);
  struct Case {
    std::string treatment;
    Money evaluated;
  };
  // The charges are those of the test above, so 8,375 is the total before tax. Exclusive adds the
  // configured 18%, inclusive adds nothing, and a written 12.5% of 4,375 is 546.875, which rounds
  // to 547 and gives 8,922.
  const std::vector<Case> cases = {{"exclusive", 9'163}, {"inclusive", 8'375}, {"12.5 %", 8'922}};
  for (const auto& c : cases) {
    const auto rate = record_supplier_rate(
        db(), rfq_,
        {.supplier_id = roofings_,
         .product_id = cement_,
         .charges = {.quantity = number("3.5"), .rate = 1'250, .transport = 5'000, .discount = 1'000},
         .vat_treatment = c.treatment,
         .payment_terms = "30 days"},
        owner_);
    EXPECT_EQ(rate.evaluated_rate, c.evaluated) << c.treatment;
    // The VAT is worked back from the stored rate, so it must equal the evaluated total less the
    // 8,375 of goods, transport and discount.
    EXPECT_EQ(rate_vat_amount(rate), c.evaluated - 8'375) << c.treatment;
    EXPECT_EQ(rate.rfq_id, rfq_);
    EXPECT_EQ(rate.entered_by, owner_id_);
    // The input names neither a date nor a currency, so today and UGX are what the recorder or its
    // input type fills in.
    EXPECT_EQ(rate.quotation_date, local_today());
    EXPECT_EQ(rate.currency, "UGX");
  }
}

// The treatment asks for the business's rate and there is none, so the total stays at 2 x 1,000
// and the rate is still accepted.
TEST_F(RateTest, ExclusiveWithoutAVatRowAddsNothing) {
  EXPECT_EQ(rate_of(rfq_, roofings_, cement_, 1'000, "2").evaluated_rate, 2'000);
}

// insert_supplier_rate() stores a rate without the evaluation that record_supplier_rate() makes.
// An 18% default exists and the treatment is exclusive, yet no VAT enters the total.
TEST_F(RateTest, ARateWrittenOutsideTheRecorderKeepsTheTruncatedPreTaxSum) {
  add_vat_rate("18.00", true);
  struct Case {
    std::string quantity;
    Money rate, transport, discount, other_charges, expected;
  };
  // Fractions are cut and not rounded: 1.0015 x 1,000 = 1,001.5 is kept as 1,001, where rounding
  // half up would give 1,002. The third row also shows the other charges counted: 4,375 + 5,000 -
  // 1,000 + 200 = 8,575.
  const std::vector<Case> cases = {
      {"1.001", 1'000, 0, 0, 0, 1'001},         {"1.0015", 1'000, 0, 0, 0, 1'001},
      {"3.5", 1'250, 5'000, 1'000, 200, 8'575}, {"0.3333", 1, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto stored = insert_supplier_rate(
        db(), {.supplier_id = hardware_,
               .charges = {.quantity = number(c.quantity), .rate = c.rate, .transport = c.transport,
                           .discount = c.discount, .other_charges = c.other_charges},
               .vat_treatment = "exclusive"});
    EXPECT_EQ(stored.evaluated_rate, c.expected) << c.quantity;
  }
}

TEST_F(RateTest, RefusedRatesWriteNothing) {
  const auto inactive = add_supplier("Gone Ltd", false);
  const auto theirs = add_supplier("Mbale Supplies", true, other_business_id_);
  // This RFQ points at the first business's requisition, so its own business_id is what sets it
  // apart from an RFQ the owner may use.
  const auto their_rfq = write(
      "INSERT INTO rfqs (business_id, rfq_number, requisition_id, date_sent, status) VALUES (?, 'RFQ-X', ?, "
      "'2026-01-01', 'sent')",
      other_business_id_, requisition_.id);
  struct Case {
    std::int64_t rfq;
    SupplierRateCreate rate;
    std::string sentence;
  };
  // Builds a rate that is valid but for the value under test, so each case can be refused for one
  // reason only.
  const auto quote = [](std::int64_t supplier, std::string_view quantity, Money rate) {
    return SupplierRateCreate{.supplier_id = supplier, .charges = {.quantity = number(quantity), .rate = rate},
                              .vat_treatment = "exclusive"};
  };
  auto negative_transport = quote(roofings_, "1", 10);
  negative_transport.charges.transport = -1;
  auto negative_days = quote(roofings_, "1", 10);
  negative_days.delivery_days = -3;
  // An unknown RFQ and one of another business get the same sentence, and so do an inactive
  // supplier and a foreign one, so the answer does not tell that a record exists elsewhere. A
  // quantity of 0.00001 is refused just as zero is, although it is above zero as written.
  const std::vector<Case> cases = {
      {9999, quote(roofings_, "1", 10), "RFQ not found"},
      {their_rfq, quote(roofings_, "1", 10), "RFQ not found"},
      {rfq_, quote(inactive, "1", 10), "that supplier is not active and cannot submit a rate"},
      {rfq_, quote(theirs, "1", 10), "that supplier is not active and cannot submit a rate"},
      {rfq_, quote(roofings_, "0", 10), "supplier rate quantity must be greater than zero"},
      {rfq_, quote(roofings_, "0.00001", 10), "supplier rate quantity must be greater than zero"},
      {rfq_, quote(roofings_, "1", -10), "supplier rate money values cannot be negative"},
      {rfq_, negative_transport, "supplier rate money values cannot be negative"},
      {rfq_, negative_days, "delivery days cannot be negative"},
  };
  for (const auto& c : cases) {
    try {
      (void)record_supplier_rate(db(), c.rfq, c.rate, owner_);
      // Reached only when nothing was thrown, so an accepted rate fails the test instead of
      // passing unnoticed.
      ADD_FAILURE() << "accepted: " << c.sentence;
    } catch (const ValueError& refusal) {
      EXPECT_EQ(std::string(refusal.what()), c.sentence);
    }
  }
  // The loop rolls nothing back and the count reads the same transaction, so a row left behind by
  // any refused call would show here.
  EXPECT_EQ(db().scalar_int64("SELECT COUNT(*) FROM supplier_rates"), 0);
}

TEST_F(RateTest, ALinesRatesRankByEvaluatedTotalTheEarlierFirstOnATie) {
  // The dearest rate is recorded first, so the order of entry alone cannot give the expected
  // ranking. The totals are 12,000, 10,000 and 10,000, and the two equal ones are told apart by
  // which was recorded first.
  const auto dearer = rate_of(rfq_, roofings_, cement_, 1'200, "10");
  const auto earlier = rate_of(rfq_, hardware_, cement_, 1'000, "10");
  const auto later = rate_of(rfq_, roofings_, cement_, 1'000, "10");
  // Has no product, so it belongs to the free-text ladder line and must stay out of the cement
  // ranking.
  const auto ladder = rate_of(rfq_, hardware_, std::nullopt, 90'000);
  // Asks for the same product through a second requisition, so matching on the product alone would
  // put its rate of 1 at the top.
  const auto other_requisition = requisition_of({product_line(cement_, "1")});
  const auto other_rfq = create_rfq(db(), other_requisition.id, {roofings_}, std::nullopt, owner_);
  (void)rate_of(other_rfq.id, roofings_, cement_, 1);  // another requisition's, however cheap

  EXPECT_THAT(ranked_ids(cement_line_), ElementsAre(earlier.id, later.id, dearer.id));
  const auto ranked = compare_rates(db(), cement_line_);
  // Ranks count from 1, so the entry at index 2 has rank 3.
  EXPECT_EQ(ranked.at(0).rank, 1);
  EXPECT_EQ(ranked.at(2).rank, 3);
  EXPECT_EQ(ranked.at(2).evaluated_rate(), 12'000);
  EXPECT_THAT(ranked_ids(ladder_line_), ElementsAre(ladder.id));
  // An unknown line is an error and not an empty ranking.
  EXPECT_THROW((void)compare_rates(db(), 9999), ValueError);
}

TEST_F(RateTest, AnAwardWithoutARuleIsApprovedAtOnceByTheRecommender) {
  const auto rate = rate_of(rfq_, roofings_, cement_, 1'000, "10");
  // No approval rule exists for awards here, so the recommendation is approved within the same
  // call and the owner stands as both recommender and approver. The spaces around the reason are
  // trimmed, and a score left out stays empty and does not become zero.
  const auto award = recommend_supplier(db(), requisition_.id, rate.id, "  cheapest  ",
                                        {.price_score = number("4.5"), .quality_score = std::nullopt}, owner_);
  EXPECT_TRUE(award.is_approved());
  EXPECT_EQ(award.approved_by, owner_id_);
  EXPECT_EQ(award.recommended_by, owner_id_);
  EXPECT_EQ(award.reason, "cheapest");
  EXPECT_EQ(award.price_score, number("4.5"));
  EXPECT_EQ(award.quality_score, std::nullopt);
  EXPECT_EQ(requisition_awards(db(), requisition_.id).size(), 1U);
}

TEST_F(RateTest, AnAwardUnderARuleWaitsForTheQueueAndARejectionLeavesItUnapproved) {
  // The rule has to be in place before the award is recommended, since the recommendation is what
  // raises the approval request.
  const auto approver = add_approver_for("supplier_award");
  const auto rate = rate_of(rfq_, roofings_, cement_, 1'000, "10");
  const auto approved = recommend_supplier(db(), requisition_.id, rate.id, "cheapest", {}, owner_);
  EXPECT_FALSE(approved.is_approved());
  const auto request = approvals::latest_request(db(), "supplier_award", approved.id).value();
  // The request carries the evaluated total of the rate, 10 x 1,000, and not the unit rate, so a
  // rule on the amount would see what the award costs.
  EXPECT_EQ(request.amount, 10'000);
  EXPECT_EQ(request.title, "Award — Roofings Ltd — requisition " + requisition_.requisition_number + " — UGX 10,000");
  (void)approvals::approve(db(), request.id, approver);
  // The award is read again because the object returned earlier still shows it as it was before
  // the approval.
  EXPECT_EQ(find_supplier_selection(db(), approved.id)->approved_by, approver.id);

  // The same rate may be recommended again after an approved award, and the new one gets a request
  // of its own, found by its own id.
  const auto rejected = recommend_supplier(db(), requisition_.id, rate.id, "second opinion", {}, owner_);
  (void)approvals::reject(db(), approvals::latest_request(db(), "supplier_award", rejected.id)->id, approver, "no");
  // A rejected award stays on record, so a reader has to ask is_approved() and not just whether an
  // award exists.
  EXPECT_FALSE(find_supplier_selection(db(), rejected.id)->is_approved());
}

TEST_F(RateTest, AnAwardIsRefusedForARateOfAnotherRequisitionABlankReasonOrANegativeScore) {
  const auto other_requisition = requisition_of({product_line(cement_, "1")});
  const auto other_rfq = create_rfq(db(), other_requisition.id, {roofings_}, std::nullopt, owner_);
  // A genuine rate from the same supplier for the same product; only the requisition behind its
  // RFQ is wrong.
  const auto elsewhere = rate_of(other_rfq.id, roofings_, cement_, 1);
  const auto ours = rate_of(rfq_, roofings_, cement_, 1'000);
  struct Case {
    std::int64_t rate;
    std::string reason;
    RecommendationScores scores;
    std::string sentence;
  };
  // A rate of another requisition is reported like one that does not exist. A reason of spaces
  // alone counts as blank, and one negative score is enough for a refusal even when the others are
  // left out.
  const std::vector<Case> cases = {
      {elsewhere.id, "cheapest", {}, "supplier rate not found"},
      {9999, "cheapest", {}, "supplier rate not found"},
      {ours.id, "   ", {}, "a supplier recommendation requires a written reason"},
      {ours.id, "cheapest", {.delivery_score = number("-1")}, "recommendation scores cannot be negative"},
  };
  for (const auto& c : cases) {
    try {
      (void)recommend_supplier(db(), requisition_.id, c.rate, c.reason, c.scores, owner_);
      ADD_FAILURE() << "accepted: " << c.sentence;
    } catch (const ValueError& refusal) {
      EXPECT_EQ(std::string(refusal.what()), c.sentence);
    }
  }
  // Counts within the same transaction, so it also shows that no refused recommendation left an
  // award behind.
  EXPECT_EQ(db().scalar_int64("SELECT COUNT(*) FROM supplier_selections"), 0);
}

TEST_F(RateTest, ARequisitionAwaitingApprovalCannotBeAwarded) {
  (void)add_approver_for("requisition");
  // The rule above was added after SetUp, so the fixture's requisition is untouched by it, while
  // this one is created under it and waits for approval.
  const auto held = requisition_of({product_line(cement_, "1", 5'000)});
  // The rate belongs to the fixture's requisition and not to the held one. The refusal still
  // speaks of the approval, so the state of the requisition is checked before the rate is matched
  // to it; the other order would end in "supplier rate not found".
  const auto rate = rate_of(rfq_, roofings_, cement_, 1'000);
  try {
    (void)recommend_supplier(db(), held.id, rate.id, "cheapest", {}, owner_);
    ADD_FAILURE() << "a held requisition was awarded";
  } catch (const approvals::ApprovalRequired& refusal) {
    EXPECT_EQ(std::string(refusal.what()), "this requisition is awaiting approval; a supplier cannot be awarded yet");
  }
}

TEST_F(RateTest, HistoryAndScorecardReadOldestFirstAndTheNewestCard) {
  // The later quotation is inserted first, so the expected order can come only from the quotation
  // date and not from the ids. The third rate, from the other supplier, must stay out of the
  // history.
  const auto first = insert_supplier_rate(db(), {.supplier_id = roofings_, .product_id = cement_,
                                                 .charges = {.quantity = number("1"), .rate = 900},
                                                 .vat_treatment = "inclusive", .quotation_date = day("2026-03-01")});
  const auto older = insert_supplier_rate(db(), {.supplier_id = roofings_, .product_id = cement_,
                                                 .charges = {.quantity = number("1"), .rate = 800},
                                                 .vat_treatment = "inclusive", .quotation_date = day("2026-01-01")});
  (void)insert_supplier_rate(db(), {.supplier_id = hardware_, .product_id = cement_,
                                    .charges = {.quantity = number("1"), .rate = 700}, .vat_treatment = "inclusive"});
  std::vector<std::int64_t> ids;
  for (const auto& rate : rate_history(db(), cement_, roofings_)) ids.push_back(rate.id);
  EXPECT_THAT(ids, ElementsAre(older.id, first.id));

  // A supplier without a card for the period gives an empty result, not a card full of zeros.
  EXPECT_EQ(supplier_scorecard(db(), roofings_, "2026-Q1"), std::nullopt);
  // Two cards for the same supplier and period are allowed, and the one written last, 4.25, is the
  // one returned.
  for (const auto rating : {"3.50", "4.25"}) {
    (void)write("INSERT INTO supplier_performance (business_id, supplier_id, period, on_time_deliveries, rating) "
                "VALUES (?, ?, '2026-Q1', 4, ?)",
                business_id_, roofings_, rating);
  }
  EXPECT_EQ(supplier_scorecard(db(), roofings_, "2026-Q1")->rating, number("4.25"));
}

TEST_F(RateTest, PriceIntelligenceSummarisesTheBusinessesRatesNewestFirst) {
  // A lambda, so the same question is asked before and after the rates are written.
  const auto intelligence_of = [&] { return item_price_intelligence(db(), cement_, owner_); };
  // With no rates the figures are empty and not zero, so nobody can take a missing price for a
  // free one, and no average is divided by a count of zero.
  const auto empty = intelligence_of();
  EXPECT_EQ(empty.lowest_rate, std::nullopt);
  EXPECT_EQ(empty.average_rate, std::nullopt);
  EXPECT_TRUE(empty.previous_rates.empty());
  EXPECT_TRUE(empty.suppliers.empty());

  // The newest quotation is inserted first and the oldest last, so ids and dates run in opposite
  // directions and the order must come from the dates.
  const auto newest = insert_supplier_rate(db(), {.supplier_id = hardware_, .product_id = cement_,
                                                  .charges = {.quantity = number("1"), .rate = 1'000},
                                                  .vat_treatment = "inclusive", .quotation_date = day("2026-03-01")});
  (void)insert_supplier_rate(db(), {.supplier_id = roofings_, .product_id = cement_,
                                    .charges = {.quantity = number("1"), .rate = 1'500},
                                    .vat_treatment = "inclusive", .quotation_date = day("2026-02-01")});
  (void)insert_supplier_rate(db(), {.supplier_id = roofings_, .product_id = cement_,
                                    .charges = {.quantity = number("1"), .rate = 1'000},
                                    .vat_treatment = "inclusive", .quotation_date = day("2026-01-01")});
  (void)insert_supplier_rate(db(), {.supplier_id = add_supplier("Mbale Supplies", true, other_business_id_),
                                    .product_id = cement_, .charges = {.quantity = number("1"), .rate = 1},
                                    .vat_treatment = "inclusive"});
  const auto found = intelligence_of();
  // The suppliers do not follow the newest-first order of the rates: Roofings, added first in
  // SetUp, leads although the latest quotation is from Hardware World. Its two rates list it only
  // once.
  EXPECT_THAT(found.suppliers, ElementsAre(roofings_, hardware_));
  EXPECT_EQ(found.lowest_rate, 1'000);
  EXPECT_EQ(found.highest_rate, 1'500);
  // The three rates sum to 3,500, and a third of that is kept to six decimals, rounded up in the
  // last place.
  EXPECT_EQ(found.average_rate, number("1166.666667"));
  EXPECT_EQ(found.last_purchase_rate, 1'000);
  // The fourth rate is for the same product but from the other business's supplier. Were it
  // counted, there would be four rates and the lowest would be 1.
  EXPECT_EQ(found.previous_rates.size(), 3U);
  EXPECT_EQ(found.previous_rates.front().id, newest.id);
}

}  // namespace
}  // namespace tavrio
