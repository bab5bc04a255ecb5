// The business profile screen and the logo: the profile's refusals, its month rule, what it stores and audits, the
// logo's checks by name, size and bytes, where the logo is written and the only file the logo route serves, and
// the frame showing a renamed business and a new logo on the next page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config.hpp"
#include "app/core/organisation/business_logo.hpp"
#include "app/core/organisation/business_profile.hpp"
#include "app/db/session.hpp"
#include "tests/support/shop_fixture.hpp"
#include "tests/support/test_records.hpp"

namespace tavrio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HttpResult;
using Form = std::map<std::string, std::string>;

// An accepted profile and an accepted logo both redirect here, so this address alone does not tell
// whether anything changed.
constexpr const char* kSaved = "/core?saved=1";
constexpr const char* kLogoRefused = "/core?logo_error=1";
// Stops right after "v=", because the value that follows varies with the logo file.
constexpr const char* kLogoLink = "src=\"/core/logo-file?v=";

// Just the opening bytes are those of a PNG; the rest is plain text. The logo check has to go by
// the start of the file, as none of these samples is a complete picture.
const std::string kPngBytes = std::string("\x89PNG\r\n\x1A\n", 8) + "IHDR a small shop logo";
const std::string kGifBytes = "GIF89a a small shop logo";
// The space after the last escape matters: a hex escape runs on for as long as hex digits follow,
// so a letter from a to f there would change the byte.
const std::string kJpegBytes = "\xFF\xD8\xFF\xE0 a small shop logo";

// Posts the profile form and logo files as the owner, then checks the stored business, the audit
// rows, the uploads folder and the page frame. The profile and the logo path live in the same
// business row, so their changes are audited under the same table.
class BusinessProfileScreen : public testing::ShopFixture {
 protected:
  // Opens a new session for each call, so two calls around a post see the state before and after
  // it.
  BusinessProfile stored() {
    db::Session s(engine());
    return load_business_profile(s, business_id_).value();
  }
  std::optional<std::string> stored_logo_path() {
    db::Session s(engine());
    return business_logo_path(s, business_id_);
  }
  // Writes the path past the upload and its checks, so a test can store one that no upload would
  // produce.
  void set_logo_path(const std::string& path) {
    (void)insert("UPDATE businesses SET logo_path = ? WHERE id = ?", path, business_id_);
  }

  // The profile form as the page posts it for the fixture's business, with some fields typed over.
  HttpResult post_profile(const Form& typed) {
    // These are the fixture's own values, so an untouched form changes nothing. The price basis is
    // left out on purpose: a post without it must keep the stored choice.
    Form form = {{"business_name", "Kato Hardware"}, {"trading_name", ""}, {"tin_number", ""},
                 {"vat_registered", "no"},           {"vat_number", ""},   {"address", ""},
                 {"city", ""},                       {"district", ""},     {"phone", ""},
                 {"email", ""},                      {"financial_year_start_month", "7"}};
    // Replaces a default or adds a field the list above does not have, such as the price basis.
    for (const auto& [field, value] : typed) form[field] = value;
    return owner_client().submit_form("/core", form);
  }

  HttpResult upload_logo(const std::string& filename, const std::string& bytes) {
    return owner_client().submit_file("/core/logo", "logo", filename, bytes);
  }

  // The logo link of the frame on the dashboard, or nothing when the frame shows no logo.
  std::optional<std::string> frame_logo_link() {
    const auto page = owner_client().get("/dashboard").body;
    const auto at = page.find(kLogoLink);
    if (at == std::string::npos) return std::nullopt;
    // Skips the attribute's name and opening quote, then reads up to the closing one. The result
    // keeps its version query and can be fetched as it stands.
    const auto start = at + std::string("src=\"").size();
    return page.substr(start, page.find('"', start) - start);
  }

  static void expect_redirect(const HttpResult& answer, const std::string& location) {
    EXPECT_EQ(answer.status, 303) << answer.body;
    EXPECT_EQ(answer.header("Location"), location);
  }
};

// ---- The profile

TEST_F(BusinessProfileScreen, ThePageShowsTheBusinessItsMonthAndTheQueryNotices) {
  const auto page = owner_client().get("/core");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("name=\"business_name\" type=\"text\" value=\"Kato Hardware\""), std::string::npos);
  EXPECT_NE(page.body.find("<option value=\"7\" selected>July</option>"), std::string::npos);
  EXPECT_NE(page.body.find("<option value=\"Wakiso\">"), std::string::npos) << "the districts";
  EXPECT_EQ(page.body.find("Your changes are saved."), std::string::npos);
  // The notice hangs on the query alone; nothing has been saved in this test.
  EXPECT_NE(owner_client().get("/core?saved=1").body.find("Your changes are saved."), std::string::npos);
  EXPECT_NE(testing::html_text(owner_client().get("/core?logo_error=1").body).find("was not taken as the logo"),
            std::string::npos);
}

