// The customer register over a real database: the phone rule at every way in, creation, the duplicate warning,
// the phone-first search and notes; suppliers' creation and search.

#include "app/modules/crm/customers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/modules/crm/phones.hpp"
#include "app/modules/crm/suppliers.hpp"
#include "tests/modules/crm/crm_fixture.hpp"

namespace tavrio::crm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Names = std::vector<std::string>;

// ---- The phone rule ---------------------------------------------------------------------------------------------

struct PhoneCase {
  // The phone as typed. It also serves as the trace text and, for a refused case, is quoted in the
  // expected message, blanks included.
  std::string raw;
  std::optional<std::string> stored;  // nothing: refused
};

// The four accepted spellings all come to the same nine digits, 772123456, behind +256: a leading
// 0 is replaced, a leading 256 is kept, and blanks and dashes drop out. The refused ones show that
// digits alone do not decide: "0772+123456" has the ten digits of a good number and fails on the
// place of its plus sign.
const std::vector<PhoneCase> kPhoneCases = {
    {"0772 123 456", "+256772123456"},
    {"+256-772-123456", "+256772123456"},
    {"772123456", "+256772123456"},
    {"256772123456", "+256772123456"},
    {"0772", std::nullopt},
    {"+256 0772 123456", std::nullopt},  // thirteen digits
    {"0772+123456", std::nullopt},       // a plus sign only at the start
    {" 0772 12 ", std::nullopt},         // quoted with its blanks
};

// The whole message a refusal must carry, built from the untouched input. A phone trimmed or
// normalised before being quoted would fail the comparison, as " 0772 12 " has blanks at both
// ends.
std::string refusal_of(const std::string& raw) {
  return fmt::format("'{}' doesn't look like a valid Ugandan phone number", raw);
}

// Runs one table of phones through the bare normaliser and through each creating function, so that
// a rule changed in one place and not in another shows up as a failure naming the function and the
// input.
class PhoneRule : public CrmFixture {
 protected:
  // Each way a phone enters the register, giving the stored phone.
  struct Creator {
    // Label for the failure trace only.
    const char* what;
    // The table whose row count must grow by one on success and stay put on a refusal; it has to
    // be the one that create writes to.
    const char* table;
    // Gives the phone of the returned record, or nothing when the record has none. It returns a
    // copy, so the value outlives the temporary record it was read from.
    std::function<std::optional<std::string>(const std::string&)> create;
  };
  // A new way of entering a phone needs only an entry here to be run against every case. The
  // lambdas hold the fixture's this pointer and call db() when they run, so they must not outlive
  // the test.
  std::vector<Creator> creators() {
    return {
        {"create_customer", "customers",
         [this](const std::string& raw) {
           return create_customer(db(), {.phone = raw, .name = "Sarah Namuli"}, clerk_).phone;
         }},
        {"quick_create_customer", "customers",
         [this](const std::string& raw) { return quick_create_customer(db(), raw, "Sarah Namuli", clerk_).phone; }},
        {"create_supplier", "suppliers",
         [this](const std::string& raw) {
           return create_supplier(db(), {.company_name = "Nile Cement", .phone = raw}, clerk_).phone;
         }},
    };
  }
};

TEST_F(PhoneRule, NormaliseGivesThePlus256FormOrRefusesQuotingTheInput) {
  for (const auto& c : kPhoneCases) {
    SCOPED_TRACE(c.raw);
    // A case with a stored form must return it; one without must throw. An exception on an
    // accepted phone is not caught here and fails the test at once.
    if (c.stored) {
      EXPECT_EQ(normalise_phone(c.raw), *c.stored);
      continue;
    }
    // Caught by hand because the message is compared as well as the type. ADD_FAILURE does not
    // throw, so a phone wrongly accepted is reported and the loop goes on to the next case.
    try {
      (void)normalise_phone(c.raw);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), refusal_of(c.raw));
    }
  }
}

