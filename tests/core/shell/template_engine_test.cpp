// The template engine renders exactly what the Mustache library the templates were written against renders:
// every case below is rendered by both, over the same view model, and must match to the byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <thread>

#include <mustache.hpp>
#include <nlohmann/json.hpp>

#include "app/core/shell/template_engine.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

namespace km = kainjow::mustache;
using nlohmann::json;

// The view model in the library's own form, as pages were rendered before.
km::data library_data(const json& value) {
  // Turns a JSON value into the library's data, going down through objects and lists. Null becomes
  // false, and numbers take the default branch and become their JSON text, 1.5 as the string
  // "1.5". The comparison rests on this mapping: a change here changes what the engine is expected
  // to render.
  switch (value.type()) {
    case json::value_t::object: {
      km::data object{km::data::type::object};
      for (const auto& [key, item] : value.items()) object.set(key, library_data(item));
      return object;
    }
    case json::value_t::array: {
      km::data list{km::data::type::list};
      for (const auto& item : value) list.push_back(library_data(item));
      return list;
    }
    case json::value_t::string:
      return {value.get<std::string>()};
    case json::value_t::boolean:
      return {value.get<bool>()};
    case json::value_t::null:
      return {false};
    default:
      return {value.dump()};
  }
}

std::string library_render(const std::string& text, const json& data,
                           const std::map<std::string, std::string>& partials) {
  auto root = library_data(data);
  // The library looks partials up by name in the data, so they are set on the root next to the
  // values and would replace a value of the same name. Each lambda holds its own copy of the text.
  for (const auto& [name, partial_text] : partials) root.set(name, km::partial([partial_text] { return partial_text; }));
  km::mustache engine(text);
  // An invalid template makes the test fail with the library's message but does not stop it, so
  // the comparison that follows may fail as well.
  EXPECT_TRUE(engine.is_valid()) << engine.error_message();
  return engine.render(root);
}

struct Case {
  const char* name;
  std::string text;
  json data;
};

class TemplateEngineMatchesTheLibrary : public ::testing::Test {
 protected:
  // Binary mode keeps the bytes as given, which the cases with Windows line breaks depend on. The
  // parent folders are made first because the stream would not create them.
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((folder_.path() / name).parent_path());
    std::ofstream(folder_.path() / name, std::ios::binary) << text;
  }

  testing::TempFolder folder_;
};

