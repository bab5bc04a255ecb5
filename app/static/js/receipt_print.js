/*
 * Printing a receipt through this browser, for a till with no printer of the server's to print on.
 *
 * TavrioReceipt.print(url) loads the receipt page into an unseen frame of this page (our own site, which
 * the framing headers allow) and opens the frame's print window once it has loaded: the till after a sale and
 * its "Print again", and the invoice page's reprint. A button marked data-print-page prints the page it is on
 * (the receipt page's Print button).
 */
(function () {
  "use strict";

  var frame = null;

  /* Laid out but never seen: a frame that is not displayed may print blank. */
  function receiptFrame() {
    if (!frame) {
      frame = document.createElement("iframe");
      frame.title = "Receipt to print";
      frame.setAttribute("aria-hidden", "true");
      frame.tabIndex = -1;
      frame.style.cssText = "position:fixed;right:0;bottom:0;width:0;height:0;border:0";
      document.body.appendChild(frame);
    }
    return frame;
  }

  function printReceipt(url) {
    var target = receiptFrame();
    target.onload = function () {
      target.onload = null;
      target.contentWindow.focus();
      target.contentWindow.print();
    };
    target.src = url;
  }

  document.addEventListener("click", function (event) {
    var button = event.target.closest ? event.target.closest("[data-print-page]") : null;
    if (button) {
      window.print();
    }
  });

  window.TavrioReceipt = Object.freeze({ print: printReceipt });
}());
