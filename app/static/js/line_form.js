/*
 * A form whose lines are added from a template row: picking a catalogue product fills an empty description, a row
 * can be removed, and when the form is sent every row is read into the hidden lines_json field as one JSON array,
 * or the form is held back with the reason shown. A form names its parts after one prefix: the template
 * "{prefix}-line-template", the table body "{prefix}-lines" of rows "tr.{prefix}-line", the hidden field
 * "{prefix}-lines-json", the message box "{prefix}-error" and the button "{prefix}-add-line".
 */
window.TavrioLineForm = (function () {
  "use strict";

  function attach(form, options) {
    var prefix = options.prefix;
    var template = document.getElementById(prefix + "-line-template");
    var lines = document.getElementById(prefix + "-lines");
    var linesJson = document.getElementById(prefix + "-lines-json");
    var errorBox = document.getElementById(prefix + "-error");

    function showError(message) {
      errorBox.textContent = message;
      errorBox.hidden = !message;
    }

    function addLine() {
      var row = template.content.firstElementChild.cloneNode(true);
      var product = row.querySelector(".line-product");
      var description = row.querySelector(".line-description");
      product.addEventListener("change", function () {
        if (product.value && !description.value) {
          description.value = product.options[product.selectedIndex].text;
        }
      });
      row.querySelector(".line-remove").addEventListener("click", function () {
        row.remove();
      });
      lines.appendChild(row);
      product.focus();
    }

    function collectLines() {
      var collected = [];
      lines.querySelectorAll("tr." + prefix + "-line").forEach(function (row) {
        collected.push(options.readLine(row));
      });
      return collected;
    }

    document.getElementById(prefix + "-add-line").addEventListener("click", addLine);
    form.addEventListener("submit", function (event) {
      var collected = collectLines();
      if (collected.length === 0) {
        event.preventDefault();
        showError("Add at least one line.");
        return;
      }
      if (collected.some(options.isUnfilled)) {
        event.preventDefault();
        showError(options.unfilledMessage);
        return;
      }
      showError("");
      linesJson.value = JSON.stringify(collected);
    });
    addLine();
  }

  // The value of the row's field, trimmed.
  function text(row, selector) {
    return row.querySelector(selector).value.trim();
  }

  // The chosen product's id, or null for a free-text line.
  function productId(row) {
    var product = row.querySelector(".line-product").value;
    return product ? parseInt(product, 10) : null;
  }

  // Whole shillings typed into the row's field; 0 when blank.
  function shillings(row, selector) {
    return parseInt(row.querySelector(selector).value, 10) || 0;
  }

  return { attach: attach, text: text, productId: productId, shillings: shillings };
})();
