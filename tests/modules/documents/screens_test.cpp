/*
 * Drives the document pages over HTTP as the owner of a business and checks both the answers and
 * the rows they leave behind. Most tests upload through the real form, take the new id from the
 * redirect and go on to the pages of that document. Rows are also inserted or altered directly, to
 * reach states the forms would not produce, such as a stored path outside the uploads. Checks on
 * the database open a session of their own after the request has been answered, so they see what
 * was really saved.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/modules/documents/routes.hpp"
#include "tests/modules/documents/document_fixture.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio::documents::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class DocumentScreens : public ::tavrio::testing::ShopFixture {
 protected:
  // Uploads through the form as the owner and answers the new document's id.
  std::int64_t upload(const std::string& name, const std::string& content,
                      const std::map<std::string, std::string>& fields = {}) {
    // A successful upload redirects to the new document, and the id is the last part of that
    // address: "/documents/42" gives 42. If the upload is refused, the failed expectation shows
    // the page, and the missing number then makes stoll throw, which ends the test.
    const auto answer = owner_client().submit_file("/documents/upload", "file", name, content, fields);
    EXPECT_EQ(answer.status, 303) << answer.body;
    const auto location = answer.header("Location");
    return std::stoll(location.substr(location.rfind('/') + 1));
  }
  // NULL and a missing row both come back as an empty string. Queries that must tell NULL apart
  // turn it into a word with coalesce.
  std::string text(const std::string& sql, std::int64_t id) {
    db::Session s(engine());
    return s.scalar_text(sql, id).value_or("");
  }
  // An empty result gives -1, which no count can equal.
  std::int64_t number(const std::string& sql) {
    db::Session s(engine());
    return s.scalar_int64(sql).value_or(-1);
  }
};

TEST_F(DocumentScreens, TheBrowserListsTheChosenFolderAndOtherwiseOnlyDocumentsInNone) {
  // One document is put in the folder and one in none. Each listing is checked for the document it
  // must show and for the one it must not, so a listing that ignored the folder would fail.
  const auto folder = insert("INSERT INTO folders (business_id, name) VALUES (?, 'Permits')", business_id_);
  (void)upload("loose.pdf", kPdf);
  (void)upload("filed.pdf", kPdf + "f", {{"folder_id", std::to_string(folder)}});
  const auto top = owner_client().get("/documents/browse");
  EXPECT_THAT(top.body, HasSubstr("loose.pdf"));
  EXPECT_THAT(top.body, Not(HasSubstr("filed.pdf")));
  const auto filed = owner_client().get(fmt::format("/documents/browse?folder_id={}", folder));
  EXPECT_THAT(filed.body, HasSubstr("filed.pdf"));
  EXPECT_THAT(filed.body, Not(HasSubstr("loose.pdf")));
  EXPECT_EQ(owner_client().get("/documents").header("Location"), "/documents/browse");
}

TEST_F(DocumentScreens, ARefusedUploadReturnsTheFormWithItsSentence) {
  struct Case {
    std::map<std::string, std::string> fields;
    std::string name;
    std::string content;
    std::string sentence;
  };
  // The first two cases break a form field while the file is good; the last two have good fields
  // but a name that does not fit the content, or content of a kind that is not accepted. Each must
  // come back as the form with its own sentence.
  const std::vector<Case> cases = {
      {{{"expires_at", "2026-13-01"}}, "a.pdf", kPdf, "expires_at must be a date written YYYY-MM-DD: '2026-13-01'"},
      {{{"folder_id", "first"}}, "a.pdf", kPdf, "folder_id must be a whole number: 'first'"},
      {{}, "x.docx", kPdf, "file extension does not match its content"},
      {{}, "tool.jpg", kProgram, "unsupported or invalid file content"},
  };
  for (const auto& c : cases) {
    const auto answer = owner_client().submit_file("/documents/upload", "file", c.name, c.content, c.fields);
    EXPECT_EQ(answer.status, 400) << c.sentence;
    EXPECT_THAT(::tavrio::testing::html_text(answer.body), HasSubstr(c.sentence));
    EXPECT_THAT(answer.body, HasSubstr("enctype=\"multipart/form-data\""));
  }
  // None of the refusals may leave a row behind.
  EXPECT_EQ(number("SELECT count(*) FROM documents"), 0);
  // A blank date is not a bad date: it is stored as NULL, meaning no expiry.
  const auto kept = upload("a.pdf", kPdf, {{"expires_at", " "}});
  EXPECT_EQ(text("SELECT coalesce(expires_at, 'none') FROM documents WHERE id = ?", kept), "none");
}

TEST_F(DocumentScreens, AnUploadPastTheLimitIsReadToItsEndAndAnsweredWithTheSize) {
  insert("INSERT INTO settings (business_id, key, value) VALUES (?, 'documents.max_upload_size_bytes', '1048576')",
         business_id_);
  // The file is a little over 3,145,728 bytes, three times the limit of 1,048,576 set above. The
  // answer must still be a normal page with status 400. The sentence names 1.0MB and not the size
  // sent, so a change in how much of the body is counted shows up here.
  const auto answer = owner_client().submit_file("/documents/upload", "file", "big.pdf",
                                                 kPdf + std::string(3u << 20, ' '));
  EXPECT_EQ(answer.status, 400);
  EXPECT_THAT(answer.body, HasSubstr("the file (1.0MB) exceeds the maximum upload size of 1MB"));
}

TEST_F(DocumentScreens, TheFileIsServedWithOneSafeHeaderAndOnlyWhileTheDocumentLives) {
  const auto id = upload("scan.pdf", kPdf);
  // The name is set in the database because it holds a quote and a line break. In the plain
  // filename each such character becomes an underscore, so a"b, CR, LF, X turns into a_b__X.
  // Unreplaced, the line break would end the header and start a new one named X, which is looked
  // for below.
  insert("UPDATE documents SET file_name = ? WHERE id = ?", std::string("a\"b\r\nX: y.pdf"), id);
  const auto file = owner_client().get(fmt::format("/documents/{}/file", id));
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, kPdf);
  EXPECT_EQ(file.header("Content-Type"), "application/pdf");
  // The test client decodes percent escapes in the headers it reads: filename* comes back as the name itself.
  EXPECT_EQ(file.header("Content-Disposition"),
            "inline; filename=\"a_b__X: y.pdf\"; filename*=UTF-8''a\"b\r\nX: y.pdf");
  EXPECT_EQ(file.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(file.header("X"), "");

  // A stored type that is not to be shown in the browser is sent as plain bytes and as an
  // attachment, so an HTML document is downloaded instead of running as a page of the application.
  insert("UPDATE documents SET mime_type = 'text/html' WHERE id = ?", id);
  const auto other_type = owner_client().get(fmt::format("/documents/{}/file", id));
  EXPECT_EQ(other_type.header("Content-Type"), "application/octet-stream");
  EXPECT_THAT(other_type.header("Content-Disposition"), ::testing::StartsWith("attachment;"));

  // The row is still live, but its path leads out of the uploads folder, so the file is answered
  // as not found.
  insert("UPDATE documents SET file_path = '../../etc/passwd' WHERE id = ?", id);
  EXPECT_EQ(owner_client().get(fmt::format("/documents/{}/file", id)).status, 404);

  const auto live = upload("live.pdf", kPdf + "l");
  // Deleting takes away the file's address but not the document's own page, which still answers
  // 200.
  EXPECT_EQ(owner_client().submit_form(fmt::format("/documents/{}/delete", live)).status, 303);
  EXPECT_EQ(owner_client().get(fmt::format("/documents/{}/file", live)).status, 404);
  EXPECT_EQ(owner_client().get(fmt::format("/documents/{}", live)).status, 200);
}

TEST_F(DocumentScreens, LinkingTakesOnlyOneOfTheNewestRecordsOfAKind) {
  // The loop makes one employee more than the hundred newest, so the oldest is a real record of
  // this business that the choice no longer holds.
  for (int i = 0; i < 101; ++i) {
    insert("INSERT INTO employees (business_id, first_name, last_name) VALUES (?, 'Staff', ?)", business_id_,
           std::to_string(i));
  }
  const auto oldest = number("SELECT min(id) FROM employees");
  const auto newest = number("SELECT max(id) FROM employees");
  const auto id = upload("contract.pdf", kPdf);
  const auto attach = fmt::format("/documents/{}/attach", id);
  // In turn: a real record that is too old to be offered, a kind without an id, an id that is not
  // a number, and nothing at all. All four get the same sentence.
  for (const auto& target : {fmt::format("hr:{}", oldest), std::string("jobs"), std::string("hr:x"), std::string("")}) {
    const auto answer = owner_client().submit_form(attach, {{"target", target}});
    EXPECT_EQ(answer.status, 400) << target;
    EXPECT_THAT(answer.body, HasSubstr("Choose a valid record to link")) << target;
  }
  EXPECT_THAT(owner_client().get(fmt::format("/documents/{}", id)).body, HasSubstr("Employee · Staff 100"));
  EXPECT_EQ(owner_client().submit_form(attach, {{"target", fmt::format("hr:{}", newest)}}).status, 303);
  EXPECT_EQ(text("SELECT linked_module || ':' || linked_record_id FROM documents WHERE id = ?", id),
            fmt::format("hr:{}", newest));
  // The address also takes the kind and the id as separate fields. The document is already linked
  // by now, so this shows as well that a link can be replaced.
  EXPECT_EQ(owner_client().submit_form(attach, {{"module", "hr"}, {"record_id", std::to_string(newest - 1)}}).status,
            303);
}

TEST_F(DocumentScreens, InvoicesOrdersCustomersAndEmployeesAreOfferedInThatOrderWithTheirLabels) {
  // The records are created in another order than the one expected on the page, employee first, so
  // the order can't come from the insertion.
  insert("INSERT INTO employees (business_id, first_name, last_name) VALUES (?, 'Amina', 'Okello')", business_id_);
  insert("INSERT INTO customers (business_id, contact_person) VALUES (?, 'Jane Nakato')", business_id_);
  // Neither a name nor a contact person: the label has to fall back to the id.
  insert("INSERT INTO customers (business_id) VALUES (?)", business_id_);
  const auto nameless = number("SELECT max(id) FROM customers");
  insert("INSERT INTO sales_invoices (business_id, invoice_number, sale_date) VALUES (?, 'INV-HQ-2026-0001', "
         "'2026-03-01')",
         business_id_);
  insert("INSERT INTO suppliers (business_id, company_name) VALUES (?, 'Nile Traders')", business_id_);
  insert("INSERT INTO purchase_orders (business_id, supplier_id) VALUES (?, (SELECT max(id) FROM suppliers))",
         business_id_);
  const auto order = number("SELECT max(id) FROM purchase_orders");
  const auto page = owner_client().get(fmt::format("/documents/{}", upload("receipt.pdf", kPdf))).body;
  const std::vector<std::string> in_order = {"Sales invoice · INV-HQ-2026-0001",
                                             fmt::format("Purchase order · Purchase order {}", order),
                                             "Customer · Jane Nakato", "Employee · Amina Okello"};
  std::size_t previous = 0;
  // Each label must stand further down the page than the one before. The assertion comes first
  // because npos is the largest possible position: a missing label would otherwise pass the
  // comparison.
  for (const auto& label : in_order) {
    const auto at = page.find(label);
    ASSERT_NE(at, std::string::npos) << label;
    EXPECT_GT(at, previous) << label;
    previous = at;
  }
  // Checked apart from the list, so its place among the customers is left open.
  EXPECT_THAT(page, HasSubstr(fmt::format("Customer · Customer {}", nameless)));
}

TEST_F(DocumentScreens, TheWidgetListsAddsAndRemovesAndShowsARefusalInPlace) {
  // The widget is addressed by kind and record id alone; this test creates no job 7.
  const auto widget = std::string("/documents/widget/jobs/7");
  EXPECT_THAT(owner_client().get(widget).body, HasSubstr("Nothing attached yet."));
  const auto added = owner_client().submit_file(widget + "/upload", "file", "photo.pdf", kPdf);
  // The widget answers with its own updated content and status 200, where the full form answers
  // with a redirect.
  EXPECT_EQ(added.status, 200);
  EXPECT_THAT(added.body, HasSubstr("photo.pdf"));
  const auto id = number("SELECT max(id) FROM documents WHERE linked_module = 'jobs' AND linked_record_id = 7");
  // A document attached to a record but put in no folder still shows up in the browser's top
  // listing.
  EXPECT_THAT(owner_client().get("/documents/browse").body, HasSubstr("photo.pdf"));
  EXPECT_EQ(owner_client().submit_form(fmt::format("{}/{}/remove", widget, id)).status, 200);
  // Removing twice is refused and not silently accepted. The refusal comes with the attribute that
  // marks it for display in place.
  const auto again = owner_client().submit_form(fmt::format("{}/{}/remove", widget, id));
  EXPECT_EQ(again.status, 400);
  EXPECT_THAT(again.body, HasSubstr(fmt::format("document {} is already deleted", id)));
  EXPECT_THAT(again.body, HasSubstr("data-show-refusal"));
}

TEST_F(DocumentScreens, SignOffIsRequestedOfAUserOfTheBusinessAndDecidedInTheQueue) {
  const auto id = upload("policy.pdf", kPdf);
  const auto request = fmt::format("/documents/{}/request-approval", id);
  // The other owner is a real user, but of another business, so the request is refused; the same
  // request naming this business's owner then goes through.
  EXPECT_EQ(owner_client().submit_form(request, {{"approver_id", std::to_string(other_owner_id_)}}).status, 400);
  EXPECT_EQ(owner_client().submit_form(request, {{"approver_id", std::to_string(owner_id_)}}).status, 303);
  EXPECT_THAT(owner_client().get("/documents/approvals").body, HasSubstr("policy.pdf"));
  EXPECT_THAT(owner_client().get("/documents/browse").body, HasSubstr("Document approvals"));
  const auto approval = number("SELECT max(id) FROM approvals");
  // A rejection needs a reason, and a blank one does not count. The refusal must leave the request
  // open, since the approval that follows has to succeed on the same one.
  EXPECT_EQ(
      owner_client().submit_form(fmt::format("/documents/approvals/{}/reject", approval), {{"comments", " "}}).status,
      400);
  EXPECT_EQ(owner_client().submit_form(fmt::format("/documents/approvals/{}/approve", approval)).status, 303);
  EXPECT_THAT(owner_client().get(fmt::format("/documents/{}", id)).body,
              HasSubstr("class=\"document-sign-off\">Approved<"));
}

TEST_F(DocumentScreens, TemplatesMergeThePostedFieldsButNeverTheToken) {
  // The template names two fields: one that the test posts, and the form token, which must never
  // end up in a document.
  EXPECT_EQ(
      owner_client()
          .submit_form("/documents/templates/new", {{"name", "Offer"}, {"content", "For {{name}}: {{csrf_token}}."}})
          .status,
      303);
  EXPECT_THAT(owner_client().get("/documents/templates").body, HasSubstr("name=\"name\""));
  const auto template_id = number("SELECT max(id) FROM document_templates");
  const auto merged = owner_client().submit_form(fmt::format("/documents/templates/{}/generate", template_id),
                                                 {{"name", "Amina & Co"}});
  EXPECT_EQ(merged.status, 303);
  const auto file = owner_client().get(merged.header("Location") + "/file");
  // The token's place is left empty, hence the space before the full stop. The ampersand stays as
  // typed because the result is plain text and not HTML.
  EXPECT_EQ(file.body, "For Amina & Co: .");
  EXPECT_EQ(file.header("Content-Type"), "text/plain");
}

TEST_F(DocumentScreens, AnotherBusinessesDocumentIsNotFound) {
  // The row is inserted directly, with no file behind it, because the client acts only for the
  // first business.
  const auto theirs = insert(
      "INSERT INTO documents (business_id, file_name, file_path, mime_type) VALUES (?, 't.pdf', 'general/t.pdf', "
      "'application/pdf')",
      other_business_id_);
  // The router's patterns are relative to where it is mounted, so the prefix is added to each
  // copy. The segments are derived from the pattern and must be parsed again, or they would still
  // describe the address without the prefix.
  std::vector<web::Route> by_id;
  for (const auto& route : router().routes()) {
    if (route.pattern == "/{document_id:int}" || route.pattern == "/{document_id:int}/file" ||
        route.pattern == "/{document_id:int}/attach") {
      auto mounted = route;
      mounted.pattern = "/documents" + route.pattern;
      mounted.segments = web::parse_pattern(mounted.pattern);
      by_id.push_back(std::move(mounted));
    }
  }
  // Guards the check below: if a route's pattern changed, it would drop out of the list, and an
  // empty list of routes would pass without testing anything.
  ASSERT_EQ(by_id.size(), 3U);
  EXPECT_THAT(routes_reaching_other_business("documents", by_id, {.id = theirs}), IsEmpty());
  // The status alone does not prove the document survived, so the row is read as well: deleted_at
  // must still be NULL, which the query turns into "live".
  EXPECT_EQ(owner_client().submit_form(fmt::format("/documents/{}/delete", theirs)).status, 400);
  EXPECT_EQ(text("SELECT coalesce(deleted_at, 'live') FROM documents WHERE id = ?", theirs), "live");
}

}  // namespace
}  // namespace tavrio::documents::testing
