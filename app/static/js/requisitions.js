/*
 * The new-requisition form: lines are added from a template row (a catalogue product or a free-text item) and
 * written into the hidden lines_json field as one JSON array when the form is sent.
 */
(function () {
  "use strict";

  var form = document.querySelector("[data-requisition-form]");
  if (!form) return;
  var template = document.getElementById("requisition-line-template");
  var lines = document.getElementById("requisition-lines");
  var linesJson = document.getElementById("requisition-lines-json");
  var errorBox = document.getElementById("requisition-error");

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
    lines.querySelectorAll("tr.requisition-line").forEach(function (row) {
      var product = row.querySelector(".line-product").value;
      var unit = row.querySelector(".line-unit").value.trim();
      collected.push({
        product_id: product ? parseInt(product, 10) : null,
        description: row.querySelector(".line-description").value.trim(),
        specification: null,
        quantity: Number(row.querySelector(".line-quantity").value),
        unit: unit || null,
        estimated_cost: parseInt(row.querySelector(".line-cost").value, 10) || 0
      });
    });
    return collected;
  }

  document.getElementById("requisition-add-line").addEventListener("click", addLine);
  form.addEventListener("submit", function (event) {
    var collected = collectLines();
    if (collected.length === 0) {
      event.preventDefault();
      showError("Add at least one line.");
      return;
    }
    var unfilled = collected.some(function (line) {
      return !(line.quantity > 0) || (line.product_id === null && !line.description);
    });
    if (unfilled) {
      event.preventDefault();
      showError("Each line needs a quantity above 0, and a free-text item needs a description.");
      return;
    }
    showError("");
    linesJson.value = JSON.stringify(collected);
  });
  addLine();
})();
