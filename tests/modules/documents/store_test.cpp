/*
 * Drives the document store through a test database and a temporary home, checking what it
 * accepts, where the bytes land and what it refuses. The early tests call the content and path
 * helpers directly; the later ones go through an upload and then act on the returned row with
 * versions, links, sign-off, merges or expiry notices. Expected failures are compared as whole
 * sentences, so the wording and the exception type are both pinned. Tests that need a separate
 * file add a letter to the sample PDF, because identical bytes within one business share a stored
 * file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/approvals/engine.hpp"
#include "app/core/shell/template_engine.hpp"
#include "app/modules/documents/notices.hpp"
#include "app/modules/documents/store.hpp"
#include "app/modules/documents/zip_entries.hpp"
#include "tests/modules/documents/document_fixture.hpp"

namespace tavrio::documents::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---- What the bytes are

TEST(DocumentContent, TheTypeComesFromTheBytesAndTheNameMustAgree) {
  // The workbook entry comes before the word entry, yet DOCX is the expected answer, so the order
  // of entries does not decide between the two types.
  const auto docx_and_xlsx = zip_archive({"[Content_Types].xml", "xl/workbook.xml", "word/document.xml"});
  struct Case {
    std::string name;
    std::string bytes;
    std::string outcome;  // the detected type, or the refusal
  };
  // A name without an extension makes no claim and passes, while an extension that contradicts the
  // bytes is refused. Bytes of no supported type get the other sentence, whatever the name says.
  const std::vector<Case> cases = {
      {"contract.pdf", kPdf, std::string(PDF_TYPE)},
      {"CONTRACT.PDF", kPdf, std::string(PDF_TYPE)},
      {"scan", kPdf, std::string(PDF_TYPE)},
      {"x.docx", kPdf, "file extension does not match its content"},
      {"setup.jpg", kProgram, "unsupported or invalid file content"},
      {"both.docx", docx_and_xlsx, std::string(DOCX_TYPE)},
      {"sheet.xlsx", zip_archive({"xl/workbook.xml"}), std::string(XLSX_TYPE)},
      {"other.zip", zip_archive({"mimetype", "content.xml"}), "unsupported or invalid file content"},
      {"broken.docx", "PK\x03\x04 not an archive", "unsupported or invalid file content"},
      {"photo.jpeg", jpeg_of(4, 4), std::string(JPEG_TYPE)},
      {"photo.png", jpeg_of(4, 4), "file extension does not match its content"},
  };
  for (const auto& c : cases) {
    // The detected type is thrown as a StorageError of its own, so refusal_sentence returns either
    // that type or the validator's real refusal. One string comparison then covers both kinds of
    // case.
    const auto outcome = refusal_sentence<StorageError>(
        [&] { throw StorageError(std::string(validate_upload_content(c.bytes, c.name))); });
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

TEST(DocumentContent, AZipIsReadFromItsDirectoryAndABrokenOneHasNoEntries) {
  EXPECT_THAT(zip_entry_names(zip_archive({"word/a.xml", "b"})).value(), ElementsAre("word/a.xml", "b"));
  auto archive = zip_archive({"word/a.xml"});
  EXPECT_FALSE(zip_entry_names(archive.substr(0, archive.size() - 1)));  // the end record is cut
  // A zip's end record without a comment is its last 22 bytes and holds the directory offset in
  // bytes 16 to 19, so size() - 6 is the low byte of that little-endian number.
  archive[archive.size() - 6] = '\x7F';                                  // the directory's offset points past the bytes
  EXPECT_FALSE(zip_entry_names(archive));
}

TEST(DocumentPaths, ExtensionsFoldersAndStoredPathsStayPlain) {
  EXPECT_EQ(plain_extension("Scan.PDF"), "PDF");
  // The part after the last dot counts, and its letter case is kept, as "PDF" above shows.
  EXPECT_EQ(plain_extension("a.tar.gz"), "gz");
  EXPECT_EQ(plain_extension("scan"), std::nullopt);
  // The dot belongs to the folder, not to the file name, so there is no extension to find.
  EXPECT_EQ(plain_extension("dir.v2/scan"), std::nullopt);
  // Eleven letters are too long to count as an extension; below, a character that is not a letter
  // or digit rules one out as well.
  EXPECT_EQ(plain_extension("x.abcdefghijk"), std::nullopt);
  EXPECT_EQ(plain_extension("x.p;df"), std::nullopt);
  // Surrounding blanks are trimmed before the check. A name that is empty or could act as a path,
  // through a separator, a drive colon or dots, falls back to "general" instead of being refused.
  for (const auto& [module, folder] : std::vector<std::pair<std::string, std::string>>{{"jobs", "jobs"},
                                                                                       {" hr ", "hr"},
                                                                                       {"", "general"},
                                                                                       {"../x", "general"},
                                                                                       {"a/b", "general"},
                                                                                       {"C:", "general"},
                                                                                       {"..", "general"}}) {
    EXPECT_EQ(storage_folder(module), folder) << module;
  }
  const ::tavrio::testing::TempHome home;
  // Both relative climbs and absolute paths give no result. "general/.." does not leave the
  // storage root but resolves to the root itself, which is no stored file either.
  for (const auto* outside : {"../../etc/passwd", "/etc/passwd", "general/../../x", "", "general/.."}) {
    EXPECT_FALSE(absolute_path(outside)) << outside;
  }
  // Nothing in this test creates that file, so a path is judged by its shape and place, not by
  // whether it exists.
  EXPECT_TRUE(absolute_path("general/2026/06/ab.pdf"));
}

// ---- Uploads

using DocumentStore = DocumentFixture;

TEST_F(DocumentStore, TheLimitAdmitsItsOwnSizeAndRefusesOneByteMore) {
  // The default limit, refused before anything is copied.
  const auto over_default = kPdf +
                            std::string(static_cast<std::size_t>(DEFAULT_MAX_UPLOAD_SIZE_BYTES) + 1 - kPdf.size(), ' ');
  // One byte over the limit still prints as 100.0MB, because the size is rounded to one decimal;
  // the two equal figures in the sentence are expected.
  EXPECT_EQ(refusal_sentence<ValueError>([&] { upload("bigger.pdf", over_default); }),
            "the file (100.0MB) exceeds the maximum upload size of 100MB");
  // 3145728 is 3 * 1024 * 1024. The blanks around it show that a setting is trimmed before it is
  // parsed.
  set_setting(kShop, "documents.max_upload_size_bytes", " 3145728 ");
  // Padding after the PDF bytes leaves the start of the content intact, so the size is what
  // decides here and not the type check.
  auto exactly = kPdf + std::string(3145728 - kPdf.size(), ' ');
  EXPECT_EQ(upload("big.pdf", exactly).file_size, 3145728);
  exactly += ' ';
  EXPECT_EQ(refusal_sentence<ValueError>([&] { upload("bigger.pdf", exactly); }),
            "the file (3.0MB) exceeds the maximum upload size of 3MB");
  // An empty upload has a sentence of its own and is a ValueError, unlike an empty new version,
  // which fails the content check with a StorageError.
  EXPECT_EQ(refusal_sentence<ValueError>([&] { upload("empty.pdf", ""); }), "the uploaded file is empty");
}

TEST_F(DocumentStore, SettingsThatDoNotParseGiveTheDefaultsAndAZeroQuotaWarnsOfNothing) {
  set_setting(kShop, "documents.max_upload_size_bytes", "abc");
  // Zero parses, so it is kept as the shop's quota and does not fall back to the default as "abc"
  // does.
  set_setting(kShop, "documents.storage_quota_bytes", "0");
  set_setting(kOtherShop, "documents.max_upload_size_bytes", "");
  EXPECT_EQ(max_upload_size_bytes(db(), kShop), DEFAULT_MAX_UPLOAD_SIZE_BYTES);
  EXPECT_EQ(max_upload_size_bytes(db(), kOtherShop), DEFAULT_MAX_UPLOAD_SIZE_BYTES);
  // The other shop was given no quota setting at all, and an absent one also yields the default.
  EXPECT_EQ(storage_quota_bytes(db(), kOtherShop), DEFAULT_STORAGE_QUOTA_BYTES);
  (void)upload("a.pdf", kPdf);
  const auto status = storage_quota_status(db(), kShop);
  EXPECT_EQ(status.used_bytes, static_cast<std::int64_t>(kPdf.size()));
  // With a quota of zero there is nothing to divide by, so the percentage is reported as 0.0 even
  // though bytes are in use.
  EXPECT_EQ(status.percent_used, 0.0);
  EXPECT_FALSE(status.warning);
  // Ten eighths of the used size makes the usage 80 %: 40 bytes used would give a quota of 50.
  // Integer division can only round the quota down, so the usage never drops below the threshold.
  db().execute("UPDATE settings SET value = ? WHERE business_id = 1 AND key = 'documents.storage_quota_bytes'",
               std::to_string(kPdf.size() * 10 / 8));
  EXPECT_TRUE(storage_quota_status(db(), kShop).warning);  // 80.0 %
}

TEST_F(DocumentStore, TheSameContentIsStoredOnceButOnlyCheckedContentIsReused) {
  const auto first = upload("a.pdf", kPdf);
  // The second upload gets its own row, name and link; the file behind it is the part that is
  // shared.
  const auto second = upload("b.pdf", kPdf, {.linked_module = "jobs", .linked_record_id = 4});
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(second.file_path, first.file_path);
  EXPECT_EQ(second.file_name, "b.pdf");
  EXPECT_EQ(second.mime_type, std::string(PDF_TYPE));
  // Having these bytes in store already does not skip the comparison of name and content.
  EXPECT_EQ(refusal_sentence<StorageError>([&] { upload("x.docx", kPdf); }),
            "file extension does not match its content");
  // A merged text is stored unchecked: the same bytes uploaded later are checked and refused, not reused.
  const auto merged = create_template(db(), kShop, "plain", "%PDF-", grace());
  (void)generate_from_template(db(), merged.id, {}, grace());
  // The template has no placeholders, so the merged text is exactly these five bytes. They pass
  // the PDF check when uploaded under a .pdf name, which is why no refusal is expected.
  EXPECT_EQ(refusal_sentence<StorageError>([&] { upload("t.pdf", "%PDF-"); }), "no refusal");
  // Looks for a text/plain row that shares the file of t.pdf. Zero means the upload wrote a file
  // of its own instead of pointing at the merged text.
  EXPECT_EQ(count("documents WHERE file_path = (SELECT file_path FROM documents WHERE file_name = 't.pdf') "
                  "AND mime_type = 'text/plain'"),
            0);
  // Another business keeps a file of its own.
  const auto theirs = upload_document(db(), {"a.pdf", std::nullopt, kPdf}, {}, ruth());
  // Sharing stops at the business: Ruth's bytes are identical to the first upload, yet her path
  // differs.
  EXPECT_NE(theirs.file_path, first.file_path);
}

TEST_F(DocumentStore, FilesLandInTheirModulesFolderUnderRandomNames) {
  const auto plain = upload("scan", kPdf);
  // A name without an extension gives a path without one. The year and month folders come from the
  // date of the upload.
  EXPECT_THAT(plain.file_path, ::testing::MatchesRegex("general/2026/06/[0-9a-f]{32}"));
  // The extra letter matters: with plain kPdf this upload would reuse the first file, and the path
  // would say nothing about how "../x" is handled.
  const auto escaped = upload("up.pdf", kPdf + "x", {.linked_module = "../x"});
  EXPECT_THAT(escaped.file_path, ::testing::MatchesRegex("general/2026/06/[0-9a-f]{32}\\.pdf"));
  const auto job = upload("Job.PDF", kPdf + "y", {.linked_module = "jobs", .linked_record_id = 9});
  // The extension keeps the upper case it was uploaded with, while the rest of the user's file
  // name does not reach the path.
  EXPECT_THAT(job.file_path, ::testing::MatchesRegex("jobs/2026/06/[0-9a-f]{32}\\.PDF"));
  EXPECT_EQ(stored_bytes(job), kPdf + "y");
  EXPECT_EQ(job.content_hash, compute_sha256(kPdf + "y"));
  // The folder is looked up before the document is accepted, so an id with no folder behind it is
  // refused by name.
  EXPECT_EQ(refusal_sentence<ValueError>([&] { upload("f.pdf", kPdf + "z", {.folder_id = 99}); }),
            "unknown folder_id: 99");
}

// ---- Photos

TEST_F(DocumentStore, PhotosAreShrunkToTheirLongestEdgeAndAlwaysReencoded) {
  struct Case {
    int width, height, stored_width, stored_height;
  };
  // The longest edge is capped at 1600: 4000x3000 is scaled by 0.4 to 1600x1200. For 1601x1 the
  // short edge works out just below 1 and must stay 1, never 0. The third photo is already small
  // and is not enlarged.
  for (const auto& c : std::vector<Case>{{4000, 3000, 1600, 1200}, {1601, 1, 1600, 1}, {300, 200, 300, 200}}) {
    const auto original = jpeg_of(c.width, c.height);
    const auto document = upload("photo.jpg", original, {}, "image/jpeg");
    const auto facts = image_facts(stored_bytes(document));
    EXPECT_EQ(facts.width, c.stored_width) << c.width;
    EXPECT_EQ(facts.height, c.stored_height) << c.width;
    // Holds for the 300x200 photo too, whose size does not change, so this proves the bytes were
    // encoded again.
    EXPECT_NE(document.content_hash, compute_sha256(original)) << c.width;
    EXPECT_THAT(document.file_path, HasSubstr(".jpg"));
  }
  // Not claimed as a photo: stored as uploaded.
  const auto unclaimed = jpeg_of(300, 200);
  // The content type given by the caller decides here, not the bytes: the same kind of JPEG skips
  // the photo step and keeps its hash.
  EXPECT_EQ(upload("raw.jpg", unclaimed, {}, "application/octet-stream").content_hash, compute_sha256(unclaimed));
}

TEST_F(DocumentStore, ATransparentSignatureIsWhiteBehindItsStrokesAndStoredAsJpeg) {
  const auto document = upload("signature.png", png_half_transparent(40, 20), {}, "image/png");
  EXPECT_EQ(document.mime_type, std::string(JPEG_TYPE));
  // The row keeps the name the user knows, while the type and the stored path follow the JPEG that
  // was actually written.
  EXPECT_EQ(document.file_name, "signature.png");
  EXPECT_THAT(document.file_path, ::testing::EndsWith(".jpg"));
  const auto stored = stored_bytes(document);
  EXPECT_EQ(image_facts(stored).format, "jpeg");
  // JPEG is lossy and has no transparency, so the test allows a margin around pure white and pure
  // black and samples near the left and right edges, away from the boundary.
  EXPECT_GT(pixel_value(stored, 2, 10), 240);  // was transparent
  EXPECT_LT(pixel_value(stored, 38, 10), 15);  // the stroke
}

TEST_F(DocumentStore, AHeaderDeclaringAHugeImageIsRefusedBeforeDecoding) {
  // 60000 by 60000 is 3.6 billion pixels, over 10 GB at three bytes each. The small header alone
  // must be enough to refuse it.
  EXPECT_THAT(
      refusal_sentence<StorageError>([&] { upload("bomb.png", png_header_declaring(60000, 60000), {}, "image/png"); }),
      HasSubstr("too large to process"));
  // The refusal leaves no row behind.
  EXPECT_EQ(count("documents"), 0);
}

// ---- Versions, links and deletion

TEST_F(DocumentStore, VersionsKeepTheirHistoryAndADeletedDocumentTakesNoMore) {
  const auto document = upload("permit.pdf", kPdf);
  // Other bytes and another user are used so that the new version can be told apart from the first
  // by name and uploader.
  const auto second = new_version(db(), document.id, {"permit-2.pdf", std::nullopt, kPdf + "2"}, peter());
  EXPECT_EQ(second.version, 2);
  EXPECT_EQ(second.file_name, "permit-2.pdf");
  EXPECT_EQ(second.uploaded_by, 2);
  // The history runs from oldest to newest and includes the current version as its last entry.
  const auto history = version_history(db(), kShop, document.id);
  ASSERT_EQ(history.size(), 2U);
  EXPECT_EQ(history[0].version, 1);
  // The first version still points at its original file, so replacing a document does not
  // overwrite earlier content.
  EXPECT_EQ(history[0].file_path, document.file_path);
  EXPECT_FALSE(history[0].is_current);
  EXPECT_TRUE(history[1].is_current);
  // new_version has no separate check for empty bytes; they fail as content of no known type.
  EXPECT_EQ(refusal_sentence<StorageError>([&] {
              new_version(db(), document.id, {"e.pdf", std::nullopt, ""}, grace());
            }),
            "unsupported or invalid file content");

  (void)soft_delete_document(db(), document.id, grace());
  const auto id = document.id;
  EXPECT_EQ(refusal_sentence<ValueError>([&] {
              new_version(db(), id, {"n.pdf", std::nullopt, kPdf}, grace());
            }),
            fmt::format("document {} has been deleted", id));
  // Deleting twice is refused rather than ignored, with a sentence different from the one for
  // adding a version.
  EXPECT_EQ(refusal_sentence<ValueError>([&] { soft_delete_document(db(), id, grace()); }),
            fmt::format("document {} is already deleted", id));
  // Deletion marks the row and leaves the file on disk. Other rows may share that file, so
  // removing it here would break them.
  EXPECT_TRUE(absolute_path(document.file_path).has_value() &&
              std::filesystem::exists(*absolute_path(document.file_path)));
}

TEST_F(DocumentStore, AnotherBusinessesDocumentIsUnknownToEveryOperation) {
  const auto theirs = upload_document(db(), {"theirs.pdf", std::nullopt, kPdf}, {}, ruth());
  const auto id = theirs.id;
  // The sentence is the one for an id that does not exist, so the caller does not learn that
  // another business owns it.
  const auto unknown = fmt::format("unknown document_id: {}", id);
  EXPECT_EQ(refusal_sentence<ValueError>([&] {
              new_version(db(), id, {"n.pdf", std::nullopt, kPdf}, grace());
            }),
            unknown);
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)version_history(db(), kShop, id); }), unknown);
  EXPECT_EQ(refusal_sentence<ValueError>([&] { attach_to_record(db(), kShop, id, "hr", 1); }), unknown);
  EXPECT_EQ(refusal_sentence<ValueError>([&] { soft_delete_document(db(), id, grace()); }), unknown);
  EXPECT_EQ(refusal_sentence<ValueError>([&] { request_approval(db(), id, 2, grace()); }), unknown);
  // Listing does not throw for a foreign document; it leaves it out.
  EXPECT_TRUE(documents_for(db(), kShop, "general", 0).empty());
  // Confirms that none of the refused calls changed the row before throwing.
  EXPECT_EQ(count("documents WHERE id = " + std::to_string(id) + " AND deleted_at IS NULL AND version = 1"), 1);
}

TEST_F(DocumentStore, ARecordListsItsLiveDocumentsNewestFirst) {
  const auto older = upload("a.pdf", kPdf, {.linked_module = "jobs", .linked_record_id = 3});
  // Uploaded without a link and attached afterwards, to show that both ways of linking end up in
  // the same list.
  const auto newer = upload("b.pdf", kPdf + "b");
  (void)attach_to_record(db(), kShop, newer.id, "jobs", 3);
  // This would be first in the list if deleted documents were not filtered out.
  const auto gone = upload("c.pdf", kPdf + "c", {.linked_module = "jobs", .linked_record_id = 3});
  (void)soft_delete_document(db(), gone.id, grace());
  std::vector<std::int64_t> ids;
  for (const auto& document : documents_for(db(), kShop, "jobs", 3)) ids.push_back(document.id);
  EXPECT_THAT(ids, ElementsAre(newer.id, older.id));
}

// ---- Sign-off

TEST_F(DocumentStore, SignOffWithoutARuleIsDecidedOnTheDocumentsScreen) {
  const auto document = upload("policy.pdf", kPdf);
  const auto request = request_approval(db(), document.id, 2, grace());
  EXPECT_EQ(request.approver_id, 2);
  // No approval rule exists in this test, so the approval engine gets no request and the decision
  // belongs to the row returned here.
  EXPECT_EQ(approvals::latest_request(db(), SIGN_OFF_ENTITY, request.id), std::nullopt);
  // Blanks do not count as a reason. The refused rejection leaves the request pending, which the
  // approval just below depends on.
  EXPECT_EQ(refusal_sentence<ValueError>([&] { reject(db(), request.id, peter(), "  "); }),
            "a reason is required to reject a document");
  const auto approved = approve(db(), request.id, grace());  // the requester may decide when no rule matches
  EXPECT_EQ(approved.status, "approved");
  EXPECT_EQ(count("audit_log WHERE table_name = 'approvals' AND action = 'approved' AND user_id = 1"), 1);
  // A decision is final: a rejection with a proper reason is still refused once the row is
  // approved.
  EXPECT_EQ(refusal_sentence<ValueError>([&] { reject(db(), request.id, peter(), "late"); }),
            fmt::format("approval {} is already approved", request.id));
  // User 3 is accepted as approver for Ruth's document below, so the refusal here is about
  // belonging to the other business.
  EXPECT_EQ(refusal_sentence<ValueError>([&] { request_approval(db(), document.id, 3, grace()); }),
            "approver_id 3 is not an active user of this business");
  const auto theirs = upload_document(db(), {"t.pdf", std::nullopt, kPdf}, {}, ruth());
  const auto their_request = request_approval(db(), theirs.id, 3, ruth());
  EXPECT_EQ(refusal_sentence<ValueError>([&] { approve(db(), their_request.id, grace()); }),
            fmt::format("unknown approval_id: {}", their_request.id));
}

TEST_F(DocumentStore, WithARuleTheQueueDecidesAndTheScreenMustWait) {
  // With this rule in place each sign-off request below also opens one in the approval engine,
  // which then owns the decision.
  db().execute("INSERT INTO approval_rules (business_id, entity_type, condition_field, operator, approver_role_id, "
               "sequence) VALUES (1, 'document', 'always', '>=', 1, 1)");
  const auto document = upload("lease.pdf", kPdf);
  const auto row = request_approval(db(), document.id, 2, grace());
  // The engine's request is found by the id of the sign-off row, not of the document, so repeated
  // requests for one document stay distinct.
  const auto engine_request = approvals::latest_request(db(), SIGN_OFF_ENTITY, row.id).value();
  EXPECT_EQ(engine_request.title, "Document — lease.pdf (v1)");
  EXPECT_EQ(engine_request.link, fmt::format("/documents/{}", document.id));
  EXPECT_EQ(refusal_sentence<ValueError>([&] { approve(db(), row.id, peter()); }),
            fmt::format("this document is awaiting approval in the approval queue (request #{})", engine_request.id));
  // The refused attempt on the screen left the row pending, ready for the queue's decision.
  EXPECT_EQ(pending_approval(db(), document.id)->id, row.id);

  (void)approvals::approve(db(), engine_request.id, peter());
  // Deciding in the queue writes the result back to the document's row. An approval without a
  // remark gets a standard comment, and a rejection below carries its reason over.
  EXPECT_EQ(latest_approval(db(), document.id)->status, "approved");
  EXPECT_EQ(latest_approval(db(), document.id)->comments, "Approved in the approval queue");

  // A decided document can be sent for sign-off again; latest_approval then reports the newer row.
  const auto second = request_approval(db(), document.id, 2, grace());
  const auto second_request = approvals::latest_request(db(), SIGN_OFF_ENTITY, second.id).value();
  (void)approvals::reject(db(), second_request.id, peter(), "Unsigned page");
  EXPECT_EQ(latest_approval(db(), document.id)->status, "rejected");
  EXPECT_EQ(latest_approval(db(), document.id)->comments, "Unsigned page");
}

TEST_F(DocumentStore, TheBadgeCountsPendingRowsOfTheBusiness) {
  const auto ours = upload("a.pdf", kPdf);
  (void)request_approval(db(), ours.id, 2, grace());
  // A second request on the same document, decided at once. The first stays pending, so one row of
  // ours is left to count and Ruth's is not added to it.
  const auto decided = request_approval(db(), ours.id, 2, grace());
  (void)approve(db(), decided.id, peter());
  const auto theirs = upload_document(db(), {"t.pdf", std::nullopt, kPdf}, {}, ruth());
  (void)request_approval(db(), theirs.id, 3, ruth());
  EXPECT_EQ(count_document_approvals(
                db(), {.business_id = kShop, .user_id = 1, .role_id = std::nullopt, .branch_id = std::nullopt},
                WATCH_COUNT_CAP),
            1);
}

// ---- Templates

TEST_F(DocumentStore, AMergeKeepsTextAsWrittenAndReachesNothingButItsFields) {
  // An unknown field and the partial both merge to nothing, the section appears because vip has a
  // value, and neither the template's nor the field's "&" and "<" is escaped.
  const auto letter = create_template(
      db(), kShop, "Letter", "Dear {{name}}, {{missing}}Tom & Jerry <b>{{> base.html}}{{#vip}}!{{/vip}}", grace());
  const auto merged = generate_from_template(db(), letter.id, {{"name", "Amina & Co"}, {"vip", "yes"}}, grace());
  EXPECT_EQ(stored_bytes(merged), "Dear Amina & Co, Tom & Jerry <b>!");
  EXPECT_EQ(merged.file_name, "Letter.txt");
  EXPECT_EQ(merged.mime_type, "text/plain");
  EXPECT_THAT(merged.file_path, ::testing::StartsWith("generated/"));
  EXPECT_THAT(letter.file_path.value(), ::testing::StartsWith("templates/"));
  EXPECT_EQ(refusal_sentence<ValueError>([&] { create_template(db(), kShop, " ", "x", grace()); }), "name is required");

  const auto huge = create_template(db(), kShop, "Huge", "{{#rows}}{{text}}{{text}}{{/rows}}", grace());
  // The section prints the text twice: 2 * 5242881 is 10485762 bytes, two over 10 MB. The template
  // itself is tiny, so the limit has to apply to the merged result.
  const std::string five_megabytes(5u * 1024u * 1024u + 1u, 'x');
  EXPECT_THAT(refusal_sentence<ValueError>([&] {
                generate_from_template(db(), huge.id, {{"rows", "y"}, {"text", five_megabytes}}, grace());
              }),
              HasSubstr("larger than 10 MB"));
  const auto theirs = create_template(db(), kOtherShop, "Theirs", "x", ruth());
  EXPECT_EQ(refusal_sentence<ValueError>([&] { generate_from_template(db(), theirs.id, {}, grace()); }),
            fmt::format("unknown template_id: {}", theirs.id));
}

// ---- Expiry notices

TEST_F(DocumentStore, ExpiringDocumentsAreNoticedOncePerWeekWithTheirWording) {
  // A Monday, the first day of ISO week 25, so two days later is still the same week and seven
  // days later is week 26.
  const auto today = 2026y / std::chrono::June / 15;
  const auto in_days = [&](int days) {
    // Days can be added to sys_days but not to a year_month_day, hence the round trip.
    return std::chrono::year_month_day{std::chrono::sys_days{today} + std::chrono::days{days}};
  };
  const auto ten = upload("permit.pdf", kPdf,
                          {.linked_module = "hr", .linked_record_id = 4, .expires_at = in_days(10)});
  const auto five = upload("policy.pdf", kPdf + "5", {.expires_at = in_days(5)});
  const auto past = upload("lease.pdf", kPdf + "p", {.expires_at = in_days(-3)});
  (void)upload("far.pdf", kPdf + "f", {.expires_at = in_days(40)});
  // One day before expiry this would certainly be due; being archived is what keeps it out. The
  // deleted document below is set up the same way.
  const auto archived = upload("old.pdf", kPdf + "o", {.expires_at = in_days(1)});
  db().execute("UPDATE documents SET is_archived = 1 WHERE id = ?", archived.id);
  const auto deleted = upload("gone.pdf", kPdf + "g", {.expires_at = in_days(1)});
  (void)soft_delete_document(db(), deleted.id, grace());
  (void)upload_document(db(), {"theirs.pdf", std::nullopt, kPdf}, {.expires_at = in_days(1)}, ruth());

  // The three are the permit, the policy and the lease that has already expired. The one 40 days
  // away is too far off.
  EXPECT_EQ(document_expiry_notices(db(), kShop, today), 3);
  EXPECT_EQ(document_expiry_notices(db(), kShop, in_days(2)), 0);  // the same ISO week
  // Looks an event up by its dedupe key, made of business, document and ISO week. The week in the
  // key is what limits a document to one notice a week.
  const auto event = [&](std::int64_t id) {
    auto q = db().query("SELECT json_extract(payload, '$.title'), json_extract(payload, '$.message'), "
                        "json_extract(payload, '$.severity') FROM outbox_events WHERE dedupe_key = ?",
                        fmt::format("document_expiry:1:{}:2026w25", id));
    return q.next() ? q.text(0) + " | " + q.text(1) + " | " + q.text(2) : std::string("none");
  };
  // Ten days left is a warning, five days or a past date is danger. The linked record is mentioned
  // where there is one, and an expired document gets no day count.
  EXPECT_EQ(event(ten.id), "permit.pdf expires in 10 day(s) | Expiry 2026-06-25. Linked to hr #4. | warning");
  EXPECT_EQ(event(five.id), "policy.pdf expires in 5 day(s) | Expiry 2026-06-20. | danger");
  EXPECT_EQ(event(past.id), "lease.pdf expired | Expiry 2026-06-12. | danger");
  // On 22 June the same three are due again under new keys, and the distant document is still 33
  // days away.
  EXPECT_EQ(document_expiry_notices(db(), kShop, in_days(7)), 3);  // a new week
}

}  // namespace
}  // namespace tavrio::documents::testing
