// The crm screens over HTTP: the customer form with its refusals and duplicate warning, the credit-limit and
// active-flag permissions, the list's pages and balances, the customer page's statement dates, the notes, the
// supplier form, the contacts workspace, and the guards of the router and of other businesses.

#include "app/modules/crm/routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/money.hpp"
#include "app/config.hpp"
#include "app/db/session.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Fields = std::map<std::string, std::string>;

// Counts matches that do not overlap, since each search resumes after the end of the last match.
// The part must not be empty, or the search would never move forward.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Sends requests as the owner, or as a clerk with fewer permissions, and then reads the database
// directly, so a test sees both the answer and what was really stored.
class CrmScreens : public testing::ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules({"crm"});
  }

  // Writes straight to the table, past the form's checks and phone clean-up. Give the phone in its
  // stored form, +256772123456, if a test relies on it matching one typed into a form. Without a
  // business the customer belongs to the owner's.
  std::int64_t add_customer(const std::string& name, const std::string& phone,
                            std::optional<std::int64_t> business = std::nullopt, Money credit_limit = 0) {
    return insert("INSERT INTO customers (business_id, business_name, phone, credit_limit) VALUES (?, ?, ?, ?)",
                  business.value_or(business_id_), name, phone, credit_limit);
  }

  // Counts the customers of all businesses, so a row stored under the wrong one would show up too.
  std::int64_t customers() { return number("SELECT COUNT(*) FROM customers").value(); }

  // A clerk who may look, create and edit, but neither set credit limits nor deactivate.
  testing::TestClient& clerk() {
    // The role, user and session are created on the first call and kept for the rest of the test,
    // so tests that never need a clerk do not pay for one.
    if (!clerk_) {
      const auto role = add_role("Clerk", {"crm.view", "crm.create", "crm.edit"});
      clerk_ = signed_in(add_user("clerk", "Clara", "Nambi", role));
    }
    return *clerk_;
  }

  // Goes through submit_form, unlike the bare post_form that the guard test uses to send a form
  // without its token.
  testing::HttpResult post(const std::string& path, Fields fields = {}) {
    return owner_client().submit_form(path, std::move(fields));
  }

  // emplace does not overwrite, so a phone or name already present in the extra fields wins over
  // the arguments.
  static Fields new_customer(const std::string& phone, const std::string& name, Fields more = {}) {
    more.emplace("phone", phone);
    more.emplace("name", name);
    return more;
  }
  // The edit form as the page posts it for a stored customer: every field, the checkbox ticked.
  Fields edit_form(std::int64_t id, Fields changed = {}) {
    // The session ends with this function, so it is closed before the test posts the form.
    db::Session s(engine());
    auto row = s.query("SELECT phone, business_name, credit_limit, is_active FROM customers WHERE id = ?", id);
    EXPECT_TRUE(row.next());
    Fields fields = {{"phone", row.text(0)}, {"name", row.text(1)}, {"credit_limit", std::to_string(row.int64(2))}};
    // A browser sends nothing for an unticked box, so an inactive customer's form has no is_active
    // field at all.
    if (row.boolean(3)) fields["is_active"] = "true";
    // Changes are applied last and replace the stored values. They can't remove a field, so a test
    // that unticks the box erases is_active itself.
    for (auto& [name, value] : changed) fields[name] = value;
    return fields;
  }

  // Empty until clerk() is first called.
  std::unique_ptr<testing::TestClient> clerk_;
};

std::string url(std::int64_t customer) { return "/crm/customers/" + std::to_string(customer); }

// ---- Creating a customer

TEST_F(CrmScreens, TheNewCustomerFormRefusesBlankAndInvalidPhonesWithItsSentences) {
  struct Case {
    std::string phone;
    std::string name;
    std::string sentence;
  };
  // Spaces count as a value that was sent, so they reach the form's own check and its 400
  // sentence. The third phone has a plus sign in the middle, which is refused even though its
  // digits would do.
  for (const auto& [phone, name, sentence] : {
           Case{"   ", "Acme", "Phone and name are both required."},
           Case{"0772 123 456", "   ", "Phone and name are both required."},
           Case{"0772+123456", "Acme", "'0772+123456' doesn't look like a valid Ugandan phone number"},
       }) {
    const auto answer = post("/crm/customers/new", new_customer(phone, name));
    EXPECT_EQ(answer.status, 400) << phone;
    // Compares the page's text and not its markup, because the apostrophes in the sentence may be
    // escaped there.
    EXPECT_THAT(testing::html_text(answer.body), HasSubstr(sentence)) << phone;
  }
  // A field sent empty is turned down earlier, as missing, with 422 and not 400.
  EXPECT_EQ(post("/crm/customers/new", new_customer("", "Acme")).status, 422) << "an empty field is missing";
  // None of the four attempts may leave a row behind.
  EXPECT_EQ(customers(), 0);
}