TEST_F(TemplateEngineMatchesTheLibrary, OverEveryKindOfValueSectionAndLine) {
  // The values sit at the edges of what a page may hold: both ends of the signed 64-bit range, an
  // unsigned number beyond it, zero, an empty string, null, an empty list and an empty object. The
  // name "label" appears at the root, in the items and in the nested object, so a lookup that
  // picks the wrong level shows in the output.
  const json shop = {{"name", "Nakato & Sons <Ltd>"},
                     {"quote", "it's \"fine\""},
                     {"count", 3},
                     {"zero", 0},
                     {"price", 1.5},
                     {"negative", -42},
                     {"largest", std::numeric_limits<std::int64_t>::max()},
                     {"smallest", std::numeric_limits<std::int64_t>::min()},
                     {"unsigned", std::numeric_limits<std::uint64_t>::max()},
                     {"tiny", 0.000125},
                     {"empty", ""},
                     {"none", nullptr},
                     {"yes", true},
                     {"no", false},
                     {"items", json::array({{{"label", "Sugar"}, {"qty", 2}}, {{"label", "Salt"}, {"qty", 0}}})},
                     {"words", json::array({"a", "b", "c"})},
                     {"nothing", json::array()},
                     {"nested", {{"inner", {{"deep", "down"}}}, {"label", "outer label"}}},
                     {"blank", json::object()},
                     {"label", "root label"}};
  // In the case of names found outwards, rows a and c take note and flag from the root, and b has
  // its own note. Row d has its own false flag, which must hide the root's true one, so the output
  // is "a:root:root;b:own:own;c:root:root;d:hidden:;|root". An engine that remembers where a name
  // was found for one item and reuses it for the next would go wrong there.
  const std::vector<Case> cases = {
      {"escaped and raw", "{{name}} | {{{name}}} | {{& name}} | {{quote}}", shop},
      {"numbers and empties", "[{{count}}][{{zero}}][{{price}}][{{empty}}][{{none}}][{{yes}}][{{no}}]", shop},
      {"whole numbers of every size and fractions",
       "[{{negative}}][{{largest}}][{{smallest}}][{{unsigned}}][{{{tiny}}}][{{#items}}{{qty}}{{/items}}]", shop},
      {"characters to escape around and between runs", "{{quote}}|{{name}}|{{{quote}}}", {{"quote", "<&>\"'"}, {"name", "a<b>c&&d"}}},
      {"missing names", "[{{missing}}][{{nested.missing}}][{{missing.deep}}]", shop},
      {"dotted names", "{{nested.inner.deep}} {{nested.label}}", shop},
      {"truthiness",
       "{{#zero}}zero{{/zero}}{{#empty}}empty{{/empty}}{{#none}}none{{/none}}{{#no}}no{{/no}}"
       "{{#nothing}}nothing{{/nothing}}{{#blank}}blank{{/blank}}{{#yes}}yes{{/yes}}",
       shop},
      {"inverted", "{{^none}}N{{/none}}{{^no}}F{{/no}}{{^nothing}}E{{/nothing}}{{^yes}}Y{{/yes}}{{^missing}}M{{/missing}}",
       shop},
      {"lists and the current value", "{{#words}}<{{.}}>{{/words}}|{{#items}}{{label}}={{qty}};{{/items}}", shop},
      {"outer values inside sections", "{{#items}}{{label}}/{{name}} {{/items}}{{#nested}}{{label}}{{/nested}}",
       shop},
      {"a string as a section", "{{#name}}[{{.}}]{{/name}}", shop},
      {"names found outwards while a list repeats, some items holding them",
       "{{#rows}}{{label}}:{{note}}:{{#flag}}{{note}}{{/flag}};{{/rows}}|{{note}}",
       {{"note", "root"},
        {"flag", true},
        {"rows", json::array({{{"label", "a"}}, {{"label", "b"}, {"note", "own"}}, {{"label", "c"}},
                              {{"label", "d"}, {"flag", false}, {"note", "hidden"}}})}}},
      {"names found in the item of an outer list that changes",
       "{{#groups}}{{#rows}}{{title}}-{{label}} {{/rows}}|{{/groups}}{{#groups}}{{^rows}}{{title}}{{/rows}}{{/groups}}",
       {{"title", "root"},
        {"label", "root label"},
        {"groups", json::array({{{"title", "G1"}, {"rows", json::array({{{"label", "x"}}, json::object()})}},
                                {{"label", "G2 label"}, {"rows", json::array({json::object(), {{"title", "own"}}})}},
                                {{"title", "G3"}, {"rows", json::array()}}})}}},
      {"standalone section lines",
       "<ul>\n  {{#items}}\n  <li>{{label}}</li>\n  {{/items}}\n  {{^nothing}}\n  <li>none</li>\n  {{/nothing}}\n</ul>\n",
       shop},
      {"a false section on its own line", "a\n{{#no}}\nhidden\n{{/no}}\nb\n", shop},
      {"tags sharing a line with text", "x {{#yes}}y{{/yes}} z\n  {{#yes}}  \n\tend\r\n{{/yes}}", shop},
      {"comments and blanks", "  {{! a note }}\nline {{! inline }}two\n", shop},
      {"windows line breaks", "a\r\n{{#words}}\r\n{{.}}\r\n{{/words}}\r\nb", shop},
      {"other delimiters", "{{=<% %>=}}<% name %> {{name}} <%={{ }}=%>{{count}}", shop},
      {"the root is not an object", "{{.}}{{name}}", json::array({1, 2})},
      {"an empty template", "", shop},
  };
  for (const auto& c : cases) {
    write("cases/page.html", c.text);
    // The page file is overwritten for every case, so each gets a new engine that cannot hold the
    // text of the one before.
    const TemplateEngine engine(folder_.path());
    // When the root is not an object the library is given an empty one, while the engine gets the
    // real value. The engine must therefore treat such a root as if it held nothing, even for the
    // current-value tag.
    EXPECT_EQ(engine.render("cases/page.html", c.data), library_render(c.text, c.data.is_object() ? c.data : json::object(), {}))
        << c.name;
  }
}

