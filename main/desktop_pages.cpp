/*
 * Builds the two documents as strings, with styles inline and no outside resources, so they can be
 * displayed while no server answers. The start page is a format template: the product name is
 * escaped and put in twice, and its first character, cut out whole and then escaped, becomes the
 * mark. The failure page takes no values and is copied out as it stands. Nothing here keeps state,
 * so calls may come in any order.
 */
#include "main/desktop_pages.hpp"

#include <fmt/format.h>

namespace tavrio::desktop {

namespace {

// Works in one pass over the input, so the ampersands it writes itself are not escaped again:
// "A&B" gains one entity in place of its "&". Both kinds of quote are replaced too, which keeps
// the result usable inside attribute values. Bytes of multi-byte UTF-8 characters pass through
// unchanged.
[[nodiscard]] std::string escape_html(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// The first character of a UTF-8 text, whole (a lead byte and its continuation bytes).
[[nodiscard]] std::string_view first_character(std::string_view text) {
  if (text.empty()) return text;
  // The first byte is taken without a test, then every following byte of the form 10xxxxxx. For
  // "École" (C3 89 63 ...) the length grows to 2 and stops at 63, so the mark never holds half a
  // character.
  std::size_t length = 1;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0U) == 0x80U) ++length;
  return text.substr(0, length);
}

// A fmt template: braces meant for the style sheet are doubled and come out single, while {name}
// and {initial} are replaced. A single brace added to the styles would make formatting throw.
constexpr std::string_view kStartPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Starting {name}</title>
<style>
  html, body {{ height: 100%; margin: 0; }}
  body {{
    display: flex; align-items: center; justify-content: center;
    background: #f3f5f8; color: #17324d;
    font: 15px system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  }}
  .start {{ display: flex; flex-direction: column; align-items: center; gap: 14px; }}
  .mark {{
    width: 58px; height: 58px; border-radius: 18px; background: #17324d; color: #ffffff;
    display: flex; align-items: center; justify-content: center; font-size: 28px; font-weight: 700;
  }}
  .name {{ font-size: 26px; font-weight: 700; }}
  .message {{ color: #60758a; }}
  .track {{ position: relative; width: 220px; height: 4px; background: #dce4eb; border-radius: 2px; overflow: hidden; }}
  .bar {{
    position: absolute; top: 0; left: 0; width: 45%; height: 100%; background: #e5a72f; border-radius: 2px;
    animation: slide 1s ease-in-out infinite;
  }}
  @keyframes slide {{ 0%, 100% {{ left: 0; }} 50% {{ left: 55%; }} }}
</style>
</head>
<body>
<main class="start" role="status" aria-live="polite">
  <div class="mark" aria-hidden="true">{initial}</div>
  <div class="name">{name}</div>
  <div class="message">Preparing your workspace…</div>
  <div class="track" aria-hidden="true"><div class="bar"></div></div>
</main>
</body>
</html>
)";

// Never passed through fmt, so its braces are single, unlike those of the start page.
constexpr std::string_view kFailurePage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Tavrio could not finish starting</title>
<style>
  html, body { height: 100%; margin: 0; }
  body {
    display: flex; align-items: center; justify-content: center;
    background: #f3f5f8; color: #17324d;
    font: 15px system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  }
  .card {
    box-sizing: border-box; max-width: 620px; margin: 24px; padding: 28px 32px;
    background: #ffffff; border-radius: 12px; box-shadow: 0 1px 3px rgba(23, 50, 77, 0.12);
  }
  h1 { margin: 0 0 12px; font-size: 22px; }
  p { margin: 8px 0 0; line-height: 1.5; color: #3c5368; }
  code { font-family: ui-monospace, "Cascadia Mono", Menlo, Consolas, monospace; font-size: 14px; }
</style>
</head>
<body>
<main class="card" role="alert">
  <h1>Tavrio could not finish starting</h1>
  <p>The local application server did not become ready within 30 seconds.</p>
  <p>Close Tavrio, open it again, and use <code>Settings → Diagnostics</code> if this continues.</p>
</main>
</body>
</html>
)";

}  // namespace

std::string start_page_html(std::string_view product_name) {
  // The initial is cut from the raw name and escaped afterwards; cutting from the escaped name
  // would leave a bare "&" for a name that starts with an escaped character.
  return fmt::format(fmt::runtime(kStartPage), fmt::arg("name", escape_html(product_name)),
                     fmt::arg("initial", escape_html(first_character(product_name))));
}

std::string failure_page_html() { return std::string(kFailurePage); }

}  // namespace tavrio::desktop