// Rows pile up over the cases: each creator stores the same normal phone four times, so this also
// needs a repeated phone to be accepted for customers and for suppliers alike.
TEST_F(PhoneRule, CustomersAndSuppliersStoreTheNormalFormAndARefusedPhoneAddsNothing) {
  for (const auto& creator : creators()) {
    for (const auto& c : kPhoneCases) {
      SCOPED_TRACE(std::string(creator.what) + " \"" + c.raw + "\"");
      // Read anew for each case, as earlier cases and the other customer creator have already
      // added rows to the same table.
      const auto before = count(creator.table);
      if (c.stored) {
        // Compares two optionals, so a creator that returned no phone fails the check instead of
        // being dereferenced.
        EXPECT_EQ(creator.create(c.raw), c.stored);
        EXPECT_EQ(count(creator.table), before + 1);
        continue;
      }
      try {
        (void)creator.create(c.raw);
        ADD_FAILURE() << "accepted";
      } catch (const ValueError& e) {
        EXPECT_EQ(e.what(), refusal_of(c.raw));
      }
      // A refusal must leave no row behind, so the phone has to be checked before the insert or
      // the insert undone.
      EXPECT_EQ(count(creator.table), before);
    }
  }
}

// An empty phone and an absent one both have to end as SQL NULL, not as a refusal and not as an
// empty string.
TEST_F(PhoneRule, ASupplierWithoutAPhoneStoresNone) {
  for (const std::optional<std::string>& phone : {std::optional<std::string>(""), std::optional<std::string>()}) {
    const auto supplier = create_supplier(db(), {.company_name = "Nile Cement", .phone = phone}, clerk_);
    // coalesce tells the two apart: NULL reads as 'null', while a stored empty string would read
    // as '' and fail.
    EXPECT_EQ(db().scalar_text("SELECT coalesce(phone, 'null') FROM suppliers WHERE id = ?", supplier.id), "null");
  }
}

// ---- Creation -----------------------------------------------------------------------------------------------------

class RegisterCreation : public CrmFixture {};

// The values are picked to show what is left alone: the name keeps its outer blanks, the second
// phone its blank and dash, and the credit limit its minus sign. Only the main phone changes, from
// "0772 123 456" to "+256772123456".
TEST_F(RegisterCreation, ACustomerKeepsWhatItWasGivenWithOnlyThePhoneNormalised) {
  const auto customer = create_customer(db(),
                                        {.phone = "0772 123 456",
                                         .name = " Acme Traders ",
                                         .customer_type = "business",
                                         .contact_person = "Peter Ssali",
                                         .alt_phone = "0701 000-111",
                                         .email = "acme@example.ug",
                                         .address = "Plot 4, Kampala Road",
                                         .city = "Kampala",
                                         .district = "Kampala",
                                         .tin_number = "1000123456",
                                         .credit_limit = -5,
                                         .payment_terms_days = 30,
                                         .price_tier = "wholesale",
                                         .notes = "Pays on Fridays"},
                                        clerk_);
  // Reads the row back from the table instead of relying on the returned record, which could echo
  // its input without having stored it. The row reader is given the columns of CUSTOMER_COLUMNS,
  // so a field missing from that list would surface here.
  const auto stored = customers_from_rows(
      db().query(fmt::format("SELECT {} FROM customers WHERE id = ?", CUSTOMER_COLUMNS), customer.id));
  // ASSERT and not EXPECT, since front() on an empty vector is undefined.
  ASSERT_EQ(stored.size(), 1U);
  const auto& row = stored.front();
  EXPECT_EQ(row.business_id, kShop);
  EXPECT_EQ(row.created_by, clerk_.id);
  EXPECT_EQ(row.phone, "+256772123456");
  EXPECT_EQ(row.business_name, " Acme Traders ");
  EXPECT_EQ(row.customer_type, "business");
  EXPECT_EQ(row.contact_person, "Peter Ssali");
  EXPECT_EQ(row.alt_phone, "0701 000-111");
  EXPECT_EQ(row.email, "acme@example.ug");
  EXPECT_EQ(row.address, "Plot 4, Kampala Road");
  EXPECT_EQ(row.city, "Kampala");
  EXPECT_EQ(row.district, "Kampala");
  EXPECT_EQ(row.tin_number, "1000123456");
  EXPECT_EQ(row.credit_limit, -5);
  EXPECT_EQ(row.payment_terms_days, 30);
  EXPECT_EQ(row.price_tier, "wholesale");
  EXPECT_EQ(row.notes, "Pays on Fridays");
  EXPECT_TRUE(row.is_active);
  EXPECT_EQ(row.opening_balance, 0);
  // 19 is the length of "YYYY-MM-DD HH:MM:SS"; the time itself cannot be foretold, so only its
  // shape is checked.
  EXPECT_EQ(row.created_at.size(), 19U) << "set by the database clock";
  EXPECT_EQ(customer.id, row.id);
  EXPECT_EQ(customer.created_at, row.created_at) << "the returned record is the stored row";
}

