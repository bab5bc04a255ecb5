// The branch screens: the list, a new branch and its refusals (codes in use, and codes that would number documents
// like another branch, a renamed branch's old code among them), edits audited field by field, the active switch,
// and ids that name no branch of the business.
#include <gtest/gtest.h>

#include <cstddef>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/core/organisation/branches.hpp"
#include "app/db/session.hpp"
#include "tests/support/shop_fixture.hpp"
#include "tests/support/test_records.hpp"

namespace tavrio {
namespace {

using nlohmann::json;
using testing::HttpResult;
using Form = std::map<std::string, std::string>;

// The list's address, which is also where accepted changes redirect and the stem of the edit and
// switch paths.
constexpr const char* kBranches = "/core/branches";

// Taken from the local date, which can be in a different year from UTC for some hours around New
// Year.
int this_year() { return static_cast<int>(local_today().year()); }

// Posts the branch forms as the owner and reads the results back from the database. The helpers
// start from a complete form, so a test names just the fields it is about, and each read opens its
// own session, so it sees what the request committed.
class BranchScreens : public testing::ShopFixture {
 protected:
  // Looks in the fixture's own business unless another is named. A test must name the other
  // business to see that business's branch.
  std::optional<BranchRecord> branch(std::int64_t id, std::optional<std::int64_t> business = std::nullopt) {
    db::Session s(engine());
    return find_business_branch(s, business.value_or(business_id_), id);
  }
  // Counts over all businesses. The -1 stands for a read that gave no value, so it cannot pass for
  // a real count.
  std::int64_t branch_count() {
    db::Session s(engine());
    return s.scalar_int64("SELECT count(*) FROM branches").value_or(-1);
  }
  // Compares the code exactly as stored, so it also shows whether spaces were trimmed. Empty means
  // that no branch of this business has the code.
  std::optional<std::int64_t> branch_with_code(const std::string& code) {
    db::Session s(engine());
    return s.scalar_int64("SELECT id FROM branches WHERE business_id = ? AND branch_code = ?", business_id_, code);
  }
  // Stores an invoice counter for the current year as though numbering had already begun. The
  // prefix is free, so it can carry a code the branch no longer has or never had.
  void add_counter(std::int64_t branch_id, const std::string& prefix) {
    (void)insert("INSERT INTO document_sequences (key, year, branch_id, prefix, next_number) "
                 "VALUES ('sales_invoice', ?, ?, ?, 5)",
                 this_year(), branch_id, prefix);
  }

  // Sends every text field of the form, blank unless typed over, because a blank field and a
  // missing one are answered differently.
  HttpResult add(const Form& typed) {
    Form form = {{"branch_code", ""}, {"branch_name", ""}, {"address", ""}, {"city", ""},
                 {"district", ""},    {"phone", ""},       {"email", ""}};
    for (const auto& [field, value] : typed) form[field] = value;
    return owner_client().submit_form("/core/branches/new", form);
  }
  // The edit form as the page posts it for a stored branch, with some fields typed over.
  HttpResult edit(std::int64_t id, const Form& typed) {
    // Read afresh for each edit, so the form carries what earlier edits stored and the untouched
    // fields count as unchanged. `value()` throws when the id is not in the fixture's business.
    const auto stored = branch(id).value();
    Form form = {{"branch_code", stored.branch_code}, {"branch_name", stored.branch_name},
                 {"address", stored.address.value_or("")}, {"city", stored.city.value_or("")},
                 {"district", stored.district.value_or("")}, {"phone", stored.phone.value_or("")},
                 {"email", stored.email.value_or("")}};
    for (const auto& [field, value] : typed) form[field] = value;
    return owner_client().submit_form(edit_path(id), form);
  }
  static std::string edit_path(std::int64_t id) { return std::string(kBranches) + "/" + std::to_string(id) + "/edit"; }
  static std::string toggle_path(std::int64_t id) {
    return std::string(kBranches) + "/" + std::to_string(id) + "/toggle-active";
  }

