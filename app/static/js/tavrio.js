/*
 * Tavrio page script, loaded with defer on every page of the layout.
 *
 * Sends the CSRF token: as the X-CSRF-Token header on every htmx request and on
 * requests made through Tavrio.fetch, and as the value of any empty csrf_token
 * form field (a page rendered without a token still posts a valid form).
 * The token comes from the page's csrf-token meta tag, else from the readable
 * CSRF cookie the server sets on the first answer.
 *
 * Closes the topbar's notification bell when the person taps anywhere else.
 */
(function () {
  "use strict";

  var CSRF_HEADER = "X-CSRF-Token";
  var CSRF_COOKIE = "tavrio_csrf";
  var CSRF_FIELD = "csrf_token";

  function tokenFromMeta() {
    var meta = document.querySelector('meta[name="csrf-token"]');
    return meta ? meta.getAttribute("content") || "" : "";
  }

  function tokenFromCookie() {
    var cookies = document.cookie ? document.cookie.split("; ") : [];
    for (var i = 0; i < cookies.length; i += 1) {
      var separator = cookies[i].indexOf("=");
      if (separator > 0 && cookies[i].slice(0, separator) === CSRF_COOKIE) {
        return decodeURIComponent(cookies[i].slice(separator + 1));
      }
    }
    return "";
  }

  function csrfToken() {
    return tokenFromMeta() || tokenFromCookie();
  }

  function fillEmptyCsrfFields(root) {
    var token = csrfToken();
    if (!token || !root.querySelectorAll) {
      return;
    }
    var fields = root.querySelectorAll('input[name="' + CSRF_FIELD + '"]');
    for (var i = 0; i < fields.length; i += 1) {
      if (!fields[i].value) {
        fields[i].value = token;
      }
    }
  }

  /* fetch() with the CSRF header added, for page scripts that post JSON. */
  function fetchWithCsrf(url, options) {
    var init = Object.assign({ credentials: "same-origin" }, options || {});
    var headers = new Headers(init.headers || {});
    var token = csrfToken();
    if (token && !headers.has(CSRF_HEADER)) {
      headers.set(CSRF_HEADER, token);
    }
    init.headers = headers;
    return window.fetch(url, init);
  }

  document.addEventListener("htmx:configRequest", function (event) {
    var token = csrfToken();
    if (token) {
      event.detail.headers[CSRF_HEADER] = token;
    }
  });

  /* htmx:load fires for the page itself and for every fragment htmx swaps in. */
  document.addEventListener("htmx:load", function (event) {
    fillEmptyCsrfFields(event.detail.elt);
  });
  document.addEventListener("DOMContentLoaded", function () {
    fillEmptyCsrfFields(document);
  });

  document.addEventListener("click", function (event) {
    var open = document.querySelectorAll("details.bell[open]");
    for (var i = 0; i < open.length; i += 1) {
      if (!open[i].contains(event.target)) {
        open[i].removeAttribute("open");
      }
    }
  });

  window.Tavrio = Object.freeze({ csrfToken: csrfToken, fetch: fetchWithCsrf });
})();