// The call takes no business, so the user decides it: the other shop's clerk must give a customer
// of the other shop.
TEST_F(RegisterCreation, AQuickCustomerIsAnIndividualWithoutCreditInTheUsersBusiness) {
  const auto customer = quick_create_customer(db(), "0772123456", "", other_clerk_);
  EXPECT_EQ(customer.business_id, kOtherShop);
  EXPECT_EQ(customer.created_by, other_clerk_.id);
  EXPECT_EQ(customer.business_name, "") << "an empty name is the screens' concern";
  EXPECT_EQ(customer.customer_type, CUSTOMER_TYPE_INDIVIDUAL);
  EXPECT_EQ(customer.credit_limit, 0);
  EXPECT_EQ(customer.alt_phone, std::nullopt);
}

TEST_F(RegisterCreation, ASupplierKeepsWhatItWasGiven) {
  const auto supplier = create_supplier(db(),
                                        {.company_name = "Nile Cement",
                                         .phone = "+256 772 123 456",
                                         .contact_person = "Joan Auma",
                                         .email = "sales@nilecement.ug",
                                         .address = "Jinja",
                                         .tin_number = "1000999888",
                                         .payment_terms_days = 14,
                                         .is_withholding_agent = true,
                                         .bank_name = "Stanbic",
                                         .bank_account = "9030001234"},
                                        other_clerk_);
  // An empty query lists every supplier of the shop, which makes the search serve as the
  // read-back. It also shows that the row landed in the other clerk's shop.
  const auto stored = search_suppliers(db(), "", kOtherShop);
  ASSERT_EQ(stored.size(), 1U);
  const auto& row = stored.front();
  EXPECT_EQ(row.id, supplier.id);
  EXPECT_EQ(row.business_id, kOtherShop);
  EXPECT_EQ(row.created_by, other_clerk_.id);
  EXPECT_EQ(row.company_name, "Nile Cement");
  EXPECT_EQ(row.phone, "+256772123456");
  EXPECT_EQ(row.contact_person, "Joan Auma");
  EXPECT_EQ(row.email, "sales@nilecement.ug");
  EXPECT_EQ(row.address, "Jinja");
  EXPECT_EQ(row.tin_number, "1000999888");
  EXPECT_EQ(row.payment_terms_days, 14);
  EXPECT_TRUE(row.is_withholding_agent);
  EXPECT_EQ(row.bank_name, "Stanbic");
  EXPECT_EQ(row.bank_account, "9030001234");
  EXPECT_TRUE(row.is_active);
  EXPECT_EQ(row.created_at.size(), 19U);
}

// ---- The duplicate warning ------------------------------------------------------------------------------------

class CustomerDuplicates : public CrmFixture {
 protected:
  // Asks within kShop only and keeps the order of the answer, which the tests rely on.
  Names duplicates(const std::string& phone, const std::string& name) {
    return names(find_possible_duplicates(db(), kShop, phone, name));
  }
};

