// The pieces of our web framework that need no server: patterns, parsing, cookies, the signed session.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/web/app.hpp"
#include "app/web/form_dates.hpp"
#include "app/web/middleware.hpp"

namespace tavrio::web {
namespace {

// These tests call the web framework's functions directly with requests built by hand, so no
// socket or running server is involved. The first ones take single steps: matching a path against
// a pattern, decoding forms, queries and cookies, formatting headers, signing the session. The
// later ones assemble a WebApp from layers, routers and guards and pass requests through handle(),
// where the order of registration decides who runs and which route answers. Input that is absent
// and input that is wrong are kept apart throughout: the first gives an empty result, the second
// an exception.
struct MatchCase {
  const char* pattern;
  const char* path;
  bool matches;
  std::map<std::string, std::string> params;
};

TEST(RoutePatterns, MatchPathsAndFillParameters) {
  // A plain parameter takes exactly one segment and a path parameter takes the rest, slashes
  // included. Neither accepts nothing, which is why "/sales/" and "/static/" do not match.
  const std::vector<MatchCase> cases = {
      {"/", "/", true, {}},
      {"/login", "/login", true, {}},
      {"/login", "/login/", false, {}},
      {"/login", "/logins", false, {}},
      {"/sales/{id}", "/sales/12", true, {{"id", "12"}}},
      {"/sales/{id}", "/sales/", false, {}},
      {"/sales/{id}/lines", "/sales/12/lines", true, {{"id", "12"}}},
      {"/sales/{id:int}", "/sales/abc", true, {{"id", "abc"}}},  // the type is checked after matching
      {"/static/{file:path}", "/static/css/a.css", true, {{"file", "css/a.css"}}},
      {"/static/{file:path}", "/static/", false, {}},
      {"/static/{file:path}", "/static", false, {}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> params;
    // Only a full match counts here; every other MatchResult is taken as no match.
    EXPECT_EQ(match_path(parse_pattern(c.pattern), c.path, params) == MatchResult::Match, c.matches)
        << c.pattern << " vs " << c.path;
    // What params holds after a failed match is left open, so it is compared only on a match.
    if (c.matches) {
      EXPECT_EQ(params, c.params) << c.pattern << " vs " << c.path;
    }
  }
}

TEST(RoutePatterns, TypedParametersAreCheckedAndBadPatternsRefused) {
  const auto segments = parse_pattern("/items/{id:int}");
  EXPECT_NO_THROW(check_typed_params(segments, {{"id", "-42"}}));
  // The whole text has to be a number: the leading 4 of "4x" is not enough.
  EXPECT_THROW(check_typed_params(segments, {{"id", "4x"}}), RequestValidationError);
  // Twenty nines exceed the largest signed 64-bit value, 9223372036854775807, and must be refused,
  // not cut down or wrapped.
  EXPECT_THROW(check_typed_params(segments, {{"id", "99999999999999999999"}}), RequestValidationError);
  EXPECT_THROW((void)parse_pattern("no-slash"), std::invalid_argument);
  // A path parameter swallows everything that follows, so a segment after it could never be
  // reached.
  EXPECT_THROW((void)parse_pattern("/{rest:path}/more"), std::invalid_argument);
  EXPECT_THROW((void)parse_pattern("/{x:float}"), std::invalid_argument);
}

TEST(FormParsing, DecodesPlusPercentAndRepeats) {
  // Pairs are split at "&" before decoding, so the %26 inside the name stays part of the value.
  // "%zz" and the cut-off "%4" are not valid escapes and are kept as they stand.
  const auto params = parse_urlencoded("name=Nakato+%26+Sons&qty=3&qty=4&empty=&flag&bad=%zz%4");
  EXPECT_EQ(first_value(params, "name"), "Nakato & Sons");
  EXPECT_EQ(params.count("qty"), 2u);
  EXPECT_EQ(first_value(params, "empty"), "");
  // A name without "=" is present with an empty value, which differs from the missing name below.
  EXPECT_EQ(first_value(params, "flag"), "");
  EXPECT_EQ(first_value(params, "bad"), "%zz%4");
  EXPECT_EQ(first_value(params, "missing"), std::nullopt);
  EXPECT_EQ(percent_decode(percent_encode("a b/ü&="), false), "a b/ü&=");
}

TEST(FormParsing, OptionalWholeNumbersAndCheckBoxes) {
  Request request;
  request.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  // The plus signs decode to spaces, so "level" arrives as " 12 " and is trimmed, while "blank" is
  // a single space and counts as not filled in.
  request.body = "level=+12+&blank=+&negative=-5&words=five&huge=99999999999999999999&boxed=on&unticked=&told=false"
                 "&odd=maybe";
  request.query_string = "page=3&branch_id=&sort=name";
  EXPECT_EQ(optional_form_int(request, "level"), 12);
  EXPECT_EQ(optional_form_int(request, "negative"), -5);
  EXPECT_EQ(optional_form_int(request, "blank"), std::nullopt);
  EXPECT_EQ(optional_form_int(request, "missing"), std::nullopt);
  // Text that is not a number is an error and not the same as an empty field; otherwise a typing
  // mistake would pass for no value.
  EXPECT_THROW((void)optional_form_int(request, "words"), RequestValidationError);
  EXPECT_THROW((void)optional_form_int(request, "huge"), RequestValidationError) << "beyond 64 bits";
  EXPECT_TRUE(form_checkbox(request, "boxed"));
  EXPECT_FALSE(form_checkbox(request, "unticked"));
  EXPECT_FALSE(form_checkbox(request, "missing"));
  // The text "false" unticks a box just as an empty or missing field does. Text that is neither
  // yes nor no is refused.
  EXPECT_FALSE(form_checkbox(request, "told"));
  EXPECT_THROW((void)form_checkbox(request, "odd"), RequestValidationError);
  EXPECT_EQ(optional_query_int(request, "page"), 3);
  EXPECT_EQ(optional_query_int(request, "branch_id"), std::nullopt);
  EXPECT_EQ(query_text(request, "sort"), "name");
  // For text a missing parameter reads as empty, while the whole-number reader answers nullopt.
  EXPECT_EQ(query_text(request, "q"), "");
}

TEST(FormParsing, CalendarDates) {
  using namespace std::chrono;
  Request request;
  request.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  // The slashed date decodes to 01/07/2026, which could mean January or July; only year-month-day
  // is accepted.
  request.body = "hired=2026-07-01&padded=+2026-07-01+&blank=+&leap=2026-02-29&words=July&slashes=01%2F07%2F2026";
  EXPECT_EQ(optional_form_date(request, "hired"), 2026y / July / 1);
  EXPECT_EQ(required_form_date(request, "padded"), 2026y / July / 1);
  EXPECT_EQ(optional_form_date(request, "blank"), std::nullopt);
  EXPECT_EQ(optional_form_date(request, "missing"), std::nullopt);
  // The required reader refuses absent and faulty values alike. The optional one lets the blank
  // and missing fields through and throws for the impossible date.
  for (const auto* name : {"blank", "missing", "leap", "words", "slashes"}) {
    EXPECT_THROW((void)required_form_date(request, name), RequestValidationError) << name;
  }
  EXPECT_THROW((void)optional_form_date(request, "leap"), RequestValidationError) << "no 29 February in 2026";
}

TEST(Downloads, TheFileNameCannotBreakOutOfTheHeader) {
  // The name is given twice. The plain form puts one underscore for each quote, backslash,
  // line-break character or non-ASCII letter, so the two bytes of é become a single "_". The
  // starred form keeps the real name as percent-encoded UTF-8. With CR and LF replaced or encoded,
  // "Set-Cookie" stays inside the value and cannot start a header of its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pack.xlsx", "attachment; filename=\"pack.xlsx\"; filename*=UTF-8''pack.xlsx"},
      {"Café.xlsx", "attachment; filename=\"Caf_.xlsx\"; filename*=UTF-8''Caf%C3%A9.xlsx"},
      {"a\"b\\c\r\nSet-Cookie: x", "attachment; filename=\"a_b_c__Set-Cookie: x\"; "
                                    "filename*=UTF-8''a%22b%5Cc%0D%0ASet-Cookie%3A%20x"},
  };
  for (const auto& [name, header] : cases) EXPECT_EQ(content_disposition("attachment", name), header) << name;
  EXPECT_EQ(content_disposition("inline", "Re\xC3\xA7u \\ 1.pdf"),
            "inline; filename=\"Re_u _ 1.pdf\"; filename*=UTF-8''Re%C3%A7u%20%5C%201.pdf");
}

TEST(Cookies, ParseTheHeaderAndFormatSetCookie) {
  // Spaces around a pair and quotes around a value are removed, parts without "=" or without a
  // name are dropped, and the first of two equal names wins.
  const auto cookies = parse_cookie_header(" a=1; b=\"two\";junk; =x; a=ignored ");
  EXPECT_EQ(cookies, (std::map<std::string, std::string>{{"a", "1"}, {"b", "two"}}));
  Cookie c;
  c.name = "tavrio_session";
  c.value = "abc";
  c.secure = true;
  // Path, HttpOnly and SameSite=Lax were not set above, so they come from the defaults of Cookie.
  EXPECT_EQ(format_set_cookie(c), "tavrio_session=abc; Path=/; HttpOnly; Secure; SameSite=Lax");
}

TEST(SignedSession, RoundTripsAndRefusesTampering) {
  const nlohmann::json data = {{"active_branch_id", 3}};
  const auto value = sign_session(data, "key-one");
  EXPECT_EQ(unsign_session(value, "key-one"), data);
  EXPECT_EQ(unsign_session(value, "key-two"), std::nullopt);
  auto tampered = value;
  // The new character depends on the old one, so the value really changes even when it already
  // starts with "e".
  tampered[0] = tampered[0] == 'e' ? 'f' : 'e';
  EXPECT_EQ(unsign_session(tampered, "key-one"), std::nullopt);
  // A value without the separating dot has no signature to check and is refused like a wrong one.
  EXPECT_EQ(unsign_session("no-dot-here", "key-one"), std::nullopt);
}

TEST(SignedSession, TheLayerLoadsAndWritesBackOnlyWhenChanged) {
  const auto layer = signed_cookie_session("secret", [](const Request&) { return false; });
  Request request;
  request.headers.emplace("Cookie", std::string(SESSION_COOKIE) + "=" + sign_session({{"active_branch_id", 2}}, "secret"));
  // The session is filled from the cookie before the inner handler runs, and the layer looks at it
  // again after the handler has returned.
  const auto untouched = layer(request, [](Request& r) {
    EXPECT_EQ(r.session.get("active_branch_id"), nlohmann::json(2));
    return Response::text("ok");
  });
  EXPECT_TRUE(untouched.cookies.empty());

  // A request without a cookie starts with an empty session, so the value set by the handler is
  // all that is signed.
  Request second;
  const auto changed = layer(second, [](Request& r) {
    r.session.set("active_branch_id", 5);
    return Response::text("ok");
  });
  // Must stop the test on failure, since the lines below read the first cookie.
  ASSERT_EQ(changed.cookies.size(), 1u);
  EXPECT_EQ(unsign_session(changed.cookies[0].value, "secret"), (nlohmann::json{{"active_branch_id", 5}}));
  EXPECT_TRUE(changed.cookies[0].http_only);
  EXPECT_EQ(changed.cookies[0].same_site, "Lax");
}

TEST(Layers, RunOutsideInAndGuardsRunInOrderBeforeTheHandler) {
  std::vector<std::string> trail;
  WebApp app("Tavrio", "0.1.0");
  // The layer added first is the outermost: it sees the request before the others and decides
  // through next whether they run at all.
  app.add_middleware([&](Request& r, const Next& next) {
    trail.push_back("outer");
    return next(r);
  });
  app.add_middleware([&](Request& r, const Next& next) {
    trail.push_back("inner");
    return next(r);
  });
  Router parent("/p");
  parent.guard([&](Request&) { trail.push_back("parent guard"); });
  Router child("/c");
  child.guard([&](Request&) { trail.push_back("child guard"); });
  child.get("/x", [&](Request&) {
    trail.push_back("handler");
    return Response::text("done");
  }, {[&](Request&) { trail.push_back("route guard"); }});
  // Nesting joins the prefixes, so "/p", "/c" and "/x" make "/p/c/x". Guards follow the same
  // nesting, from the outer router to the route's own list.
  parent.include(child);
  app.include_router(parent);

  Request request;
  request.method = "GET";
  request.path = "/p/c/x";
  EXPECT_EQ(app.handle(request).body, "done");
  EXPECT_EQ(trail, (std::vector<std::string>{"outer", "inner", "parent guard", "child guard", "route guard", "handler"}));
}

TEST(Layers, AGuardThatRefusesStopsTheHandlerAndHeadMatchesGet) {
  WebApp app("Tavrio", "0.1.0");
  Router router;
  router.get("/closed", [](Request&) { return Response::text("never"); },
             {[](Request&) { throw HttpError(403, "Missing permission: sales.create"); }});
  router.get("/open", [](Request&) { return Response::text("open"); });
  app.include_router(router);
  Request closed;
  closed.method = "GET";
  closed.path = "/closed";
  // The guard's 403 is not turned into an answer by the app itself; that is the work of the
  // failure handlers, and none are set here.
  EXPECT_EQ(app.handle(closed).status, 500) << "without failure handlers the plain answer is given";
  Request head;
  head.method = "HEAD";
  head.path = "/open";
  // A HEAD request is answered by the GET route, and at this level the body is still there.
  EXPECT_EQ(app.handle(head).body, "open");
}

// The first route to match wins, in the order the routes were added, whether its first segment is a literal or a
// parameter and whichever router brought it; a path that matches only under other methods is answered 405.
TEST(Routing, TheFirstRouteAddedThatMatchesAnswers) {
  WebApp app("Tavrio", "0.1.0");
  // Builds handlers that answer with their own label, so the body tells which route was chosen.
  // The label is moved into the handler and lives as long as it does.
  const auto answer = [](std::string name) {
    return [name = std::move(name)](Request&) { return Response::text(name); };
  };
  Router first;
  first.get("/sales/new", answer("sales new"));
  first.get("/{area}/new", answer("any new"));
  first.get("/sales/{id}", answer("sale"));
  first.post("/stock/{id}", answer("stock post"));
  Router second;
  second.get("/sales/{id}", answer("second sale"));
  second.get("/stock/{id}", answer("stock"));
  second.get("/{area}/{id}", answer("any item"));
  second.get("/", answer("home"));
  second.get("/{rest:path}", answer("rest"));
  app.include_router(first);
  app.include_router(second);

  // "/stock/new" goes to "/{area}/new" because that was added before "/stock/{id}". For
  // "/stock/12" the POST route fits the path but not the method, so the search goes on into the
  // second router. "/sales/12" stops at the first router's route, and "/other" has one segment,
  // which only the path parameter accepts.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/sales/new", "sales new"},    {"/stock/new", "any new"},     {"/other/new", "any new"},
      {"/sales/12", "sale"},          {"/stock/12", "stock"},        {"/other/12", "any item"},
      {"/", "home"},                  {"/other", "rest"},            {"/sales/1/lines", "rest"},
  };
  for (const auto& [path, expected] : cases) {
    Request request;
    request.method = "GET";
    request.path = path;
    EXPECT_EQ(app.handle(request).body, expected) << path;
  }
  EXPECT_TRUE(app.routes_get("/other/12"));