TEST_F(BusinessProfileScreen, AMonthOutsideOneToTwelveKeepsTheStoredMonth) {
  expect_redirect(post_profile({{"financial_year_start_month", "3"}}), kSaved);
  ASSERT_EQ(stored().financial_year_start_month, 3);
  // Zero and 13 lie just outside the range, and the others are no whole number at all. The stored
  // month is 3 by now and not the fixture's 7, so keeping it cannot be confused with falling back
  // to a default.
  for (const auto* month : {"0", "13", "-1", "", "March", "3.5"}) {
    expect_redirect(post_profile({{"financial_year_start_month", month}}), kSaved);
    EXPECT_EQ(stored().financial_year_start_month, 3) << month;
  }
  expect_redirect(post_profile({{"financial_year_start_month", "12"}}), kSaved);
  EXPECT_EQ(stored().financial_year_start_month, 12);
  // The two rows are the changes from 7 to 3 and from 3 to 12.
  EXPECT_EQ(testing::audit_entries(engine(), "businesses").size(), 2U) << "the kept months changed nothing";
}

TEST_F(BusinessProfileScreen, APostThatChangesNothingWritesNoAuditRowAndStillRedirectsWithSaved) {
  expect_redirect(post_profile({}), kSaved);
  // The padded name is trimmed to the stored one and the city of spaces becomes null, which it
  // already was.
  expect_redirect(post_profile({{"business_name", "  Kato Hardware "}, {"city", "   "}}), kSaved);
  EXPECT_TRUE(testing::audit_entries(engine(), "businesses").empty());
}

TEST_F(BusinessProfileScreen, ARefusalDrawsTheFormAgainWithTheSentenceAndTheTypedValuesAndSavesNothing) {
  struct Case {
    Form typed;
    const char* sentence;
  };
  // The first case breaks both rules and gets the sentence about the name, so the name is checked
  // first. The TINs are too short, too long by one digit, and the right length but with a letter O
  // among the digits.
  const std::vector<Case> cases = {
      {{{"business_name", "   "}, {"tin_number", "12345"}}, "Business name is required."},
      {{{"tin_number", "12345"}}, "TIN must be exactly 10 digits — or leave it blank."},
      {{{"tin_number", "10000000001"}}, "TIN must be exactly 10 digits — or leave it blank."},
      {{{"tin_number", "10000O0001"}}, "TIN must be exactly 10 digits — or leave it blank."},
  };
  for (const auto& c : cases) {
    // A copy, because the cases are constant and two more fields are typed over. Both are valid,
    // so they show what happens to good values next to a bad one.
    auto typed = c.typed;
    typed["trading_name"] = "Kato & Sons";
    typed["financial_year_start_month"] = "2";
    const auto answer = post_profile(typed);
    EXPECT_EQ(answer.status, 400) << c.sentence;
    EXPECT_NE(testing::html_text(answer.body).find(c.sentence), std::string::npos) << answer.body;
    // Looks in the markup, where the typed "&" must appear escaped to stay inside the attribute.
    EXPECT_NE(answer.body.find("value=\"Kato &amp; Sons\""), std::string::npos) << "the typed values are kept";
    EXPECT_NE(answer.body.find("<option value=\"2\" selected>"), std::string::npos);
  }
  // The trading name and month were valid but must not be saved on their own: a refusal holds back
  // the whole form.
  EXPECT_EQ(stored().trading_name, std::nullopt);
  EXPECT_EQ(stored().financial_year_start_month, 7);
  EXPECT_TRUE(testing::audit_entries(engine(), "businesses").empty());
  EXPECT_EQ(owner_client().submit_form("/core", {{"trading_name", "Kato"}}).status, 422) << "no name field at all";
}