TEST_F(CustomerDuplicates, TwoCustomersMayShareAPhoneAndTheSecondIsWarnedOfTheFirst) {
  (void)quick_create_customer(db(), "0772 123 456", "Sarah Namuli", clerk_);
  // The two names have different keys, so the warning can come only from the phone, here spelled
  // another way than when it was stored.
  EXPECT_THAT(duplicates("+256-772-123456", "John Namuli"), ElementsAre("Sarah Namuli"));
  (void)quick_create_customer(db(), "+256-772-123456", "John Namuli", clerk_);
  // Order of creation, not of name: by name the second customer would come first.
  EXPECT_THAT(names(find_customers_by_phone(db(), kShop, "772123456")), ElementsAre("Sarah Namuli", "John Namuli"));
}

// Ids are compared and not names, because an active and an inactive customer share one name and
// only the id tells which was returned. The three expected namesakes all reduce to the key
// "acmetradersltd", whether the text stands in the business name or in the contact person.
TEST_F(CustomerDuplicates, ANameWarnsOfActiveCustomersOfTheSameKeyAfterThePhonesCustomers) {
  const auto active = add_customer("Acme Traders Ltd", "+256700000001");
  (void)add_customer("Acme Traders Ltd", "+256700000002", /*active=*/false);
  // Created after the active namesake but expected before it: the phone's customers lead. Being
  // inactive, it can be found by its phone only, so it drops out of the case whose phone is bad.
  const auto inactive_same_phone = add_customer("ACME-TRADERS LTD", "+256772123456", /*active=*/false);
  const auto by_contact = add_customer("Kato Stores", "+256700000003");
  db().execute("UPDATE customers SET contact_person = 'acme traders, ltd' WHERE id = ?", by_contact);
  (void)add_customer("Acme Traders", "+256700000004");  // another key
  (void)add_customer("Acme Traders Ltd", "+256700000005", true, kOtherShop);
  // Three letters of two bytes each, then " Supplies."; its key is just "supplies", as the letters
  // outside ASCII vanish. The customer named "..." after it has an empty key, and must not be
  // returned when the name asked for has an empty key too.
  const auto shared_stem = add_customer("\xc3\x8b\xc3\xab\xc3\xab Supplies.", "+256700000006");
  (void)add_customer("...", "+256700000007");

  struct Case {
    const char* what;
    std::string phone;
    std::string name;
    // In the expected order; the comparison is exact, so a customer returned twice fails as well.
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"the phone's customer, active or not, then the active namesakes", "0772 123 456", "acme traders ltd.",
       {inactive_same_phone, active, by_contact}},
      {"a phone that does not normalise matches nobody", "0772", "Acme Traders Ltd", {active, by_contact}},
      {"a name of punctuation gives the phone's customers only", "0772 123 456", "...", {inactive_same_phone}},
      {"nothing for a name of punctuation and a bad phone", "0772", " - ", {}},
      {"a stem of three characters, however many bytes", "0700 000 009", "\xc3\x8b\xc3\xab\xc3\xab Supplies",
       {shared_stem}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::int64_t> ids;
    for (const auto& customer : find_possible_duplicates(db(), kShop, c.phone, c.name)) ids.push_back(customer.id);
    EXPECT_EQ(ids, c.expected);
  }
}

TEST(NameKey, KeepsTheAsciiLettersAndDigitsInLowerCase) {
  EXPECT_EQ(name_key("Acme Traders Ltd."), "acmetradersltd");
  EXPECT_EQ(name_key("acme traders ltd"), "acmetradersltd");
  EXPECT_EQ(name_key("Shop No. 7"), "shopno7");
  // Both bytes of the accented letter are dropped. The blank after \xa9 ends the escape: a hex
  // digit there, such as an "a", would be read as part of it.
  EXPECT_EQ(name_key("Caf\xc3\xa9 Ntinda"), "cafntinda") << "letters outside ASCII vanish";
  EXPECT_EQ(name_key(" -.!"), "");
  EXPECT_EQ(name_key(""), "");
}