  // An accepted change and an id that names no branch both get this answer, so a test that must
  // tell them apart also looks at the stored branch.
  static void expect_back_to_list(const HttpResult& answer) {
    EXPECT_EQ(answer.status, 303) << answer.body;
    EXPECT_EQ(answer.header("Location"), kBranches);
  }
  // Looks in the page's text rather than its markup, where the quotes around a code may be written
  // as entities.
  static void expect_refused(const HttpResult& answer, const std::string& sentence) {
    EXPECT_EQ(answer.status, 400);
    EXPECT_NE(testing::html_text(answer.body).find(sentence), std::string::npos) << sentence << "\n" << answer.body;
  }
};

TEST_F(BranchScreens, TheListShowsTheBusinessBranchesByNameToBranchManagersOnly) {
  (void)add_branch("ARU", "Arua", false);
  const auto page = owner_client().get(kBranches);
  ASSERT_EQ(page.status, 200) << page.body;
  const auto table = page.body.substr(page.body.find("<tbody>"));  // the frame's switcher lists them too
  const auto arua = table.find("<td>Arua</td>");
  const auto head_office = table.find("<td>Head Office <span class=\"badge badge-info\">Head office</span></td>");
  const auto wandegeya = table.find("<td>Wandegeya</td>");
  // Arua was added last yet must come first, so the order is by name and not by id.
  EXPECT_LT(arua, head_office);
  EXPECT_LT(head_office, wandegeya);
  // `npos` is the largest value, so the two comparisons above fail when Arua or Head Office is
  // missing but would pass without Wandegeya. This check closes that gap.
  EXPECT_NE(wandegeya, std::string::npos);
  EXPECT_EQ(page.body.find("Mbale Head Office"), std::string::npos) << "the other business's branch";

  // This role may manage settings but not branches, which shows that one permission does not stand
  // in for the other.
  const auto clerk = signed_in(add_user("okello", "Okello", "", add_role("Settings", {"core.manage_settings"})));
  (void)clerk->get("/dashboard");
  EXPECT_EQ(clerk->get(kBranches).status, 403);
  EXPECT_EQ(clerk->get("/core/branches/new").status, 403);
  EXPECT_EQ(clerk->submit_form("/core/branches/new", {{"branch_code", "KR"}, {"branch_name", "Kampala Road"}}).status,
            403);
  EXPECT_EQ(clerk->get(edit_path(second_branch_id_)).status, 403);
  EXPECT_EQ(clerk->submit_form(toggle_path(second_branch_id_), {}).status, 403);
  // The refused posts must also have left no trace: the branch is still active and the new code
  // was not stored.
  EXPECT_TRUE(branch(second_branch_id_)->is_active);
  EXPECT_FALSE(branch_with_code("KR"));
}

TEST_F(BranchScreens, ANewBranchIsStoredTrimmedActiveNotTheHeadOfficeAndAuditedAndTheSwitcherOffersIt) {
  // The spaces around the code, name and phone are there to be trimmed, and the city is nothing
  // but spaces.
  expect_back_to_list(add({{"branch_code", " KR "},
                           {"branch_name", " Kampala Road "},
                           {"address", "Plot 5, Kampala Road"},
                           {"district", "Kampala"},
                           {"phone", " 0772 000000 "},
                           {"city", "  "}}));
  const auto id = branch_with_code("KR");
  ASSERT_TRUE(id);
  const auto stored = branch(*id).value();
  EXPECT_EQ(stored.branch_name, "Kampala Road");
  EXPECT_EQ(stored.address, "Plot 5, Kampala Road");
  // A field of spaces is stored as null, and so is the email, which `add` posts blank. Later
  // comparisons can then treat "nothing typed" and "nothing stored" as equal.
  EXPECT_EQ(stored.city, std::nullopt);
  EXPECT_EQ(stored.district, "Kampala");
  EXPECT_EQ(stored.phone, "0772 000000");
  EXPECT_EQ(stored.email, std::nullopt);
  EXPECT_TRUE(stored.is_active);
  EXPECT_FALSE(stored.is_head_office);
  const auto entries = testing::audit_entries(engine(), "branches");
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].record_id, *id);
  EXPECT_EQ(entries[0].action, "create");
  // A creation has no old values to set against new ones, so its audit row carries no changes.
  EXPECT_TRUE(entries[0].changes.is_null());
  EXPECT_EQ(entries[0].user_id, owner_id_);
  // The option's text is left open at the end, since the switcher may write more after the name.
  EXPECT_NE(owner_client().get("/dashboard").body.find("<option value=\"" + std::to_string(*id) + "\">Kampala Road"),
            std::string::npos)
      << "the frame's branches follow at once";
}