TEST_F(BusinessProfileScreen, ABlankTinIsStoredAsNullAndOnlyYesRegistersForVat) {
  expect_redirect(post_profile({{"tin_number", " 1000000001 "}, {"vat_registered", "yes"}}), kSaved);
  EXPECT_EQ(stored().tin_number, "1000000001");
  EXPECT_TRUE(stored().vat_registered);
  // Close spellings and the usual checkbox values all mean not registered; nothing but the exact
  // "yes" counts.
  for (const auto* value : {"Yes", "on", "true", "1", ""}) {
    expect_redirect(post_profile({{"tin_number", "  "}, {"vat_registered", value}}), kSaved);
    EXPECT_FALSE(stored().vat_registered) << value;
    EXPECT_EQ(stored().tin_number, std::nullopt);
    // Registers the business again before the next value, so that each one has something to switch
    // off.
    expect_redirect(post_profile({{"vat_registered", "yes"}}), kSaved);
  }
}

TEST_F(BusinessProfileScreen, ThePriceBasisIsStoredAsChosenShownCheckedAndKeptWhenNoneIsChosen) {
  // Reads the drawn page, so the choice shown is tested apart from the choice stored.
  const auto checked = [&](const std::string& basis) {
    return owner_client().get("/core").body.find("value=\"" + basis + "\" checked") != std::string::npos;
  };
  ASSERT_FALSE(stored().prices_include_vat);
  EXPECT_TRUE(checked("exclusive"));
  struct Step {
    const char* posted;  // nullptr: the field is not posted at all
    bool included;
  };
  // An unknown or missing value keeps what is stored, and the order shows this from both sides:
  // three such posts while the basis is inclusive, and "maybe" while it is exclusive.
  for (const auto& [posted, included] : std::vector<Step>{
           {"inclusive", true}, {nullptr, true}, {"", true}, {"Inclusive", true}, {"exclusive", false},
           {"maybe", false}, {"inclusive", true}}) {
    // A null pointer cannot be made into a string, so the missing field gets a label of its own.
    const auto what = posted ? std::string(posted) : std::string("(not posted)");
    expect_redirect(posted ? post_profile({{"prices_include_vat", posted}}) : post_profile({}), kSaved);
    EXPECT_EQ(stored().prices_include_vat, included) << what;
    EXPECT_TRUE(checked(included ? "inclusive" : "exclusive")) << what;
  }
  const auto entries = testing::audit_entries(engine(), "businesses");
  ASSERT_EQ(entries.size(), 3U) << "only the three real changes are audited";
  // The changes go off to on, on to off and off to on; the second is the one posted as
  // "exclusive".
  EXPECT_EQ(entries[1].changes, (json{{"prices_include_vat", {true, false}}}));

  const auto refused = post_profile({{"business_name", " "}, {"prices_include_vat", "exclusive"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("value=\"exclusive\" checked"), std::string::npos) << "the choice as posted";
  // The refused form shows "exclusive" as posted, while the stored basis stays inclusive.
  EXPECT_TRUE(stored().prices_include_vat);
}

TEST_F(BusinessProfileScreen, EachChangedFieldIsAuditedWithItsOldAndNewValueAndTheFrameShowsTheNewName) {
  expect_redirect(post_profile({{"trading_name", "Kato & Sons"},
                                {"tin_number", "1000000001"},
                                {"vat_registered", "yes"},
                                {"vat_number", " V-1000000001 "},
                                {"city", "Kampala"},
                                {"district", "Kampala"},
                                {"financial_year_start_month", "1"}}),
                  kSaved);
  auto entries = testing::audit_entries(engine(), "businesses");
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].record_id, business_id_);
  EXPECT_EQ(entries[0].action, "update");
  EXPECT_EQ(entries[0].user_id, owner_id_);
  // Address, phone and email were posted blank and were already null, so they are not listed. The
  // VAT number appears trimmed.
  EXPECT_EQ(entries[0].changes, (json{{"trading_name", {nullptr, "Kato & Sons"}},
                                      {"tin_number", {nullptr, "1000000001"}},
                                      {"vat_registered", {false, true}},
                                      {"vat_number", {nullptr, "V-1000000001"}},
                                      {"city", {nullptr, "Kampala"}},
                                      {"district", {nullptr, "Kampala"}},
                                      {"financial_year_start_month", {7, 1}}}));

  // The earlier values are sent again because `post_profile` would otherwise post them blank and
  // clear them, and the second audit row would hold more than the name.
  expect_redirect(post_profile({{"business_name", "Kato Hardware Ltd"},
                                {"trading_name", "Kato & Sons"},
                                {"tin_number", "1000000001"},
                                {"vat_registered", "yes"},
                                {"vat_number", "V-1000000001"},
                                {"city", "Kampala"},
                                {"district", "Kampala"},
                                {"financial_year_start_month", "1"}}),
                  kSaved);
  entries = testing::audit_entries(engine(), "businesses");
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[1].changes, (json{{"business_name", {"Kato Hardware", "Kato Hardware Ltd"}}}));
  const auto page = owner_client().get("/dashboard").body;
  EXPECT_NE(page.find("<span class=\"rail-company\">Kato Hardware Ltd</span>"), std::string::npos)
      << "the frame reads the name afresh for every page";
}