// ---- The phone-first search -----------------------------------------------------------------------------------

TEST(PhoneDigitVariants, AreTheDigitsAndWithoutTheirLeadingZero) {
  // Stored phones start with +256, so "0772" is not found in +256772123456 but "772" is. The form
  // with the zero still matters for second phones, which are stored as typed. For a lone "0" the
  // second form would be empty, and empty text is part of every phone, so it is left out.
  EXPECT_THAT(phone_digit_variants("0772"), ElementsAre("0772", "772"));
  EXPECT_THAT(phone_digit_variants("+256 772-1"), ElementsAre("2567721"));
  EXPECT_THAT(phone_digit_variants("0"), ElementsAre("0"));
  EXPECT_THAT(phone_digit_variants("Acan"), IsEmpty());
}

class CustomerSearch : public CrmFixture {
 protected:
  // GoogleTest calls only the most derived SetUp, so the base one is called by hand, before db()
  // is first used. Each customer below is reachable by a different route: main phone, second
  // phone, code or contact person.
  void SetUp() override {
    CrmFixture::SetUp();
    // Matches "Aca" by its name and, after the next line, by its code as well, which is what tests
    // that a customer comes once.
    const auto acan = add_customer("Acan Grace", "+256772123456");
    db().execute("UPDATE customers SET customer_code = 'ACA-01' WHERE id = ?", acan);
    const auto okello = add_customer("Okello Peter", "+256701555000");
    db().execute("UPDATE customers SET alt_phone = '0772 999 888' WHERE id = ?", okello);
    (void)add_customer("Acaye Tom", "+256750000111", /*active=*/false);
    // Its phone and name hold neither "772" nor "Aca", so only the code can find it, and it
    // therefore comes last in the results.
    const auto zed = add_customer("Zed Ltd", "+256750000222");
    db().execute("UPDATE customers SET customer_code = 'ACA-0772' WHERE id = ?", zed);
    const auto kato = add_customer("Kato Stores", "+256750000333");
    db().execute("UPDATE customers SET contact_person = 'Peter Ssali' WHERE id = ?", kato);
    (void)add_customer("Acan Mbale", "+256772123456", true, kOtherShop);
  }

  // The limit applies to each part of the search, by phone, by name and by code, so a result can
  // hold up to three times as many names.
  Names found(const std::string& query, std::size_t limit = CUSTOMER_SEARCH_LIMIT) {
    return names(search_customers(db(), query, kShop, limit));
  }
};

