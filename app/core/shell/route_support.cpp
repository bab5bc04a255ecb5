/*
 * Draws pages and turns refused work into answers. A render collects the settings and what each
 * context step adds into a PageContext, then hands the engine those objects and the route's own
 * context as lists of frames, one for the page and one for the layout. The installed renderer is
 * shared by the whole process behind a mutex. The remaining helpers redraw a refused form and
 * carry a confirmation through a redirect's query string to the page that shows it.
 */
#include "app/core/shell/route_support.hpp"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/config.hpp"
#include "app/db/session.hpp"
#include "app/web/router.hpp"

namespace tavrio {

const std::array<std::pair<int, std::string_view>, 12> MONTHS = {{
    {1, "January"}, {2, "February"}, {3, "March"},     {4, "April"},    {5, "May"},       {6, "June"},
    {7, "July"},    {8, "August"},   {9, "September"}, {10, "October"}, {11, "November"}, {12, "December"},
}};

namespace {

// Guards the pointer only, not the rendering: a caller of templates() leaves with its own
// shared_ptr.
std::mutex g_templates_mutex;
std::shared_ptr<const PageRenderer> g_templates;

// Drops what the request's transaction holds and goes on in a fresh one of the same kind, for the page that follows.
void roll_back_request(web::Request& request) {
  // Asked first, because a request that never used the database has nothing to undo.
  if (!request.has_db_session()) return;
  auto& db = request.db();
  // Read before the rollback, which ends the transaction and its mode with it. When none was open,
  // none is begun.
  const auto mode = db.transaction_mode();
  db.rollback();
  if (mode) db.begin(*mode);
}

}  // namespace

PageRenderer::PageRenderer(std::shared_ptr<const TemplateEngine> engine) : engine_(std::move(engine)) {}

void PageContext::add(nlohmann::json keys) { added_.push_back(std::make_shared<const nlohmann::json>(std::move(keys))); }

void PageContext::add(std::shared_ptr<const nlohmann::json> keys) { added_.push_back(std::move(keys)); }

// The route's context goes last, as the innermost frame over the settings and the steps' keys. The
// frames are bare pointers, so this PageContext and `route_context` must outlive their use.
ViewFrames PageContext::page_frames(const nlohmann::json& route_context) const {
  ViewFrames frames;
  frames.reserve(added_.size() + 1);
  for (const auto& keys : added_) frames.push_back(keys.get());
  frames.push_back(&route_context);
  return frames;
}

// The reverse nesting: the route's context is outermost here, so the added keys lie over it when
// the layout is drawn.
ViewFrames PageContext::layout_frames(const nlohmann::json& route_context) const {
  ViewFrames frames{&route_context};
  for (const auto& keys : added_) frames.push_back(keys.get());
  return frames;
}

void PageRenderer::add_context_step(ContextStep step) { steps_.push_back(std::move(step)); }

void PageRenderer::add_context_step(SimpleContextStep step) {
  // Wraps a step that just returns its keys, so that render_text runs both kinds alike, in the
  // order they were added.
  steps_.push_back([step = std::move(step)](web::Request& request, PageContext& page) { page.add(step(request)); });
}

// Only the file's own name counts: "sales/_rows.html" gives "_rows.html", a fragment, while
// "_parts/list.html" gives "list.html", a full page.
bool is_fragment(std::string_view template_name) {
  const auto slash = template_name.rfind('/');
  const auto file = slash == std::string_view::npos ? template_name : template_name.substr(slash + 1);
  return file.starts_with('_');
}

nlohmann::json public_settings() {
  const auto& s = settings();
  return {
      {"APP_NAME", s.APP_NAME},       {"APP_VERSION", s.APP_VERSION},
      {"APP_TAGLINE", s.APP_TAGLINE}, {"BUSINESS_TIMEZONE", s.BUSINESS_TIMEZONE},
      {"DEV_MODE", s.DEV_MODE},       {"DESKTOP_MODE", s.DESKTOP_MODE},
  };
}

namespace {

// The settings every page shows, as the page's outermost object. Each serving thread keeps the one it drew last and
// draws it again when one of those settings is no longer what it showed (the settings can be installed anew while
// the process runs), so no page pays for drawing it, nor for sharing one object between threads.
std::shared_ptr<const nlohmann::json> public_settings_frame() {
  const auto& s = settings();
  using Shown = std::tuple<std::string, std::string, std::string, std::string, bool, bool>;
  // A tuple of references, so comparing it copies no string; the assignment to `shown` below
  // copies the values. A setting added to public_settings must be added here and to Shown too, or
  // a change to it would not redraw the frame.
  const auto shown_now = std::tie(s.APP_NAME, s.APP_VERSION, s.APP_TAGLINE, s.BUSINESS_TIMEZONE, s.DEV_MODE,
                                  s.DESKTOP_MODE);
  thread_local Shown shown;
  thread_local std::shared_ptr<const nlohmann::json> frame;
  if (!frame || shown != shown_now) {
    shown = shown_now;
    frame = std::make_shared<const nlohmann::json>(nlohmann::json{{"settings", public_settings()}});
  }
  return frame;
}

}  // namespace

std::string PageRenderer::render_text(web::Request& request, const std::string& name, nlohmann::json context) const {
  // A context that is not an object, such as null, becomes an empty one, because frames are looked
  // up by key.
  if (!context.is_object()) context = nlohmann::json::object();
  PageContext page(*engine_);
  page.add(public_settings_frame());
  // The steps run for fragments as well, so a fragment can use the same keys as a full page.
  for (const auto& step : steps_) step(request, page);
  if (is_fragment(name)) return engine_->render(name, page.page_frames(context));
  return engine_->render_in_layout(name, page.page_frames(context), "base.html", page.layout_frames(context));
}

web::Response PageRenderer::render(web::Request& request, const std::string& name, nlohmann::json context,
                                   int status) const {
  return web::Response::html(render_text(request, name, std::move(context)), status);
}

std::shared_ptr<const PageRenderer> templates() {
  const std::lock_guard lock(g_templates_mutex);
  if (!g_templates) throw std::logic_error("the page renderer has not been installed");
  // The copy is made under the lock and keeps this renderer alive even if install_templates
  // replaces it during a render.
  return g_templates;
}

void install_templates(std::shared_ptr<const PageRenderer> renderer) {
  const std::lock_guard lock(g_templates_mutex);
  g_templates = std::move(renderer);
}

// Only these three refusals are redrawn; other exceptions pass through. A BusinessRuleError brings
// its own status, while the other two keep 400.
web::Response answer_form_post(web::Request& request, const std::function<web::Response()>& work,
                               const RedrawForm& redraw) {
  std::string sentence;
  int status = 400;
  try {
    return work();
  } catch (const BusinessRuleError& refusal) {
    sentence = refusal.detail();
    status = refusal.status();
  } catch (const ValueError& refusal) {
    sentence = refusal.what();
  } catch (const ModuleRefusal& refusal) {
    sentence = refusal.what();
  }
  // Comes before the redraw, so that the form is drawn from the data as it was before the refused
  // work wrote anything.
  roll_back_request(request);
  auto answer = redraw(sentence);
  // Set last, over whatever status the redrawn page carried.
  answer.status = status;
  return answer;
}

web::Response refused_with_400(const std::function<web::Response()>& work) {
  try {
    return work();
  } catch (const ValueError& refusal) {
    throw BusinessRuleError(refusal.what());
  } catch (const ModuleRefusal& refusal) {
    throw BusinessRuleError(refusal.what());
  }
}

// A `selected` outside 1 to 12 marks no month.
nlohmann::json month_options(int selected) {
  auto options = nlohmann::json::array();
  for (const auto& [number, name] : MONTHS) {
    options.push_back({{"value", number}, {"name", std::string(name)}, {"selected", number == selected}});
  }
  return options;
}

std::string with_confirmation(std::string url, std::string_view flag) {
  // With the flag "added", "/sales" becomes "/sales?added=1" and "/sales?page=2" becomes
  // "/sales?page=2&added=1".
  url += url.find('?') == std::string::npos ? '?' : '&';
  url.append(flag).append("=1");
  return url;
}

// Null means there is nothing to show; the callers below test for it to go on to their next flag.
nlohmann::json confirmation_of(const web::Request& request, const std::string& flag, std::string sentence) {
  return web::query_bool(request, flag, false) ? nlohmann::json(std::move(sentence)) : nlohmann::json(nullptr);
}

// The first flag set in the list's order wins, so the order decides when a URL carries several.
nlohmann::json confirmation_among(const web::Request& request,
                                  std::initializer_list<std::pair<const char*, const char*>> flags_and_sentences) {
  for (const auto& [flag, sentence] : flags_and_sentences) {
    if (auto shown = confirmation_of(request, flag, sentence); !shown.is_null()) return shown;
  }
  return nullptr;
}

nlohmann::json record_confirmation(const web::Request& request, std::string_view record) {
  // For the record "customer" this gives "The customer is added." or "The customer is saved.";
  // with both flags set, the added sentence is shown.
  const auto sentence = [record](std::string_view done) { return fmt::format("The {} is {}.", record, done); };
  if (auto added = confirmation_of(request, "added", sentence("added")); !added.is_null()) return added;
  return confirmation_of(request, "saved", sentence("saved"));
}

}  // namespace tavrio