TEST_F(BusinessProfileScreen, OnlyASettingsManagerReachesTheProfileAndTheLogoUpload) {
  // The mirror of the branch tests: this role may manage branches but not settings.
  const auto clerk = signed_in(add_user("okello", "Okello", "", add_role("Branches", {"core.manage_branches"})));
  (void)clerk->get("/dashboard");
  EXPECT_EQ(clerk->get("/core").status, 403);
  EXPECT_EQ(clerk->submit_form("/core", {{"business_name", "Taken over"}}).status, 403);
  EXPECT_EQ(clerk->submit_file("/core/logo", "logo", "logo.png", kPngBytes).status, 403);
  // A 403 could still come after a write, so the name and the logo path are checked as well.
  EXPECT_EQ(stored().business_name, "Kato Hardware");
  EXPECT_EQ(stored_logo_path(), std::nullopt);
  // Without a session, a client that asks for JSON is told 401 instead of being shown a sign-in
  // page.
  EXPECT_EQ(testing::TestClient(server_->port()).get("/core", {{"Accept", "application/json"}}).status, 401);
}

// ---- The logo

TEST_F(BusinessProfileScreen, AnUpperCasePngIsStoredUnderItsLowerCaseNameAndServedWithNosniff) {
  expect_redirect(upload_logo("Logo.PNG", kPngBytes), kSaved);
  // The name is fixed and only the ending comes from the upload, in lower case, so nothing else a
  // person types into a file name reaches the disk.
  const auto file = settings().uploads_dir() / "business_logo.png";
  EXPECT_EQ(testing::read_file(file), kPngBytes);
  EXPECT_EQ(stored_logo_path(), file.string());
  const auto entries = testing::audit_entries(engine(), "businesses");
  ASSERT_EQ(entries.size(), 1U);
  // The old side is a mask and not null, even though there was no logo before, so the audit row
  // does not tell what stood there.
  EXPECT_EQ(entries[0].changes, (json{{"logo_path", {"***", file.string()}}}));

  const auto link = frame_logo_link();
  ASSERT_TRUE(link) << "the frame shows the new logo on the next page";
  // Anyone signed in may fetch it.
  const auto cashier = signed_in(add_user("sara", "Sara", "", add_role("Cashier", {}), head_office_id_));
  const auto served = cashier->get(*link);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.header("Content-Type"), "image/png");
  // Tells the browser to keep to the stated type and not to guess another from the bytes.
  EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(served.body, kPngBytes);
}

TEST_F(BusinessProfileScreen, GifAndJpegLogosAreTakenByTheirBytesUpToTheLimit) {
  struct Case {
    const char* filename;
    std::string bytes;
    const char* stored_as;
    const char* content_type;
  };
  // Both GIF signatures are taken, and ".jpeg" keeps its own ending. The last file is filled up to
  // exactly the limit, so the limit itself still passes.
  const std::vector<Case> cases = {
      {"shop.gif", kGifBytes, "business_logo.gif", "image/gif"},
      {"shop.GIF", "GIF87a an older picture", "business_logo.gif", "image/gif"},
      {"shop.jpg", kJpegBytes, "business_logo.jpg", "image/jpeg"},
      {"Shop.Jpeg", kJpegBytes, "business_logo.jpeg", "image/jpeg"},
      {"full.png", kPngBytes + std::string(MAX_LOGO_BYTES - kPngBytes.size(), 'x'), "business_logo.png", "image/png"},
  };
  for (const auto& c : cases) {
    expect_redirect(upload_logo(c.filename, c.bytes), kSaved);
    EXPECT_EQ(stored_logo_path(), (settings().uploads_dir() / c.stored_as).string()) << c.filename;
    // The version in the query does not choose the file: any value gets the current logo.
    const auto served = owner_client().get("/core/logo-file?v=1");
    EXPECT_EQ(served.header("Content-Type"), c.content_type) << c.filename;
    EXPECT_EQ(served.body.size(), c.bytes.size()) << c.filename;
  }
}