  Router posts_only;
  posts_only.post("/stock/{id}/count", answer("count"));
  posts_only.put("/stock/{id}/count", answer("count"));
  WebApp narrow("Tavrio", "0.1.0");
  FailureHandlers handlers;
  // Puts the Allow header into the body when there is one, so a single comparison shows which
  // methods were offered.
  handlers.http = [](Request&, const HttpError& e) {
    return Response::text(e.headers().contains("Allow") ? e.headers().at("Allow") : e.detail(), e.status());
  };
  narrow.set_failure_handlers(handlers);
  narrow.include_router(posts_only);
  Request get;
  get.method = "GET";
  get.path = "/stock/3/count";
  const auto refused = narrow.handle(get);
  EXPECT_EQ(refused.status, 405);
  // The methods are gathered from all routes that fit the path, not just from the first.
  EXPECT_EQ(refused.body, "POST, PUT");
  // One segment short of the pattern, the path fits under no method, hence 404 and not 405.
  get.path = "/stock/3";
  EXPECT_EQ(narrow.handle(get).status, 404);
  EXPECT_FALSE(narrow.routes_get("/stock/3/count"));
  EXPECT_FALSE(narrow.routes_get("/elsewhere"));
  // A path without a leading slash is simply not routed, whereas parse_pattern() throws for such a
  // pattern.
  EXPECT_FALSE(narrow.routes_get("no-slash"));
}

}  // namespace
}  // namespace tavrio::web
