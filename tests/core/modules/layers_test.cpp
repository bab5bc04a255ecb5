// The folder layering holds: the leaf helpers include only each other; the database, the web framework and the
// settings stand on the leaf helpers alone; the core includes no module; a module includes only the modules it
// depends on in the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/core/modules/registry.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

namespace fs = std::filesystem;

// A folder's place in the layering, by its path below the tree's root.
enum class Layer { Base, Foundation, Core, Module };

struct SourceFile {
  fs::path relative;
  Layer layer;
  std::string module;  // for a module file, its module's key
};

constexpr std::string_view kModulesFolder = "app/modules/";

// "crm" of "app/modules/crm/customers.hpp".
std::string module_of(const std::string& path) {
  const auto start = kModulesFolder.size();
  return path.substr(start, path.find('/', start) - start);
}

std::optional<SourceFile> classify(const fs::path& relative) {
  const auto text = relative.generic_string();
  if (text.starts_with("app/core/base/")) return SourceFile{relative, Layer::Base, ""};
  if (text.starts_with("app/db/") || text.starts_with("app/web/") || text.starts_with("app/config.")) {
    return SourceFile{relative, Layer::Foundation, ""};
  }
  if (text.starts_with(kModulesFolder)) return SourceFile{relative, Layer::Module, module_of(text)};
  if (text.starts_with("app/")) return SourceFile{relative, Layer::Core, ""};
  return std::nullopt;
}

// Whether `file` may include the header at `included` (both below the tree's root).
bool may_include(const SourceFile& file, const std::string& included) {
  switch (file.layer) {
    case Layer::Base:
      return included.starts_with("app/core/base/");
    case Layer::Foundation:
      return included.starts_with("app/core/base/") || included.starts_with("app/db/") ||
             included.starts_with("app/web/") || included.starts_with("app/config.");
    case Layer::Core:
      return !included.starts_with(kModulesFolder) && !included.starts_with("main/");
    case Layer::Module: {
      if (included.starts_with("main/")) return false;
      if (!included.starts_with(kModulesFolder)) return true;
      return modules::resolve({file.module}).contains(module_of(included));
    }
  }
  return true;
}

// Every include of the tree's app folder that breaks the layering, as "file includes header".
std::vector<std::string> layer_violations(const fs::path& root) {
  static const std::regex include_line(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::string> violations;
  for (const auto& entry : fs::recursive_directory_iterator(root / "app")) {
    if (!entry.is_regular_file()) continue;
    const auto extension = entry.path().extension();
    if (extension != ".hpp" && extension != ".cpp") continue;
    const auto file = classify(fs::relative(entry.path(), root));
    if (!file) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch match;
      if (!std::regex_search(line, match, include_line)) continue;
      const auto included = match[1].str();
      if (!may_include(*file, included)) violations.push_back(file->relative.generic_string() + " includes " + included);
    }
  }
  std::ranges::sort(violations);
  return violations;
}

TEST(FolderLayers, TheTreeKeepsItsLayering) {
  EXPECT_EQ(layer_violations(TAVRIO_SOURCE_DIR), std::vector<std::string>{});
}

class FolderLayersOfABrokenTree : public ::testing::Test {
 protected:
  void write(const std::string& relative, const std::string& text) {
    const auto file = folder_.path() / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  testing::TempFolder folder_;
};

TEST_F(FolderLayersOfABrokenTree, EachWrongIncludeIsNamed) {
  write("app/core/base/text.cpp", "#include \"app/core/base/text.hpp\"\n#include \"app/db/session.hpp\"\n");
  write("app/web/server.cpp", "#include \"app/core/permissions.hpp\"\n");
  write("app/core/search.cpp", "#include \"app/core/base/text.hpp\"\n  #include \"app/modules/crm/module.hpp\"\n");
  write("app/modules/sales/invoices.cpp",
        "#include \"app/modules/crm/customers.hpp\"\n#include \"app/modules/payroll/runs.hpp\"\n");
  write("app/modules/crm/customers.cpp", "#include \"main/modules.hpp\"\n");
  EXPECT_EQ(layer_violations(folder_.path()), (std::vector<std::string>{
                                                  "app/core/base/text.cpp includes app/db/session.hpp",
                                                  "app/core/search.cpp includes app/modules/crm/module.hpp",
                                                  "app/modules/crm/customers.cpp includes main/modules.hpp",
                                                  "app/modules/sales/invoices.cpp includes app/modules/payroll/runs.hpp",
                                                  "app/web/server.cpp includes app/core/permissions.hpp",
                                              }));
}

}  // namespace
}  // namespace tavrio