TEST_F(BusinessProfileScreen, ALogoRefusedByItsNameItsSizeOrItsBytesChangesNothing) {
  expect_redirect(upload_logo("logo.png", kPngBytes), kSaved);
  // The path and link are remembered after a good upload, so every refusal below has an old logo
  // it could damage.
  const auto old_path = stored_logo_path();
  const auto old_link = frame_logo_link();
  struct Case {
    const char* filename;
    std::string bytes;
  };
  // SVG and WebP are not taken at all. The others have a good ending over the wrong bytes, one
  // byte too many, no ending or no content. A real PNG named ".gif" is refused too, so the name
  // and the bytes must agree. The WebP text is given its length because it holds zero bytes.
  const std::vector<Case> cases = {
      {"logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
      {"logo.webp", std::string("RIFF\x24\x00\x00\x00WEBPVP8 ", 16)},
      {"x.png", "%PDF-1.7\n1 0 obj << >> endobj"},
      {"big.png", kPngBytes + std::string(MAX_LOGO_BYTES + 1 - kPngBytes.size(), 'x')},
      {"photo.gif", kPngBytes},
      {"photo.jpg", kGifBytes},
      {"logo", kPngBytes},
      {"empty.png", ""},
  };
  for (const auto& c : cases) {
    expect_redirect(upload_logo(c.filename, c.bytes), kLogoRefused);
    EXPECT_EQ(stored_logo_path(), old_path) << c.filename;
    const auto served = owner_client().get("/core/logo-file?v=1");
    EXPECT_EQ(served.status, 200) << c.filename;
    EXPECT_EQ(served.body, kPngBytes) << "the old logo is still served after " << c.filename;
  }
  // The link carries a version, so an unchanged link shows that the file was not even written
  // again with the same bytes.
  EXPECT_EQ(frame_logo_link(), old_link) << "the file was not touched";
  EXPECT_EQ(testing::audit_entries(engine(), "businesses").size(), 1U);
  // Lists the folder itself, since a leftover file would show neither in the stored path nor in
  // what is served.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(settings().uploads_dir())) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"business_logo.png"}) << "no other file and no temporary one";
  EXPECT_EQ(owner_client().submit_form("/core/logo", {}).status, 422) << "a form without the file";
}

TEST_F(BusinessProfileScreen, TheLogoRouteServesOnlyTheLogoFileOfTheUploadsFolder) {
  // The three stages of this test are no path stored, a path without a file, and paths that lead
  // to a real file which is still not served.
  EXPECT_EQ(owner_client().get("/core/logo-file").status, 404) << "no logo";

  const auto uploads_logo = settings().uploads_dir() / "business_logo.png";
  set_logo_path(uploads_logo.string());
  EXPECT_EQ(owner_client().get("/core/logo-file").status, 404) << "the file is missing on disk";
  // The frame drops the picture when the file is missing, instead of linking to an address that
  // answers 404.
  EXPECT_EQ(frame_logo_link(), std::nullopt);

  // The right kind of name in the wrong folder.
  const auto elsewhere = home_.data_dir() / "business_logo.gif";
  std::ofstream(elsewhere) << kGifBytes;
  const auto secret = home_.data_dir() / "secret.png";
  std::ofstream(secret) << kPngBytes;
  // The right name in the right folder, but a link to a file outside it, so the name alone cannot
  // decide.
  fs::create_symlink(secret, settings().uploads_dir() / "business_logo.jpg");
  // The last path starts with the uploads folder as text and then climbs out of it, so comparing
  // the beginning of the path would not be enough.
  for (const auto& path : {std::string("/etc/passwd"), elsewhere.string(), secret.string(),
                           (settings().uploads_dir() / "business_logo.jpg").string(),
                           (settings().uploads_dir() / "../secret.png").string()}) {
    set_logo_path(path);
    EXPECT_EQ(owner_client().get("/core/logo-file").status, 404) << path;
    EXPECT_EQ(frame_logo_link(), std::nullopt) << path;
  }

  // Counter-check: the path that answered 404 while its file was missing is served once the file
  // is there, so the refusals above come from the paths and not from a route that refuses
  // everything.
  std::ofstream(uploads_logo, std::ios::binary) << kPngBytes;
  set_logo_path(uploads_logo.string());
  EXPECT_EQ(owner_client().get("/core/logo-file").status, 200) << "the uploads folder's logo file is served";
  EXPECT_TRUE(frame_logo_link());
}

}  // namespace
}  // namespace tavrio