TEST_F(CustomerSearch, FindsByPhoneThenNameThenCodeEachCustomerOnce) {
  struct Case {
    std::string query;
    Names expected;
  };
  // "+256 772" gives the digits 256772, which the second phone '0772 999 888' and the code
  // 'ACA-0772' do not contain, hence one match where "0772" has three.
  const std::vector<Case> cases = {
      {"0772", {"Acan Grace", "Okello Peter", "Zed Ltd"}},  // phone, second phone, code
      {"772", {"Acan Grace", "Okello Peter", "Zed Ltd"}},
      {"+256 772", {"Acan Grace"}},
      {"Aca", {"Acan Grace", "Acaye Tom", "Zed Ltd"}},  // inactive included; Acan's code adds nothing
      {"aCA", {"Acan Grace", "Acaye Tom", "Zed Ltd"}},
      {"peter", {"Kato Stores", "Okello Peter"}},  // contact person and name, by name
      {"A_a", {"Acan Grace", "Acaye Tom", "Zed Ltd"}},  // typed wildcards stay wildcards
      {"#", {}},  // no digits, so no phone part that would match every phone
      {"  ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.query), c.expected) << '"' << c.query << '"';
}

TEST_F(CustomerSearch, EachPartIsCappedSoTheDefaultGivesAtMostSixtyPhoneMatchesFirst) {
  // Three of the fixture's own customers match "0772" and would shift the positions checked below.
  db().execute_script("DELETE FROM customers");
  for (int i = 1; i <= 25; ++i) {
    // Every fifth customer is inactive, among them "Phone 20" and "Coded 25", which stand at the
    // edges of their parts: leaving inactive ones out would change the result.
    const bool active = i % 5 != 0;
    (void)add_customer(fmt::format("Phone {:02}", i), fmt::format("+256772{:06}", i), active);
    (void)add_customer(fmt::format("Kiosk 0772-{:02}", i), fmt::format("+256701{:06}", i), active);
    const auto coded = add_customer(fmt::format("Coded {:02}", i), fmt::format("+256702{:06}", i), active);
    // Codes run against the names: "Coded 01" gets C0772-25 and "Coded 25" gets C0772-01. The
    // first twenty codes therefore end at C0772-20, held by "Coded 06", and an order by name or id
    // would not pass.
    db().execute("UPDATE customers SET customer_code = ? WHERE id = ?", fmt::format("C0772-{:02}", 26 - i), coded);
  }
  const auto all = found("0772");
  // ASSERT, since the lines below index up to 59. Those positions are written for a cap of 20 per
  // part and must change with CUSTOMER_SEARCH_LIMIT.
  ASSERT_EQ(all.size(), 3 * CUSTOMER_SEARCH_LIMIT);
  EXPECT_EQ(all[0], "Phone 01");
  EXPECT_EQ(all[19], "Phone 20");
  EXPECT_EQ(all[20], "Kiosk 0772-01");
  EXPECT_EQ(all[39], "Kiosk 0772-20");
  EXPECT_EQ(all[40], "Coded 25") << "codes in code order";
  EXPECT_EQ(all[59], "Coded 06");

  EXPECT_THAT(found("0772", 2), ElementsAre("Phone 01", "Phone 02", "Kiosk 0772-01", "Kiosk 0772-02", "Coded 25",
                                            "Coded 24"));
}

// The codes are found through their trigram index when the text has three characters or more and no wildcard; the
// answer is the same as the walk of every code gives, whichever way it is found.
TEST_F(CustomerSearch, ACodeIsFoundByAnyPartOfItWhateverItWasChangedTo) {
  const auto coded = add_customer("Namirembe Traders", "+256703000001");
  db().execute("UPDATE customers SET customer_code = 'KLA-ALPHA' WHERE id = ?", coded);
  const auto foreign = add_customer("Jinja Traders", "+256703000002", true, kOtherShop);
  db().execute("UPDATE customers SET customer_code = 'JIN-GAMMA' WHERE id = ?", foreign);
  struct Case {
    std::string query;
    Names expected;
  };
  // Both ways of finding a code are covered: "alpha" and "LA-AL" are long enough for the trigram
  // index, while "la" is too short for it and "K_A-A" has a wildcard.
  const std::vector<Case> before = {
      {"alpha", {"Namirembe Traders"}},  {"LA-AL", {"Namirembe Traders"}}, {"la", {"Namirembe Traders"}},
      {"K_A-A", {"Namirembe Traders"}},  {"gamma", {}},  // another business's code
      {"alphas", {}},
  };
  for (const auto& c : before) EXPECT_EQ(found(c.query), c.expected) << '"' << c.query << '"';

  // After a change the old text must stop matching and the new one start; a code set to NULL must
  // match nothing. An index left behind by an update would fail one of these.
  db().execute("UPDATE customers SET customer_code = 'KLA-BETA' WHERE id = ?", coded);
  EXPECT_THAT(found("alpha"), IsEmpty());
  EXPECT_THAT(found("beta"), ElementsAre("Namirembe Traders"));
  db().execute("UPDATE customers SET customer_code = NULL WHERE id = ?", coded);
  EXPECT_THAT(found("beta"), IsEmpty());
}

// 700 codes "BULK-AAB" and on, three letters counting up, given in the opposite order of the ids.
TEST_F(CustomerSearch, ACodeThatHundredsHoldComesInCodeOrderUpToTheCap) {
  // The letters spell 701 - i in base 26, with A for 0. For i = 700 that is 1, so "Mass 700" has
  // BULK-AAB; for i = 675 it is 26, so "Mass 675" has BULK-ABA, the first code holding "K-AB"; and
  // i = 673 gives 28, BULK-ABC.
  db().execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700) "
               "INSERT INTO customers (business_id, business_name, phone, customer_code) "
               "SELECT ?, printf('Mass %03d', i), printf('+256704%06d', i), "
               "'BULK-' || char(65 + (701 - i) / 676 % 26, 65 + (701 - i) / 26 % 26, 65 + (701 - i) % 26) "
               "FROM n",
               kShop);
  EXPECT_THAT(found("BULK", 3), ElementsAre("Mass 700", "Mass 699", "Mass 698"));
  EXPECT_THAT(found("K-AB", 2), ElementsAre("Mass 675", "Mass 674"));
  EXPECT_THAT(found("ABC"), ElementsAre("Mass 673"));
}

