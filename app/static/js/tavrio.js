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
 * In a field marked data-scan-field, Enter (which a barcode scanner sends after
 * each code) moves on to the next field of the form instead of posting it.
 * A form or fragment marked data-show-refusal shows the fragment a refused post answers
 * (status 400) in place, as htmx would an accepted one.
 *
 * Asks before what cannot be undone: Tavrio.ask(question, labels) shows the question in a
 * dialog of the page and answers a promise of whether the person said yes; a form marked
 * data-confirm="question" (and data-confirm-yes="button text") is posted only after a yes.
 * The dialog opens on the answer that changes nothing, so Enter and Escape both go back.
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

  /* A refused post's answer (400) is shown in place when the element that sent it, or the fragment it would
     replace, is marked data-show-refusal; htmx itself swaps no error answer. */
  function showsRefusals(element) {
    return Boolean(element && element.closest && element.closest("[data-show-refusal]"));
  }
  document.addEventListener("htmx:beforeSwap", function (event) {
    var source = event.detail.requestConfig && event.detail.requestConfig.elt;
    if (event.detail.xhr.status === 400 && (showsRefusals(source) || showsRefusals(event.detail.target))) {
      event.detail.shouldSwap = true;
      event.detail.isError = false;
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

  function nextFieldOf(field) {
    var fields = Array.prototype.filter.call(field.form.elements, function (element) {
      return element.type !== "hidden" && !element.disabled && element.tagName !== "BUTTON";
    });
    return fields[fields.indexOf(field) + 1] || null;
  }

  document.addEventListener("keydown", function (event) {
    var field = event.target;
    if (event.key !== "Enter" || !field.form || !field.hasAttribute || !field.hasAttribute("data-scan-field")) {
      return;
    }
    event.preventDefault();
    var next = nextFieldOf(field);
    if (next) {
      next.focus();
    }
  });

  /* ---- Asking before what cannot be undone */

  var askDialog = null;

  function makeAskDialog() {
    var dialog = document.createElement("dialog");
    dialog.className = "ask";
    dialog.setAttribute("aria-labelledby", "ask-question");
    var form = document.createElement("form");
    form.method = "dialog";
    var question = document.createElement("p");
    question.className = "ask-question";
    question.id = "ask-question";
    var actions = document.createElement("div");
    actions.className = "ask-actions";
    var no = document.createElement("button");
    no.className = "btn ask-no";
    no.value = "no";
    var yes = document.createElement("button");
    yes.className = "btn ask-yes";
    yes.value = "yes";
    actions.appendChild(no);
    actions.appendChild(yes);
    form.appendChild(question);
    form.appendChild(actions);
    dialog.appendChild(form);
    document.body.appendChild(dialog);
    return dialog;
  }

  /* Answers a promise of true when the person chooses the yes button, false when they go back (the other
     button, Escape). labels: yes (the yes button's text), no (the other's), danger (the yes button in red). */
  function ask(question, labels) {
    var options = labels || {};
    if (!askDialog) {
      askDialog = makeAskDialog();
    }
    var dialog = askDialog;
    dialog.querySelector(".ask-question").textContent = question;
    var yes = dialog.querySelector(".ask-yes");
    yes.textContent = options.yes || "Yes";
    yes.classList.toggle("btn-danger", Boolean(options.danger));
    yes.classList.toggle("btn-primary", !options.danger);
    dialog.querySelector(".ask-no").textContent = options.no || "Go back";
    dialog.returnValue = "";
    return new Promise(function (resolve) {
      dialog.addEventListener("close", function () { resolve(dialog.returnValue === "yes"); }, { once: true });
      dialog.showModal();
      dialog.querySelector(".ask-no").focus();
    });
  }

  document.addEventListener("submit", function (event) {
    var form = event.target;
    var question = form.getAttribute && form.getAttribute("data-confirm");
    if (!question) {
      return;
    }
    if (form.getAttribute("data-confirmed") === "yes") {
      form.removeAttribute("data-confirmed");
      return;
    }
    event.preventDefault();
    var submitter = event.submitter || null;
    ask(question, { yes: form.getAttribute("data-confirm-yes") || "Yes", danger: true }).then(function (yes) {
      if (!yes) {
        return;
      }
      form.setAttribute("data-confirmed", "yes");
      form.requestSubmit(submitter);
    });
  });

  window.Tavrio = Object.freeze({ csrfToken: csrfToken, fetch: fetchWithCsrf, ask: ask });
})();
