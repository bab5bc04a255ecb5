// JSON inside a script element: nothing a value holds can end the element or a string, and the text parses back to
// the same value.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/web/script_json.hpp"

namespace tavrio::web {
namespace {

TEST(ScriptJson, EscapesWhatCouldEndTheScriptAndParsesBackUnchanged) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"</script><script>alert(1)</script>", R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
      {"<!-- a & b -->", R"("\u003c!-- a \u0026 b --\u003e")"},
      {"line\xE2\x80\xA8" "next\xE2\x80\xA9" "end", R"("line\u2028next\u2029end")"},
      {"Kato's \"best\" soap \xC3\xA9", "\"Kato's \\\"best\\\" soap \xC3\xA9\""},
  };
  for (const auto& [value, written] : cases) {
    const nlohmann::json data = {{"name", value}};
    const auto text = script_json(data);
    EXPECT_EQ(text, "{\"name\":" + written + "}") << value;
    EXPECT_EQ(nlohmann::json::parse(text)["name"], value) << value;
  }
}

TEST(ScriptJson, OrderedJsonKeepsItsKeyOrder) {
  nlohmann::ordered_json data;
  data["z"] = "<";
  data["a"] = 1;
  EXPECT_EQ(script_json(data), R"({"z":"\u003c","a":1})");
}

}  // namespace
}  // namespace tavrio::web