TEST_F(TemplateEngineMatchesTheLibrary, PartialsShareTheContextAndTheLine) {
  // The same partial stands indented on its own line, inside a list and, through _row, around a
  // second partial. The tail ends without a line break and has a section with no content, so the
  // joins between the files are tested too.
  const std::string page = "<main>\n  {{> parts/_row}}\n{{#rows}}\n{{> parts/_row}}\n{{/rows}}\n</main>";
  const std::string row = "<p>{{label}}{{#flag}} !{{/flag}}</p>\n{{> parts/_tail}}";
  const std::string tail = "{{#rows}}{{/rows}}~";
  write("cases/page.html", page);
  write("parts/_row.html", row);
  write("parts/_tail.html", tail);
  // Only the first row has a flag, and neither the second row nor the root does, so the
  // exclamation mark may appear once.
  const json data = {{"label", "top"}, {"rows", json::array({{{"label", "one"}, {"flag", true}}, {{"label", "two"}}})}};
  const TemplateEngine engine(folder_.path());
  // The partial names given to the library have no ending, while the files end in ".html": the
  // engine adds it when it looks for a partial.
  EXPECT_EQ(engine.render("cases/page.html", data),
            library_render(page, data, {{"parts/_row", row}, {"parts/_tail", tail}}));
}

TEST_F(TemplateEngineMatchesTheLibrary, PartialsInAListFindTheirNamesOutwardsForEveryItem) {
  const std::string page = "{{#rows}}{{> parts/_cell}}{{/rows}}{{> parts/_cell}}";
  // The cell opens a section over the same list that the page is repeating. That section prints
  // nothing, but it must not disturb the place of the outer loop or the names found in it.
  const std::string cell = "[{{label}}{{#rows}}{{/rows}}]";
  write("cases/page.html", page);
  write("parts/_cell.html", cell);
  const json data = {{"label", "top"}, {"rows", json::array({{{"label", "one"}}, json::object(), {{"label", "three"}}})}};
  const TemplateEngine engine(folder_.path());
  EXPECT_EQ(engine.render("cases/page.html", data), library_render(page, data, {{"parts/_cell", cell}}));
  // The literal is checked besides the library. The second item is empty and takes "top" from the
  // root, and the third has its own label again. The last cell stands outside the list and sees
  // the root.
  EXPECT_EQ(engine.render("cases/page.html", data), "[one][top][three][top]");
}

// A page's view model is a stack of objects: inside a list, a name the item lacks comes from the innermost object
// below it that has it, for every item alike.
TEST_F(TemplateEngineMatchesTheLibrary, AStackOfObjectsIsSearchedFromTheInnermostOutwards) {
  write("cases/page.html", "{{#rows}}{{label}}/{{who}}/{{frame}} {{/rows}}{{who}}");
  const json outer = {{"label", "outer"}, {"who", "A"}, {"frame", "first"}};
  const json inner = {{"who", "B"}, {"rows", json::array({{{"label", "r1"}}, json::object(), {{"who", "C"}}})}};
  const TemplateEngine engine(folder_.path());
  // The frames are listed from the outermost to the innermost and passed as pointers, so the
  // objects must outlive the render. For the empty second item label comes from outer, who is B
  // from inner, which hides A, and frame is found only in outer. The third item brings its own C,
  // and after the list who is B again.
  EXPECT_EQ(engine.render("cases/page.html", ViewFrames{&outer, &inner}), "r1/B/first outer/B/first outer/C/first B");

  json crowded = json::object();
  // A frame with 2000 names, placed between the other two. Names at its start, middle and end must
  // be found behind the inner frame, and k2000, one past the last, is in no frame and renders as
  // nothing.
  for (int i = 0; i < 2000; ++i) crowded["k" + std::to_string(i)] = std::to_string(i);
  write("cases/crowded.html", "{{k0}},{{k1999}},{{k777}},{{who}},[{{k2000}}]");
  EXPECT_EQ(engine.render("cases/crowded.html", ViewFrames{&outer, &crowded, &inner}), "0,1999,777,B,[]");
}

