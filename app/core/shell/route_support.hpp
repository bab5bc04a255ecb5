#pragma once
// What every screen uses: the page renderer `templates`, the refusal-showing form post `answer_form_post` and
// `MONTHS`. Screens write their audit rows through app/core/audit/audit_trail.hpp.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/shell/template_engine.hpp"
#include "app/web/http.hpp"

namespace tavrio {

namespace db {
class Session;
}

// What the context steps add to one page, object by object: a later object's keys win over an earlier one's, as if
// merged, but nothing is copied together. An object may be shared between pages (a cached part of the page frame).
// In the page's own template the route's context is the innermost, so a form whose view model carries each of its
// fields never shows the page's value of one (the business's name in a new supplier's "Company name"); in the
// layout the added objects win, so a record's `company_name` never names the business in the frame.
class PageContext {
 public:
  explicit PageContext(const TemplateEngine& engine) : engine_(&engine) {}

  // The engine the page is rendered with, for a step that keeps a part of the page drawn between requests.
  [[nodiscard]] const TemplateEngine& engine() const { return *engine_; }
  void add(nlohmann::json keys);
  void add(std::shared_ptr<const nlohmann::json> keys);
  // The frames of the page's template: the added objects, outermost first, with the route's context innermost.
  [[nodiscard]] ViewFrames page_frames(const nlohmann::json& route_context) const;
  // The frames of the layout: the route's context outermost, under the added objects.
  [[nodiscard]] ViewFrames layout_frames(const nlohmann::json& route_context) const;

 private:
  const TemplateEngine* engine_;
  std::vector<std::shared_ptr<const nlohmann::json>> added_;
};

// A step that adds keys to every page's context (the page frame: user, navigation, branches, banners).
using ContextStep = std::function<void(web::Request&, PageContext&)>;
// A step answering its keys as one object.
using SimpleContextStep = std::function<nlohmann::json(web::Request&)>;

class PageRenderer {
 public:
  explicit PageRenderer(std::shared_ptr<const TemplateEngine> engine);

  void add_context_step(ContextStep step);
  void add_context_step(SimpleContextStep step);

  // Renders a page or a fragment. The context steps' keys replace the route's keys of the same name;
  // `settings` (the installation's public settings) is always there. A page (a name whose file does not
  // begin with "_") is then placed inside "base.html" as `content`; a fragment is answered as it is.
  [[nodiscard]] web::Response render(web::Request& request, const std::string& name, nlohmann::json context,
                                     int status = 200) const;
  // The same, as text.
  [[nodiscard]] std::string render_text(web::Request& request, const std::string& name, nlohmann::json context) const;

  [[nodiscard]] const TemplateEngine& engine() const { return *engine_; }

 private:
  std::shared_ptr<const TemplateEngine> engine_;
  std::vector<ContextStep> steps_;
};

// Whether a template name is a fragment ("area/_part.html").
[[nodiscard]] bool is_fragment(std::string_view template_name);

// The settings every template may read as `settings`: names and modes, never a secret.
[[nodiscard]] nlohmann::json public_settings();

// The shared renderer of the running application, installed by the assembly.
// Held by the caller while it renders, so that a renderer replaced meanwhile stays whole until then.
[[nodiscard]] std::shared_ptr<const PageRenderer> templates();
void install_templates(std::shared_ptr<const PageRenderer> renderer);

// A refused form drawn again: the same page, the person's typed values kept, the refusal's sentence as `error`.
using RedrawForm = std::function<web::Response(const std::string& error)>;

// Runs the work of a form post, which commits and answers (a 303, usually). A refusal — a ValueError, a
// BusinessRuleError or a module's own refusal (ModuleRefusal: the ledger's) — rolls the request's transaction back
// and answers the redrawn form with status 400, or the status a BusinessRuleError names. Any other failure goes on
// to the failure handlers.
//
//   return answer_form_post(
//       request,
//       [&] {
//         const auto id = register_asset(request.db(), user, typed);
//         request.db().commit();
//         return web::Response::redirect("/assets/" + std::to_string(id));
//       },
//       [&](const std::string& error) { return asset_form(request, typed, error); });
[[nodiscard]] web::Response answer_form_post(web::Request& request, const std::function<web::Response()>& work,
                                             const RedrawForm& redraw);

// Runs a POST's work, which commits and answers. A refusal (a ValueError or a module's own refusal) fails the
// request with 400: the failure handlers roll it back, log the sentence with a reference and show it to the person
// as written.
[[nodiscard]] web::Response refused_with_400(const std::function<web::Response()>& work);

// What an action did, said on the page it leads to: the action answers `with_confirmation(url, flag)`, and that
// page puts `confirmation_of(request, flag, sentence)` in its context as `page_confirmation`, which the layout
// shows above the page. The sentence is the page's, so a reloaded or shared address says nothing new.
//
//   return web::Response::redirect(with_confirmation(order_url(order.id), "approved"));
//   ... {"page_confirmation", confirmation_of(request, "approved", "Approved.")}
[[nodiscard]] std::string with_confirmation(std::string url, std::string_view flag);
// The sentence when the address carries the flag, else null.
[[nodiscard]] nlohmann::json confirmation_of(const web::Request& request, const std::string& flag,
                                             std::string sentence);
// For a page several actions lead to: the sentence of the first flag the address carries, else null.
//
//   {"page_confirmation", confirmation_among(request, {{"added", "The type is added."}, {"saved", "…"}})}
[[nodiscard]] nlohmann::json confirmation_among(
    const web::Request& request, std::initializer_list<std::pair<const char*, const char*>> flags_and_sentences);

// A record's page after its form: "The supplier is added." after "?added=1", "The supplier is saved." after
// "?saved=1", else null.
[[nodiscard]] nlohmann::json record_confirmation(const web::Request& request, std::string_view record);

// (1, "January") .. (12, "December").
extern const std::array<std::pair<int, std::string_view>, 12> MONTHS;

// MONTHS as the choices of a month field: {value, name, selected}, the given month selected.
[[nodiscard]] nlohmann::json month_options(int selected);

}  // namespace tavrio
