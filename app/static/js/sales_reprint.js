/*
 * The invoice page's reprint button: posts to the reprint route and says what
 * really happened; a till that prints in its own browser then prints the receipt
 * page here (receipt_print.js).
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
      show(status, body.printMessage);
      if (body.browserPrint) {
        window.TavrioReceipt.print(button.getAttribute("data-receipt"));
      }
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