TEST_F(TemplateEngineMatchesTheLibrary, ThePageGoesIntoItsLayoutAsContent) {
  write("base.html",
        "<body>{{title}}|{{{content}}}|{{#content}}x{{/content}}|{{content}}|{{#content}}{{{.}}}{{/content}}</body>");
  write("area/page.html", "<h1>{{title}}</h1>");
  const TemplateEngine engine(folder_.path());
  // The rendered page takes the place of the route's own "content" value. It is text to the
  // layout: triple braces put it in as it is, double braces escape it again, turning "&amp;" into
  // "&amp;amp;". As a section it counts as true and runs once, with the page as the current value.
  EXPECT_EQ(engine.render_in_layout("area/page.html", "base.html", {{"title", "A&B"}, {"content", "ignored"}}),
            "<body>A&amp;B|<h1>A&amp;B</h1>|x|&lt;h1&gt;A&amp;amp;B&lt;/h1&gt;|<h1>A&amp;B</h1></body>");
}

// The page's lines are kept or left out as when it is rendered alone, wherever the layout places it.
TEST_F(TemplateEngineMatchesTheLibrary, APagesStandaloneLinesAreDecidedWithinThePageInItsLayout) {
  write("base.html", "<main>\n  {{#shown}}\n  {{{content}}}\n  {{/shown}}\n</main>\n");
  write("area/page.html", "{{#rows}}\n<p>{{.}}</p>\n{{/rows}}\n{{^rows}}\n  none\n{{/rows}}\n");
  const TemplateEngine engine(folder_.path());
  // The layout's two spaces come once, before the page's first character, so the second paragraph
  // starts at the margin. With no rows the same two spaces stand before the line break the page
  // begins with, and "none" keeps its own indent from the page. The blank lines belong to the
  // expected text and must not be tidied away.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::array({"a", "b"}), "<main>\n  <p>a</p>\n<p>b</p>\n\n\n</main>\n"},
      {json::array(), "<main>\n  \n  none\n\n</main>\n"},
  };
  for (const auto& [rows, shown] : cases) {
    EXPECT_EQ(engine.render_in_layout("area/page.html", "base.html", json{{"shown", true}, {"rows", rows}}), shown);
  }
}

TEST_F(TemplateEngineMatchesTheLibrary, BrokenOrMissingTemplatesAreRefused) {
  // Each text breaks one rule. In the crossed case a is closed while b is still open, so matching
  // the number of openings and closings is not enough. The last one parses but names a partial
  // that has no file, and that is an error too, not an empty insert.
  const std::vector<std::pair<const char*, std::string>> broken = {
      {"unclosed tag", "a {{name"},
      {"unclosed section", "{{#a}}x"},
      {"unopened section", "x{{/a}}"},
      {"crossed sections", "{{#a}}{{#b}}{{/a}}{{/b}}"},
      {"bad delimiters", "{{=<%%>=}}"},
      {"missing partial", "{{> parts/_none}}"},
  };
  for (const auto& [name, text] : broken) {
    write("cases/broken.html", text);
    // The engine is made outside the expectation, so making one over a folder with a broken
    // template must not throw. The error has to come from the render.
    const TemplateEngine engine(folder_.path());
    EXPECT_THROW((void)engine.render("cases/broken.html", json::object()), TemplateError) << name;
  }
  const TemplateEngine engine(folder_.path());
  EXPECT_THROW((void)engine.render("cases/none.html", json::object()), TemplateError);
  // A name that leads out of the template folder gets the same exception type as a file that is
  // not there.
  EXPECT_THROW((void)engine.render("../secret.html", json::object()), TemplateError);
}

TEST_F(TemplateEngineMatchesTheLibrary, EveryTemplateOfTheApplicationParsesAndManyThreadsShareThem) {
  const std::filesystem::path templates = std::filesystem::path(TAVRIO_SOURCE_DIR) / "app" / "templates";
  // One engine for all threads, so whatever it keeps between renders is used by eight of them at
  // once.
  const TemplateEngine engine(templates);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(templates)) {
    if (entry.path().extension() == ".html") names.push_back(std::filesystem::relative(entry.path(), templates));
  }
  // Without this check an empty or wrong folder would leave the loops below with nothing to do,
  // and the test would pass.
  ASSERT_FALSE(names.empty());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Every thread goes through the names in the same order, so several are likely to ask for
      // the same template at the same moment. The view model is empty, so a template must also
      // render without throwing when all its names are missing.
      for (const auto& name : names) EXPECT_NO_THROW((void)engine.render(name, json::object())) << name;
    });
  }
  // The threads hold references to names and engine, so they must finish before those go out of
  // scope. Destroying a thread that was not joined would also end the program.
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace tavrio