TEST_F(CrmScreens, APhoneAnotherCustomerHasWarnsOnceAndConfirmingCreatesTheSecond) {
  add_customer("Acme Traders", "+256772123456");
  // The same number as the stored one, typed the local way. It matches only if the phone is
  // normalised to +256772123456 before duplicates are looked up.
  const auto form = new_customer("0772 123 456", "Bosco Okello", {{"address", "Plot 4 <Kampala Road>"}});
  const auto warned = post("/crm/customers/new", form);
  // The warning is the form shown again with 200, not an error, and nothing is stored yet.
  EXPECT_EQ(warned.status, 200);
  EXPECT_THAT(warned.body, HasSubstr("Acme Traders"));
  EXPECT_THAT(warned.body, HasSubstr("name=\"confirm_duplicate\""));
  EXPECT_THAT(warned.body, HasSubstr("Plot 4 &lt;Kampala Road&gt;")) << "the typed fields kept, escaped";
  EXPECT_EQ(customers(), 1);

  // Confirming sends the whole form again with one field more, so the warning page has to carry
  // every typed value.
  auto confirmed = form;
  confirmed["confirm_duplicate"] = "yes";
  const auto created = post("/crm/customers/new", confirmed);
  // The next lines depend on the redirect and the new row, so the test stops here if the customer
  // was not created.
  ASSERT_EQ(created.status, 303);
  const auto id = number("SELECT MAX(id) FROM customers").value();
  EXPECT_EQ(created.header("Location"), url(id) + "?added=1");
  EXPECT_THAT(testing::html_text(owner_client().get(created.header("Location")).body),
              HasSubstr("The customer is added."));
  // The message hangs on added=1 in the address, so opening the page normally does not repeat it.
  EXPECT_THAT(testing::html_text(owner_client().get(url(id)).body), Not(HasSubstr("The customer is added.")));
  EXPECT_EQ(text("SELECT phone FROM customers WHERE id = ?", id), "+256772123456");
  // Stored just as typed: escaping belongs to the page, and doing it here as well would show the
  // entities to the reader.
  EXPECT_EQ(text("SELECT address FROM customers WHERE id = ?", id), "Plot 4 <Kampala Road>");
}

TEST_F(CrmScreens, AnInvalidPhoneShowsOnlyItsErrorWithoutLookingForDuplicates) {
  add_customer("Acme Traders", "+256772123456");
  // The name equals a stored customer's, yet the bad phone ends the request first, so no confirm
  // field may appear beside the error.
  const auto answer = post("/crm/customers/new", new_customer("0772", "Acme Traders"));
  EXPECT_EQ(answer.status, 400);
  EXPECT_THAT(answer.body, Not(HasSubstr("confirm_duplicate")));
}

