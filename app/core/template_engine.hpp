#pragma once
// Mustache templates over JSON view models. Values are HTML-escaped unless written {{{raw}}}; partials
// ("{{> area/_name}}") are other templates of the same folder.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrio {

class TemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TemplateEngine {
 public:
  explicit TemplateEngine(std::filesystem::path folder);

  // Renders "area/page.html" with the data. Throws TemplateError for a missing or broken template.
  [[nodiscard]] std::string render(const std::string& name, const nlohmann::json& data) const;
  // Renders the page, then the layout over the same data with the page's HTML as `content`: the data is put in
  // the engine's form once for both.
  [[nodiscard]] std::string render_in_layout(const std::string& name, const std::string& layout,
                                             const nlohmann::json& data) const;
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  [[nodiscard]] std::string text_of(const std::string& name) const;

  std::filesystem::path folder_;
  std::uint64_t id_;  // tells this engine's parsed templates apart in the per-thread cache
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string> texts_;
};

}  // namespace tavrio