TEST_F(BranchScreens, ANewBranchIsRefusedForABlankACodeInUseOrACodeThatNumbersLikeAnotherBranch) {
  (void)add_branch("HQ1", "Kireka", false);
  // This code has no letter or digit to number with, so the branch's documents carry "B" and its
  // id instead. One of the cases below types that very code.
  const auto dot = add_branch(".", "Market stall", false);
  // The id the next branch will get. Say the highest is 5: Bweyogerere is stored as 6 and coded
  // "B7", because 7 is the id a branch coded "--" would get. That branch would number as "B7" as
  // well, so it is refused.
  const auto next_id = [this] {
    db::Session s(engine());
    return s.scalar_int64("SELECT max(id) + 1 FROM branches").value();
  };
  // A branch coded like the segment that the id of the next branch gives a code made only of punctuation.
  (void)add_branch("B" + std::to_string(next_id() + 1), "Bweyogerere", false);
  struct Case {
    std::string code;
    std::string name;
    std::string sentence;
  };
  // An exact match is told that the code is in use. The others match only once punctuation is
  // dropped and letters are raised: "HQ-1" becomes HQ1, which is Kireka's, and "wdg" becomes WDG,
  // which is Wandegeya's.
  const std::vector<Case> cases = {
      {"", "Kampala Road", "Branch code and name are required."},
      {"KR", "   ", "Branch code and name are required."},
      {"HQ", "Kampala Road", "Branch code 'HQ' is already in use."},
      {"HQ-1", "Kampala Road", "Branch code 'HQ-1' would number documents like branch 'Kireka'."},
      {"wdg", "Kampala Road", "Branch code 'wdg' would number documents like branch 'Wandegeya'."},
      {"B" + std::to_string(dot), "Kampala Road",
       "Branch code 'B" + std::to_string(dot) + "' would number documents like branch 'Market stall'."},
      {"--", "Kampala Road", "Branch code '--' would number documents like branch 'Bweyogerere'."},
  };
  // Taken after the set-up, so the added branches are counted and any further one comes from a
  // case.
  const auto branches_before = branch_count();
  for (const auto& c : cases) {
    const auto answer = add({{"branch_code", c.code}, {"branch_name", c.name}, {"phone", "0772 111111"}});
    expect_refused(answer, c.sentence);
    EXPECT_NE(answer.body.find("value=\"0772 111111\""), std::string::npos) << "the typed values are kept";
  }
  EXPECT_EQ(branch_count(), branches_before);
  EXPECT_TRUE(testing::audit_entries(engine(), "branches").empty());
  // A form without the code field is answered 422, unlike one where the field is there but blank,
  // which gets 400 and a sentence.
  EXPECT_EQ(owner_client().submit_form("/core/branches/new", {{"branch_name", "Kampala Road"}}).status, 422);
}

TEST_F(BranchScreens, ARenamedBranchsOldCodeStaysTakenWhileItsCountersCarryIt) {
  // The counter carries the code the branch has now, so after the rename it is the one place where
  // the old code lives on.
  add_counter(second_branch_id_, "INV-WDG");
  add_counter(head_office_id_, "INV-KR");  // a prefix corrected on the numbering screen
  expect_back_to_list(edit(second_branch_id_, {{"branch_code", "WAN"}}));
  EXPECT_EQ(branch(second_branch_id_)->branch_code, "WAN") << "its own counters do not hold a branch back";

  const std::string like_wandegeya = "would number documents like branch 'Wandegeya'.";
  // "WDG" is held by the counter and "W-A-N" by the new code WAN, so the renamed branch keeps both
  // for itself.
  expect_refused(add({{"branch_code", "WDG"}, {"branch_name", "Wandegeya Market"}}), like_wandegeya);
  expect_refused(add({{"branch_code", "W-A-N"}, {"branch_name", "Wandegeya Market"}}), like_wandegeya);
  // No branch has the code KR. It is refused solely because a counter of the head office numbers
  // with it.
  expect_refused(add({{"branch_code", "KR"}, {"branch_name", "Kampala Road"}}),
                 "Branch code 'KR' would number documents like branch 'Head Office'.");
  // An edit is checked against other branches' counters just as a new branch is.
  expect_refused(edit(head_office_id_, {{"branch_code", "wdg"}}), like_wandegeya);
  EXPECT_EQ(branch(head_office_id_)->branch_code, "HQ");
  // The old code may be taken back, since the counter that holds it belongs to this same branch.
  expect_back_to_list(edit(second_branch_id_, {{"branch_code", "WDG"}}));
}

TEST_F(BranchScreens, OfCodesThatNumberAlikePostedAtOnceOnlyOneIsAdded) {
  // Eight spellings that all come down to KR1, so at most one of them can be stored.
  const std::vector<std::string> codes = {"KR1", "KR-1", "kr1", "K R 1", "K-R-1", "kr-1", "K.R.1", "KR 1"};
  std::vector<std::unique_ptr<testing::TestClient>> admins;
  // Each request has its own session, and all are signed in before any thread starts, so the race
  // is between the posts alone.
  for (std::size_t i = 0; i < codes.size(); ++i) admins.push_back(signed_in(owner_id_));
  std::latch start(static_cast<std::ptrdiff_t>(codes.size()));
  std::vector<std::future<int>> statuses;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // `i` is copied because the loop goes on changing it; the rest is captured by reference and
    // outlives the threads, which are waited for below.
    statuses.push_back(std::async(std::launch::async, [&, i] {
      // Holds each thread until all eight have arrived. Without it the first post could be
      // finished before the last began, and nothing would be tested.
      start.arrive_and_wait();
      const Form form = {{"branch_code", codes[i]}, {"branch_name", codes[i]}};
      return admins[i]->submit_form("/core/branches/new", form).status;
    }));
  }
  std::multiset<int> answered;
  for (auto& status : statuses) answered.insert(status.get());
  EXPECT_EQ(answered.count(303), 1U);
  // One 303 and seven 400s make up all eight answers, so no loser of the race failed with a server
  // error or a locked database.
  EXPECT_EQ(answered.count(400), codes.size() - 1);
  EXPECT_EQ(branch_count(), 4) << "the fixture's three and one of these";
}

