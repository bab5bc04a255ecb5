#pragma once
// Mustache templates over JSON view models. Values are HTML-escaped unless written {{{raw}}}; partials
// ("{{> area/_name}}") are other templates of the same folder.
//
// A template and every partial it can reach are read and parsed once, on first use, and then shared by every
// thread; a page renders straight from the view model the route built, without copying it into another form.
// The rendering follows the Mustache rules exactly as the templates were written for: a value is looked up
// from the innermost section outwards (a dotted name as a whole path in each), false, null and an empty list
// are the only falsy values, numbers render as their JSON text, and a line holding only section tags and
// blanks is left out.

#include <filesystem>
#include <map>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrio {

class TemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A merged text that grew past its bound.
class TemplateOutputTooLarge : public TemplateError {
 public:
  using TemplateError::TemplateError;
};

// A text of the business's own merged with the values, for documents rather than pages: nothing is escaped, a
// partial ("{{> name}}") renders as nothing, so the text reaches no template of the application, and output past
// `max_bytes` stops the merge (TemplateOutputTooLarge). A text that does not parse throws TemplateError.
[[nodiscard]] std::string merge_text(std::string_view text, const nlohmann::json& values, std::size_t max_bytes);

namespace mustache_detail {
struct Template;
}

// The view model of one render as a stack of objects, outermost first: a name is looked up from the innermost
// object outwards, so a later object's key wins over an earlier one's, without any of them being copied together.
using ViewFrames = std::vector<const nlohmann::json*>;

class TemplateEngine {
 public:
  explicit TemplateEngine(std::filesystem::path folder);
  ~TemplateEngine();
  TemplateEngine(const TemplateEngine&) = delete;
  TemplateEngine& operator=(const TemplateEngine&) = delete;

  // Renders "area/page.html" with the data. Throws TemplateError for a missing or broken template.
  [[nodiscard]] std::string render(const std::string& name, const nlohmann::json& data) const;
  [[nodiscard]] std::string render(const std::string& name, const ViewFrames& frames) const;
  // Renders the page, then the layout over the same data with the page's HTML as `content`.
  [[nodiscard]] std::string render_in_layout(const std::string& name, const std::string& layout,
                                             const nlohmann::json& data) const;
  [[nodiscard]] std::string render_in_layout(const std::string& name, const std::string& layout,
                                             const ViewFrames& frames) const;
  // The same with a stack of frames for each: the page reads its own, the layout its own.
  [[nodiscard]] std::string render_in_layout(const std::string& name, const ViewFrames& page_frames,
                                             const std::string& layout, ViewFrames layout_frames) const;
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  using Parsed = std::shared_ptr<const mustache_detail::Template>;
  [[nodiscard]] Parsed find(const std::string& name) const;
  [[nodiscard]] Parsed load(const std::string& name) const;

  std::filesystem::path folder_;
  mutable std::shared_mutex mutex_;
  mutable std::map<std::string, Parsed, std::less<>> parsed_;
};

}  // namespace tavrio