// A phone or a name that hundreds hold (more than the search's index answers) comes by name up to the cap, as a
// rare one does: 2,100 customers "Mass 2100" down to "Mass 0001", their phones counting up.
TEST_F(CustomerSearch, APhoneOrANameThatHundredsHoldComesByNameUpToTheCap) {
  // Names run against ids and phones: i = 2100 makes "Mass 0001" with +256772002100. Results in id
  // or phone order would therefore start with "Mass 2100".
  db().execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2100) "
               "INSERT INTO customers (business_id, business_name, phone) "
               "SELECT ?, printf('Mass %04d', 2101 - i), printf('+256772%06d', i) FROM n",
               kShop);
  // "Mass 0772" has a matching phone too, but the cap of 2 cuts it from the phone part, so the
  // name part can still give it. The customer matched by second phone sorts after "Mass" and is
  // cut as well.
  EXPECT_THAT(found("0772", 2), ElementsAre("Acan Grace", "Mass 0001", "Mass 0772", "Zed Ltd"));  // phone, name, code
  EXPECT_THAT(found("mass", 3), ElementsAre("Mass 0001", "Mass 0002", "Mass 0003"));
  EXPECT_THAT(found("002100"), ElementsAre("Mass 0001"));
}

// Within one name the customers come by id, whatever else the name's index orders them by, and a customer without
// a name comes first, as the listing by name gives them.
TEST_F(CustomerSearch, CustomersOfOneNameComeByIdUpToTheCap) {
  db().execute_script("DELETE FROM customers");
  std::vector<std::int64_t> same;
  // Contacts run backwards through the alphabet while ids rise, so an order by contact within the
  // name would give the four in reverse.
  for (const auto* contact : {"Zoe", "Yusuf", "Xavier", "Wilson"}) {
    same.push_back(add_customer("Same Name", fmt::format("+25677200001{}", same.size())));
    db().execute("UPDATE customers SET contact_person = ? WHERE id = ?", contact, same.back());
  }
  const auto nameless = add_customer("-", "+256772000099");
  // The newest id of all, yet expected first, because SQLite sorts NULL before any text. Its
  // contact holds "Same" but not "Name", which is why the last query below leaves it out.
  db().execute("UPDATE customers SET business_name = NULL, contact_person = 'Same Place' WHERE id = ?", nameless);
  // Gives ids, since four customers share one name and could not be told apart by it.
  const auto ids = [&](const std::string& query, std::size_t limit) {
    std::vector<std::int64_t> found;
    for (const auto& customer : search_customers(db(), query, kShop, limit)) found.push_back(customer.id);
    return found;
  };
  EXPECT_THAT(ids("Same", 2), ElementsAre(nameless, same[0]));
  EXPECT_THAT(ids("Same", 3), ElementsAre(nameless, same[0], same[1]));
  EXPECT_THAT(ids("0772", 2), ElementsAre(nameless, same[0]));
  EXPECT_THAT(ids("Name", 10), ElementsAre(same[0], same[1], same[2], same[3]));
}

