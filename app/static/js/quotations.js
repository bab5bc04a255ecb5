/*
 * The quotation screens. The new-quotation form adds lines from a template row (a catalogue product or a free-text
 * line) and writes them into the hidden lines_json field as one JSON array when the form is sent; money is sent as
 * whole shillings. The register's status filter and each lead's status selector show their current value.
 */
(function () {
  "use strict";

  document.querySelectorAll("select[data-current]").forEach(function (select) {
    select.value = select.getAttribute("data-current");
  });

  var form = document.querySelector("[data-quotation-form]");
  if (!form) return;
  var template = document.getElementById("quotation-line-template");
  var lines = document.getElementById("quotation-lines");
  var linesJson = document.getElementById("quotation-lines-json");
  var errorBox = document.getElementById("quotation-error");

  function showError(message) {
    errorBox.textContent = message;
    errorBox.hidden = !message;
  }

  function shillings(row, selector) {
    return parseInt(row.querySelector(selector).value, 10) || 0;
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
    lines.querySelectorAll("tr.quotation-line").forEach(function (row) {
      var product = row.querySelector(".line-product").value;
      var unit = row.querySelector(".line-unit").value.trim();
      collected.push({
        product_id: product ? parseInt(product, 10) : null,
        description: row.querySelector(".line-description").value.trim(),
        quantity: row.querySelector(".line-quantity").value.trim(),
        unit: unit || null,
        unit_cost: shillings(row, ".line-cost"),
        unit_price: shillings(row, ".line-price"),
        discount: shillings(row, ".line-discount"),
        vat: shillings(row, ".line-vat")
      });
    });
    return collected;
  }

  document.getElementById("quotation-add-line").addEventListener("click", addLine);
  form.addEventListener("submit", function (event) {
    var collected = collectLines();
    if (collected.length === 0) {
      event.preventDefault();
      showError("Add at least one line.");
      return;
    }
    var unfilled = collected.some(function (line) {
      return !(Number(line.quantity) > 0) || !line.description;
    });
    if (unfilled) {
      event.preventDefault();
      showError("Each line needs a description and a quantity above 0.");
      return;
    }
    showError("");
    linesJson.value = JSON.stringify(collected);
  });
  addLine();
})();
