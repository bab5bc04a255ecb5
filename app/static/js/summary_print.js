/*
 * The daily summary's "Print on the receipt printer": posts to the print route and says what happened there.
 */
(function () {
  "use strict";

  function show(text) {
    var status = document.querySelector("[data-summary-print-status]");
    if (status) {
      status.textContent = text;
      status.hidden = false;
    }
  }

  function printSummary(button) {
    button.disabled = true;
    window.Tavrio.fetch(button.getAttribute("data-summary-print"), {
      method: "POST",
      headers: { Accept: "application/json" }
    }).then(function (answer) {
      return answer.json().then(function (body) {
        if (!answer.ok) {
          throw new Error(body.message || "The summary could not be printed.");
        }
        return body;
      });
    }).then(function (body) {
      show(body.printMessage);
    }).catch(function (failure) {
      show(failure.message);
    }).then(function () {
      button.disabled = false;
    });
  }

  document.addEventListener("click", function (event) {
    var button = event.target.closest ? event.target.closest("[data-summary-print]") : null;
    if (button) {
      printSummary(button);
    }
  });
}());