// ---- Notes --------------------------------------------------------------------------------------------------------

class CustomerNotes : public CrmFixture {};

TEST_F(CustomerNotes, AreListedNewestFirstWithTheirAuthorAndTextAsGiven) {
  const auto customer = add_customer("Acan Grace", "+256772123456");
  const auto first = add_customer_note(db(), customer, "  Called about the cement order ", clerk_);
  const auto second = add_customer_note(db(), customer, "Paid in cash", clerk_);
  // Both notes may be written within one second. Moving the second to 2001 makes the first the
  // newest, and shows that the order follows the time and not the id.
  db().execute("UPDATE customer_notes SET created_at = '2001-01-01 08:00:00' WHERE id = ?", second.id);

  const auto notes = customer_notes(db(), kShop, customer);
  ASSERT_EQ(notes.size(), 2U);
  EXPECT_EQ(notes[0].id, first.id);
  EXPECT_EQ(notes[0].note, "  Called about the cement order ");
  EXPECT_EQ(notes[0].user_id, clerk_.id);
  EXPECT_EQ(notes[1].id, second.id);
  EXPECT_EQ(first.created_at.size(), 19U);
}

TEST_F(CustomerNotes, ACustomerOfAnotherBusinessIsLikeOneThatDoesNotExist) {
  const auto customer = add_customer("Acan Grace", "+256772123456");
  (void)add_customer_note(db(), customer, "Paid in cash", clerk_);
  EXPECT_THAT(customer_notes(db(), kOtherShop, customer), IsEmpty());
  // The first id exists but belongs to the clerk of the other shop's neighbour business, the
  // second belongs to nobody. Both must raise the same error type, and the count below shows that
  // neither attempt left a note.
  for (const auto id : {customer, customer + 100}) {
    EXPECT_THROW((void)add_customer_note(db(), id, "Hello", other_clerk_), ValueError);
  }
  EXPECT_EQ(count("customer_notes"), 1);
}

// ---- Suppliers ----------------------------------------------------------------------------------------------------

class SupplierSearch : public CrmFixture {};

TEST_F(SupplierSearch, ListsAllByNameOrThoseHoldingTheTextAsTyped) {
  (void)create_supplier(db(), {.company_name = "Nile Cement", .phone = "0772123456"}, clerk_);
  // Has no phone, so the searches also show that a NULL phone does not keep a supplier out of the
  // list or from being found by name.
  const auto acme = create_supplier(db(), {.company_name = "Acme Hardware"}, clerk_);
  db().execute("UPDATE suppliers SET is_active = 0 WHERE id = ?", acme.id);
  (void)create_supplier(db(), {.company_name = "Zebra Paints", .phone = "0701000111"}, clerk_);
  (void)create_supplier(db(), {.company_name = "Mbale Cement", .phone = "0772123456"}, other_clerk_);

  struct Case {
    std::string query;
    Names expected;
  };
  // Suppliers are matched against the stored phone as typed: "+25677" is part of +256772123456 but
  // "0772" is not. "a_d" finds "ard" in "Hardware", the underscore standing for any one character.
  // The other shop's supplier shares the phone and the word "Cement", so a search that ignored the
  // business would return it.
  const std::vector<Case> cases = {
      {"", {"Acme Hardware", "Nile Cement", "Zebra Paints"}},  // inactive listed
      {"  ", {"Acme Hardware", "Nile Cement", "Zebra Paints"}},
      {"CEM", {"Nile Cement"}},
      {"+25677", {"Nile Cement"}},
      {"0772", {}},  // no digit variants for suppliers
      {"a_d", {"Acme Hardware"}},
  };
  for (const auto& c : cases) {
    Names found;
    for (const auto& supplier : search_suppliers(db(), c.query, kShop)) found.push_back(supplier.company_name);
    EXPECT_EQ(found, c.expected) << '"' << c.query << '"';
  }
}

}  // namespace
}  // namespace tavrio::crm