TEST_F(CrmScreens, AClerkWithoutTheCreditPermissionKeepsLimitsAsTheyAre) {
  // Leaving the limit out means no limit, which a clerk may do; only asking for one needs the
  // extra permission.
  EXPECT_EQ(clerk().submit_form("/crm/customers/new", new_customer("0772 000 001", "Zero limit")).status, 303);
  EXPECT_EQ(clerk().submit_form("/crm/customers/new",
                                new_customer("0772 000 002", "Big limit", {{"credit_limit", "100000"}}))
                .status,
            403);
  // Only "Zero limit" was stored. The 403 stopped the other customer entirely and did not just
  // drop the limit.
  EXPECT_EQ(customers(), 1);

  const auto stored = add_customer("Has a limit", "+256772000003", std::nullopt, 250'000);
  // A clerk's form hides the limit but has to send it back; otherwise saving an address could look
  // like a change to the limit.
  EXPECT_THAT(clerk().get(url(stored) + "/edit").body, HasSubstr("type=\"hidden\" name=\"credit_limit\" value=\"250000\""))
      << "the form posts the stored limit back";
  // The limit posted is the stored 250,000, so it counts as unchanged and the address is saved.
  EXPECT_EQ(clerk().submit_form(url(stored) + "/edit", edit_form(stored, {{"address", "Mbarara"}})).status, 303);
  EXPECT_EQ(text("SELECT address FROM customers WHERE id = ?", stored), "Mbarara");
  // Sends a permitted change along with a forbidden one. The whole edit is refused, so the city
  // stays NULL as well.
  EXPECT_EQ(clerk().submit_form(url(stored) + "/edit", edit_form(stored, {{"credit_limit", "1"}, {"city", "Gulu"}}))
                .status,
            403);
  EXPECT_EQ(number("SELECT credit_limit FROM customers WHERE id = ?", stored), 250'000);
  EXPECT_EQ(text("SELECT city FROM customers WHERE id = ?", stored), std::nullopt);
}

TEST_F(CrmScreens, AnEditWithoutTheActiveBoxDeactivatesOnlyForThoseWhoMay) {
  const auto id = add_customer("Acme", "+256772123456");
  // Removing the field is how an unticked box reaches the server, so the same request asks for
  // deactivation whoever sends it.
  auto unticked = edit_form(id);
  unticked.erase("is_active");
  // The clerk may edit customers but not deactivate them, and the row must still be active
  // afterwards.
  EXPECT_EQ(clerk().submit_form(url(id) + "/edit", unticked).status, 403);
  EXPECT_EQ(number("SELECT is_active FROM customers WHERE id = ?", id), 1);
  EXPECT_EQ(post(url(id) + "/edit", unticked).status, 303);
  EXPECT_EQ(number("SELECT is_active FROM customers WHERE id = ?", id), 0);
}

TEST_F(CrmScreens, ARefusedEditChangesNothingAndKeepsWhatWasTyped) {
  const auto id = add_customer("Acme", "+256772123456");
  // One bad field and one good one: the phone error must save neither, while the typed address has
  // to come back in the form.
  const auto answer = post(url(id) + "/edit", edit_form(id, {{"phone", "12"}, {"address", "Jinja"}}));
  EXPECT_EQ(answer.status, 400);
  EXPECT_THAT(testing::html_text(answer.body), HasSubstr("'12' doesn't look like a valid Ugandan phone number"));
  EXPECT_THAT(answer.body, HasSubstr("value=\"Jinja\""));
  EXPECT_EQ(text("SELECT phone FROM customers WHERE id = ?", id), "+256772123456");
}

// ---- The list

TEST_F(CrmScreens, TheListPagesFiftyCustomersAtATimeAndAQueryShowsOnePage) {
  {
    // The session has its own block, so it is finished before the first request. One write
    // transaction holds all 120 inserts.
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    for (int i = 0; i < 120; ++i) {
      // Zero-padded numbers make the order by name the same as the order of insertion, so
      // "Customer 000" belongs on the first page.
      s.execute("INSERT INTO customers (business_id, business_name, phone) VALUES (?, ?, ?)", business_id_,
                fmt::format("Customer {:03}", i), fmt::format("+256772{:06}", i));
    }
    // The requests below read through sessions of their own and see only committed rows.
    s.commit();
  }
  struct Case {
    std::string page;
    std::string label;
    std::size_t rows;
  };
  // A page number out of range moves to the nearest page: 0 shows page 1 and 9 shows page 3. The
  // 120 customers fill pages of 50, 50 and 20.
  for (const auto& [page, label, rows] : {Case{"0", "Page 1 of 3", 50}, Case{"2", "Page 2 of 3", 50},
                                          Case{"9", "Page 3 of 3", 20}}) {
    const auto body = owner_client().get("/crm/customers/rows?page=" + page).body;
    EXPECT_THAT(body, HasSubstr(label)) << page;
    EXPECT_EQ(occurrences(body, "class=\"row-link\""), rows) << page;
  }
  EXPECT_THAT(owner_client().get("/crm/customers?page=0").body, HasSubstr("Customer 000"));

  // All 120 names match, but a search shows one short list without a page label.
  const auto searched = owner_client().get("/crm/customers/rows?q=Customer").body;
  EXPECT_EQ(occurrences(searched, "class=\"row-link\""), 20U) << "each part of the search stops at 20";
  EXPECT_THAT(searched, Not(HasSubstr("Page ")));
  // The stored numbers start with +256772, so the local prefix 0772 has to be translated before it
  // can match.
  const auto by_phone = owner_client().get("/crm/customers/rows?q=0772").body;
  EXPECT_EQ(occurrences(by_phone, "class=\"row-link\""), 20U);
}

TEST_F(CrmScreens, EachRowShowsWhatTheCustomerOwes) {
  const auto id = add_customer("Acme", "+256772123456");
  add_customer("Bosco", "+256772123457");
  // The sale is well in the past, as the list shows everything still owed and not just recent
  // sales.
  insert("INSERT INTO sales_invoices (business_id, customer_id, sale_date, total, balance_due, payment_status) "
         "VALUES (?, ?, '2025-03-01', 70000, 70000, 'unpaid')",
         business_id_, id);
  const auto body = owner_client().get("/crm/customers").body;
  EXPECT_THAT(body, HasSubstr("70,000"));
  // Exactly one zero cell, which is Bosco's. A second would mean that Acme's debt was missing from
  // its own row.
  EXPECT_EQ(occurrences(body, "<td class=\"num\">0</td>"), 1U);
}

// ---- The customer page

TEST_F(CrmScreens, TheStatementCoversTheLastNinetyDaysUnlessAskedForReadableDates) {
  const auto id = add_customer("Acme", "+256772123456");
  const auto today = local_today();
  // Both default dates are worked out from the local day, which can differ from the UTC day around
  // midnight.
  const auto default_from = format_date(std::chrono::sys_days{today} - std::chrono::days{90});
  const auto shown = owner_client().get(url(id)).body;
  EXPECT_THAT(shown, HasSubstr("value=\"" + default_from + "\""));
  EXPECT_THAT(shown, HasSubstr("value=\"" + format_date(today) + "\""));

  // There is no 30 February, so that end falls back to 90 days ago. The other end is readable and
  // kept, which shows that each date is handled separately.
  const auto fallen_back = owner_client().get(url(id) + "?date_from=2025-02-30&date_to=2025-03-31").body;
  EXPECT_THAT(fallen_back, HasSubstr("value=\"" + default_from + "\""));
  EXPECT_THAT(fallen_back, HasSubstr("value=\"2025-03-31\""));
}

TEST_F(CrmScreens, TheCustomerPageAddsTrimmedNotesAndIgnoresBlankOnesAndOtherBusinesses) {
  const auto id = add_customer("Acme", "+256772123456");
  // The same phone as our customer's, which is allowed because it belongs to another business.
  const auto theirs = add_customer("Their customer", "+256772123456", other_business_id_);
  EXPECT_EQ(post(url(id) + "/notes", {{"note", "  Wants a <discount>  "}}).header("Location"), url(id));
  // A blank note is dropped quietly, with the same redirect as a saved one.
  EXPECT_EQ(post(url(id) + "/notes", {{"note", "   "}}).status, 303);
  // The answer looks like a success and leads to that customer's page, but nothing is stored. The
  // count of 1 below proves it for this note and the blank one.
  const auto other = post(url(theirs) + "/notes", {{"note", "Sneaky"}});
  EXPECT_EQ(other.status, 303);
  EXPECT_EQ(other.header("Location"), url(theirs));
  EXPECT_EQ(number("SELECT COUNT(*) FROM customer_notes"), 1);
  // The spaces around the note are trimmed and the angle brackets kept. They are escaped only on
  // the two pages that show it.
  EXPECT_EQ(text("SELECT note FROM customer_notes"), "Wants a <discount>");
  EXPECT_THAT(owner_client().get(url(id)).body, HasSubstr("Wants a &lt;discount&gt;"));
  EXPECT_THAT(owner_client().get(url(id) + "/timeline").body, HasSubstr("Wants a &lt;discount&gt;"));
}

TEST_F(CrmScreens, AnotherBusinesssCustomerOrSupplierSendsThePersonBackToTheList) {
  const auto theirs = add_customer("Their customer", "+256772123456", other_business_id_);
  const auto supplier = insert("INSERT INTO suppliers (business_id, company_name) VALUES (?, 'Their supplier')",
                               other_business_id_);
  // Every page of a foreign customer leads back to the list, the same as for the edit posted
  // below.
  for (const auto& path : {url(theirs), url(theirs) + "/edit", url(theirs) + "/timeline"}) {
    const auto answer = owner_client().get(path);
    EXPECT_EQ(answer.status, 303) << path;
    EXPECT_EQ(answer.header("Location"), "/crm/customers") << path;
  }
  // The form itself is valid, so the redirect can only be due to whose customer it is.
  EXPECT_EQ(post(url(theirs) + "/edit", new_customer("0772 123 456", "Mine now")).header("Location"),
            "/crm/customers");
  const auto supplier_url = "/crm/suppliers/" + std::to_string(supplier) + "/edit";
  EXPECT_EQ(owner_client().get(supplier_url).header("Location"), "/crm/suppliers");
  EXPECT_EQ(post(supplier_url, {{"company_name", "Mine now"}}).header("Location"), "/crm/suppliers");
  // A redirect alone would not prove that nothing was saved, so both names are read back.
  EXPECT_EQ(text("SELECT business_name FROM customers WHERE id = ?", theirs), "Their customer");
  EXPECT_EQ(text("SELECT company_name FROM suppliers WHERE id = ?", supplier), "Their supplier");
}

// ---- Suppliers

TEST_F(CrmScreens, ASupplierIsCreatedAndEditedThroughItsForm) {
  // Spaces alone do not make a name, as on the customer form.
  EXPECT_THAT(testing::html_text(post("/crm/suppliers/new", {{"company_name", "   "}}).body),
              HasSubstr("Company name is required."));
  const auto bad_phone = post("/crm/suppliers/new", {{"company_name", "Nile Wholesalers"}, {"phone", "123"}});
  EXPECT_EQ(bad_phone.status, 400);
  EXPECT_THAT(testing::html_text(bad_phone.body), HasSubstr("'123' doesn't look like a valid Ugandan phone number"));

  const auto created = post("/crm/suppliers/new", {{"company_name", " Nile Wholesalers "},
                                                   {"phone", "0772 123 456"},
                                                   {"is_withholding_agent", "true"},
                                                   {"payment_terms_days", "30"}});
  ASSERT_EQ(created.status, 303);
  // Finding the row by the exact name also shows that the spaces around it were trimmed.
  const auto id = number("SELECT id FROM suppliers WHERE company_name = 'Nile Wholesalers'").value();
  const auto edit = "/crm/suppliers/" + std::to_string(id) + "/edit";
  EXPECT_EQ(created.header("Location"), edit + "?added=1");
  const auto added = testing::html_text(owner_client().get(created.header("Location")).body);
  EXPECT_THAT(added, HasSubstr("The supplier is added."));
  // The edit page has to lead back to its own list and not to the customers.
  EXPECT_THAT(added, HasSubstr("Back to Suppliers"));
  EXPECT_THAT(added, Not(HasSubstr("Back to Customers")));
  EXPECT_EQ(text("SELECT phone FROM suppliers WHERE id = ?", id), "+256772123456");
  EXPECT_EQ(number("SELECT is_withholding_agent FROM suppliers WHERE id = ?", id), 1);

  // The form leaves out is_active, which reads as an unticked box, so a clerk who may otherwise
  // edit is refused.
  EXPECT_EQ(clerk().submit_form(edit, {{"company_name", "Nile Wholesalers"}}).status, 403)
      << "unticking the active box needs crm.delete";
  // The form stands for the supplier's whole state. Phone, active flag and withholding flag are
  // not sent, so saving clears all three.
  const auto saved = post(edit, {{"company_name", "Nile Wholesale Ltd"}, {"bank_name", "Stanbic"}});
  EXPECT_EQ(saved.status, 303);
  EXPECT_THAT(testing::html_text(owner_client().get(saved.header("Location")).body),
              HasSubstr("The supplier is saved."));
  // Joins the columns into one string to check them together. In SQL a NULL would make the whole
  // string NULL, so the cleared phone is turned into "-".
  EXPECT_EQ(text("SELECT company_name || '/' || bank_name || '/' || is_active || '/' || is_withholding_agent || '/' || "
                 "COALESCE(phone, '-') FROM suppliers WHERE id = ?",
                 id),
            "Nile Wholesale Ltd/Stanbic/0/0/-");
  // The supplier became inactive above and is still found by name.
  EXPECT_THAT(owner_client().get("/crm/suppliers/rows?q=Nile").body, HasSubstr("Nile Wholesale Ltd"));
  EXPECT_THAT(owner_client().get("/crm/suppliers/rows?q=Kampala").body, Not(HasSubstr("Nile Wholesale Ltd")));
}

// ---- The contacts workspace

TEST_F(CrmScreens, AFollowUpCompletedTwiceKeepsItsFirstCompletionAndOneAuditRow) {
  const auto id = add_customer("Acme", "+256772123456");
  ASSERT_EQ(post("/crm/follow-ups", {{"customer_id", std::to_string(id)}, {"subject", " Call back "},
                                     {"due_date", "2025-03-01"}})
                .header("Location"),
            "/crm/contacts");
  // The lookup by "Call back" works only if the typed subject was trimmed.
  const auto follow_up = number("SELECT id FROM customer_follow_ups WHERE subject = 'Call back'").value();
  EXPECT_THAT(owner_client().get("/crm/contacts").body, HasSubstr("Call back"));

  const auto complete = "/crm/follow-ups/" + std::to_string(follow_up) + "/complete";
  EXPECT_EQ(post(complete).status, 303);
  const auto first = text("SELECT completed_at FROM customer_follow_ups WHERE id = ?", follow_up);
  // Without a first completion time, the comparison further down would pass with two empty values.
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(post(complete).status, 303);
  EXPECT_EQ(text("SELECT completed_at FROM customer_follow_ups WHERE id = ?", follow_up), first);
  // Two completions in quick succession could carry the same time, so the single audit row is the
  // firmer proof that the second one did nothing.
  EXPECT_EQ(number("SELECT COUNT(*) FROM audit_log WHERE table_name = 'customer_follow_ups' AND action = 'update'"),
            1);
  // The audit row stores each changed field as its old and new value, here from not completed to
  // completed.
  EXPECT_EQ(text("SELECT changes FROM audit_log WHERE table_name = 'customer_follow_ups' AND action = 'update'"),
            R"({"completed":[false,true]})");
}

TEST_F(CrmScreens, TheWorkspaceFormsRefuseOtherBusinessesAndBlankTexts) {
  const auto mine = std::to_string(add_customer("Acme", "+256772123456"));
  const auto theirs = std::to_string(add_customer("Theirs", "+256772123457", other_business_id_));
  // Inserted directly, because the screens would refuse to add a follow-up for another business's
  // customer.
  const auto their_follow_up = insert("INSERT INTO customer_follow_ups (business_id, customer_id, owner_id, subject, "
                                      "due_date) VALUES (?, ?, ?, 'Theirs', '2025-03-01')",
                                      other_business_id_, std::stoll(theirs), other_owner_id_);
  struct Case {
    std::string path;
    Fields fields;
    int status;
  };
  // The statuses tell three refusals apart: 404 for a record of another business, 400 for a text
  // of only spaces, and 422 for a value that can't be read, such as 30 February or the id "x".
  for (const auto& [path, fields, status] : {
           Case{"/crm/contacts", {{"customer_id", theirs}, {"name", "Jane"}}, 404},
           Case{"/crm/follow-ups", {{"customer_id", theirs}, {"subject", "Call"}, {"due_date", "2025-03-01"}}, 404},
           Case{"/crm/interactions", {{"customer_id", theirs}, {"note", "Called"}}, 404},
           Case{"/crm/follow-ups/" + std::to_string(their_follow_up) + "/complete", {}, 404},
           Case{"/crm/contacts", {{"customer_id", mine}, {"name", "   "}}, 400},
           Case{"/crm/follow-ups", {{"customer_id", mine}, {"subject", "  "}, {"due_date", "2025-03-01"}}, 400},
           Case{"/crm/interactions", {{"customer_id", mine}, {"note", "  "}}, 400},
           Case{"/crm/follow-ups", {{"customer_id", mine}, {"subject", "Call"}, {"due_date", "2025-02-30"}}, 422},
           Case{"/crm/contacts", {{"customer_id", "x"}, {"name", "Jane"}}, 422},
       }) {
    EXPECT_EQ(post(path, fields).status, status) << path;
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM customer_contacts"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM customer_notes"), 0);
  // One query covers both ways to fail: completing the other business's follow-up, or storing one
  // of ours from a refused form. The row inserted above is neither, so the count is 0.
  EXPECT_EQ(number("SELECT COUNT(*) FROM customer_follow_ups WHERE completed_at IS NOT NULL OR business_id = ?",
                   business_id_),
            0);
}

TEST_F(CrmScreens, TheWorkspaceAddsContactsAndInteractionsAndFindsContacts) {
  const auto id = add_customer("Acme Traders", "+256772123456");
  const auto customer = std::to_string(id);
  // A contact's phone is stored as typed, unlike a customer's or a supplier's, and an empty role
  // becomes NULL.
  EXPECT_EQ(post("/crm/contacts", {{"customer_id", customer}, {"name", " Jane Auma "}, {"phone", "0701 111 222"},
                                   {"role", ""}})
                .status,
            303);
  // An interaction has no table of its own: it is stored as a note on the customer.
  EXPECT_EQ(post("/crm/interactions", {{"customer_id", customer}, {"note", " Visited the shop "}}).status, 303);
  EXPECT_EQ(text("SELECT name || '/' || COALESCE(role, '-') || '/' || phone FROM customer_contacts"),
            "Jane Auma/-/0701 111 222");
  EXPECT_EQ(number("SELECT COUNT(*) FROM audit_log WHERE table_name = 'customer_contacts' AND action = 'create'"), 1);
  EXPECT_EQ(text("SELECT note FROM customer_notes"), "Visited the shop");

  const auto page = owner_client().get("/crm/contacts").body;
  EXPECT_THAT(page, HasSubstr("Jane Auma"));
  EXPECT_THAT(page, HasSubstr("Visited the shop"));
  // The contact is called Jane Auma, so "acme" can only match through the customer, and without
  // regard to upper or lower case.
  EXPECT_THAT(owner_client().get("/crm/contacts?q=acme").body, HasSubstr("Jane Auma")) << "by the customer's name";
  EXPECT_THAT(owner_client().get("/crm/contacts?q=zzz").body, Not(HasSubstr("Jane Auma")));
}

// ---- Guards

TEST_F(CrmScreens, TheRouterNeedsTheModuleTheViewPermissionAndTheCsrfToken) {
  const auto id = add_customer("Acme", "+256772123456");
  EXPECT_EQ(owner_client().get("/crm").header("Location"), "/crm/customers");
  // Even the owner is refused when the form comes without its token.
  EXPECT_EQ(owner_client().post_form(url(id) + "/notes", {{"note", "No token"}}).status, 403);

  // This role has a permission, only not one of this module's, so being signed in is not enough.
  const auto outsider = signed_in(add_user("outsider", "Olga", "Outs", add_role("Nothing", {"inventory.view"})));
  EXPECT_EQ(outsider->get("/crm/customers").status, 403);
  // Viewing alone opens the customer's page, but neither the form for a new customer nor the
  // adding of notes.
  const auto viewer = signed_in(add_user("viewer", "Vera", "View", add_role("Viewer", {"crm.view"})));
  EXPECT_EQ(viewer->get(url(id)).status, 200);
  EXPECT_EQ(viewer->get("/crm/customers/new").status, 403);
  EXPECT_EQ(viewer->submit_form(url(id) + "/notes", {{"note", "Hello"}}).status, 403);

  // Switched off only now, since the checks above need the module running.
  disable_module("crm");
  // The list comes from the router itself, so a route added later is checked without changing this
  // test. The prefix gives the paths the form in which they are requested, and the id stands in
  // for a customer that exists.
  const auto routes = web::Router("/crm").include(crm::router()).routes();
  EXPECT_THAT(routes_open_while_switched_off("crm", routes, {.id = id}), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tavrio
