// The folder layering holds, bottom up: the leaf helpers (app/base) include only each other; the settings, the
// database and the web framework stand on them; the integrations' clients and the updater's state on those; the
// core on everything below it; a module on the core and below, on the modules it depends on in the registry and on
// the always-on modules; the assembly (main) on anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/modules/registry.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

namespace fs = std::filesystem;

// A folder's place in the layering, lowest first.
enum class Layer { Base, Foundation, Clients, Core, Module, Main };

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

// The layer of a path below the tree's root; nothing for a path outside the layered folders.
std::optional<Layer> layer_of(const std::string& path) {
  if (path.starts_with("app/base/")) return Layer::Base;
  if (path.starts_with("app/db/") || path.starts_with("app/web/") || path.starts_with("app/config.")) {
    return Layer::Foundation;
  }
  if (path.starts_with("app/integrations/") || path.starts_with("app/updater/")) return Layer::Clients;
  if (path.starts_with("app/core/")) return Layer::Core;
  if (path.starts_with(kModulesFolder)) return Layer::Module;
  if (path.starts_with("main/")) return Layer::Main;
  return std::nullopt;
}

std::optional<SourceFile> classify(const fs::path& relative) {
  const auto text = relative.generic_string();
  const auto layer = layer_of(text);
  if (!layer) return std::nullopt;
  return SourceFile{relative, *layer, *layer == Layer::Module ? module_of(text) : ""};
}

// Whether a module may include another module's headers: one it depends on, directly or through its own
// dependencies, or one that is always on.
bool module_may_reach(const std::string& module, const std::string& other) {
  if (modules::resolve({module}).contains(other)) return true;
  const auto* target = modules::REGISTRY().find(other);
  return target != nullptr && target->always_enabled();
}

// Whether `file` may include the header at `included` (both below the tree's root): never a header of a higher
// layer, and of the modules only those the file's own module may reach.
bool may_include(const SourceFile& file, const std::string& included) {
  const auto target = layer_of(included);
  if (!target) return true;
  if (*target > file.layer) return false;
  if (file.layer == Layer::Module && *target == Layer::Module) {
    return module_may_reach(file.module, module_of(included));
  }
  return true;
}

// Every include of the tree's app folder that breaks the layering, as "file includes header".
std::vector<std::string> layer_violations(const fs::path& root) {
  static const std::regex include_line(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::string> violations;
  for (const auto& folder : {"app", "main"}) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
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
        if (!may_include(*file, included)) {
          violations.push_back(file->relative.generic_string() + " includes " + included);
        }
      }
    }
  }
  std::ranges::sort(violations);
  return violations;
}

TEST(FolderLayers, TheTreeKeepsItsLayering) {
  EXPECT_EQ(layer_violations(TAVRIO_SOURCE_DIR), std::vector<std::string>{});
}

// One include written into an otherwise empty tree, and whether the layering refuses it.
struct IncludeCase {
  const char* what;
  const char* file;
  const char* included;
  bool refused;
};

class FolderLayersOfOneInclude : public ::testing::TestWithParam<IncludeCase> {};

TEST_P(FolderLayersOfOneInclude, IsRefusedOnlyWhenItRunsUpOrAcross) {
  const auto& one = GetParam();
  const testing::TempFolder folder;
  const auto file = folder.path() / one.file;
  fs::create_directories(file.parent_path());
  // An indented include is still an include.
  std::ofstream(file) << "#include \"app/base/text.hpp\"\n  #include \"" << one.included << "\"\n";
  const auto expected = one.refused ? std::vector<std::string>{std::string(one.file) + " includes " + one.included}
                                    : std::vector<std::string>{};
  EXPECT_EQ(layer_violations(folder.path()), expected) << one.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderLayersOfOneInclude,
    ::testing::Values(
        IncludeCase{"a leaf helper including the core", "app/base/text.cpp", "app/core/shell/search.hpp", true},
        IncludeCase{"a leaf helper including the database", "app/base/text.cpp", "app/db/session.hpp", true},
        IncludeCase{"the web framework including the core", "app/web/server.cpp", "app/core/access/permissions.hpp",
                    true},
        IncludeCase{"the web framework including the database", "app/web/http.cpp", "app/db/session.hpp", false},
        IncludeCase{"an integration's client including the core", "app/integrations/efris/queue.cpp",
                    "app/core/shell/route_support.hpp", true},
        IncludeCase{"an integration's client including the web framework", "app/integrations/efris/queue.cpp",
                    "app/web/http.hpp", false},
        IncludeCase{"the updater including an integration", "app/updater/state.cpp",
                    "app/integrations/gdrive/keyring.hpp", false},
        IncludeCase{"the core including a module", "app/core/shell/search.cpp", "app/modules/crm/module.hpp", true},
        IncludeCase{"the core including the updater", "app/core/shell/page_context.cpp", "app/updater/state.hpp",
                    false},
        IncludeCase{"a module including a module it does not depend on", "app/modules/sales/invoices.cpp",
                    "app/modules/payroll/runs.hpp", true},
        IncludeCase{"a module including one it depends on", "app/modules/sales/invoices.cpp",
                    "app/modules/crm/customers.hpp", false},
        IncludeCase{"a module including one its dependency depends on", "app/modules/fleet/trips.cpp",
                    "app/modules/accounting/ledger.hpp", false},
        IncludeCase{"a module including an always-on module", "app/modules/sales/invoices.cpp",
                    "app/modules/documents/attachments.hpp", false},
        IncludeCase{"a module including the core's always-on approvals", "app/modules/crm/customers.cpp",
                    "app/core/approvals/engine.hpp", false},
        IncludeCase{"a module including the assembly", "app/modules/crm/customers.cpp", "main/modules.hpp", true},
        IncludeCase{"the assembly including a module", "main/modules.cpp", "app/modules/crm/module.hpp", false}),
    [](const ::testing::TestParamInfo<IncludeCase>& param_info) {
      // "a module including the assembly" → "AModuleIncludingTheAssembly"
      std::string name;
      bool word_start = true;
      for (const char c : std::string_view(param_info.param.what)) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
          word_start = true;
          continue;
        }
        name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        word_start = false;
      }
      return name;
    });

}  // namespace
}  // namespace tavrio