TEST_F(BranchScreens, AnEditKeepingItsCodeIsAcceptedAndOnlyChangedFieldsAreAudited) {
  (void)add_branch("H-Q", "Old head office", false);  // numbers like HQ, from before codes were checked
  // The form posts HQ again, which numbers like H-Q, yet it is accepted because the code itself
  // did not change. Otherwise such a branch could not even be renamed.
  expect_back_to_list(edit(head_office_id_, {{"branch_name", "Main shop"}, {"city", "Kampala"}}));
  auto entries = testing::audit_entries(engine(), "branches");
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].record_id, head_office_id_);
  EXPECT_EQ(entries[0].action, "update");
  // Each changed field holds its old and new value, with null where nothing was stored. The fields
  // posted unchanged, the code among them, are left out.
  EXPECT_EQ(entries[0].changes, (json{{"branch_name", {"Head Office", "Main shop"}}, {"city", {nullptr, "Kampala"}}}));
  EXPECT_TRUE(branch(head_office_id_)->is_head_office);

  // The value is trimmed before it is compared, so " Kampala " equals the stored city.
  expect_back_to_list(edit(head_office_id_, {{"city", " Kampala "}}));
  EXPECT_EQ(testing::audit_entries(engine(), "branches").size(), 1U) << "nothing changed, nothing audited";

  // The new name is fine but the code is not, and the name must not be saved on its own; the last
  // check of this test confirms it.
  const auto refused = edit(head_office_id_, {{"branch_code", "WDG"}, {"branch_name", "Typed name"}});
  expect_refused(refused, "Branch code 'WDG' is already in use.");
  EXPECT_NE(refused.body.find("value=\"Typed name\""), std::string::npos);
  expect_refused(edit(head_office_id_, {{"branch_name", ""}}), "Branch code and name are required.");
  EXPECT_EQ(branch(head_office_id_)->branch_name, "Main shop");
}

TEST_F(BranchScreens, TheActiveSwitchFlipsAnyBranchAndIsAudited) {
  // The form says nothing about the wanted state: the switch turns over whatever is stored, so
  // posting it twice brings the branch back.
  expect_back_to_list(owner_client().submit_form(toggle_path(second_branch_id_), {}));
  EXPECT_FALSE(branch(second_branch_id_)->is_active);
  expect_back_to_list(owner_client().submit_form(toggle_path(second_branch_id_), {}));
  EXPECT_TRUE(branch(second_branch_id_)->is_active);
  expect_back_to_list(owner_client().submit_form(toggle_path(head_office_id_), {}));
  EXPECT_FALSE(branch(head_office_id_)->is_active) << "nothing protects the head office";
  const auto entries = testing::audit_entries(engine(), "branches");
  ASSERT_EQ(entries.size(), 3U);
  // The two entries mirror each other, which shows that the old value is the stored one and not a
  // fixed guess.
  EXPECT_EQ(entries[0].changes, (json{{"is_active", {true, false}}}));
  EXPECT_EQ(entries[1].changes, (json{{"is_active", {false, true}}}));
  EXPECT_EQ(entries[2].record_id, head_office_id_);
}

TEST_F(BranchScreens, AnIdThatNamesNoBranchOfTheBusinessAnswersAPlain303ToTheListAndChangesNothing) {
  const Form form = {{"branch_code", "TAKEN"}, {"branch_name", "Taken over"}};
  // The first id is a real branch of another business, the second names none. Both get the same
  // answer, so it does not give away that the first exists.
  for (const auto id : {other_head_office_id_, std::int64_t{987654}}) {
    expect_back_to_list(owner_client().get(edit_path(id)));
    expect_back_to_list(owner_client().submit_form(edit_path(id), form));
    // Even an empty form is sent back to the list, so the id is looked up before the fields are
    // judged.
    expect_back_to_list(owner_client().submit_form(edit_path(id), {}));
    expect_back_to_list(owner_client().submit_form(toggle_path(id), {}));
  }
  // The other business is named here because a lookup in the fixture's own would not find this
  // branch.
  const auto other = branch(other_head_office_id_, other_business_id_).value();
  EXPECT_EQ(other.branch_name, "Mbale Head Office");
  EXPECT_TRUE(other.is_active);
  EXPECT_TRUE(testing::audit_entries(engine(), "branches").empty());
}

}  // namespace
}  // namespace tavrio
