/*
 * The invoice page's reprint button: posts to the reprint route and says how it
 * went; a till that prints in its own browser opens the receipt page and prints it.
 */
(function () {
  "use strict";

  function show(status, text) {
    if (!status) {
      return;
    }
    status.textContent = text;
    status.hidden = false;
  }

  function printInBrowser(receiptUrl) {
    var receipt = window.open(receiptUrl, "_blank");
    if (receipt) {
      receipt.addEventListener("load", function () { receipt.print(); });
    }
  }

  function reprint(button) {
    var status = document.querySelector("[data-reprint-status]");
    button.disabled = true;
    window.Tavrio.fetch(button.getAttribute("data-reprint"), {
      method: "POST",
      headers: { Accept: "application/json" }
    }).then(function (answer) {
      return answer.json().then(function (body) {
        if (!answer.ok) {
          throw new Error(body.message || "The receipt could not be printed.");
        }
        return body;
      });
    }).then(function (body) {
      if (body.browserPrint) {
        printInBrowser(button.getAttribute("data-receipt"));
      }
      show(status, body.printed ? "Receipt sent to the printer." : "The receipt did not print: " + body.printError);
    }).catch(function (failure) {
      show(status, failure.message);
    }).then(function () {
      button.disabled = false;
    });
  }

  document.addEventListener("click", function (event) {
    var button = event.target.closest ? event.target.closest("[data-reprint]") : null;
    if (button) {
      reprint(button);
    }
  });
}());
