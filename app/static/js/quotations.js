/*
 * The quotation screens. The new-quotation form's lines are a catalogue product or a free-text line (line_form.js);
 * money is sent as whole shillings. The register's status filter and each lead's status selector show their
 * current value.
 */
(function () {
  "use strict";

  document.querySelectorAll("select[data-current]").forEach(function (select) {
    select.value = select.getAttribute("data-current");
  });

  var form = document.querySelector("[data-quotation-form]");
  if (!form) return;
  var lineForm = window.TavrioLineForm;
  lineForm.attach(form, {
    prefix: "quotation",
    readLine: function (row) {
      return {
        product_id: lineForm.productId(row),
        description: lineForm.text(row, ".line-description"),
        quantity: lineForm.text(row, ".line-quantity"),
        unit: lineForm.text(row, ".line-unit") || null,
        unit_cost: lineForm.shillings(row, ".line-cost"),
        unit_price: lineForm.shillings(row, ".line-price"),
        discount: lineForm.shillings(row, ".line-discount"),
        vat: lineForm.shillings(row, ".line-vat")
      };
    },
    isUnfilled: function (line) {
      return !(Number(line.quantity) > 0) || !line.description;
    },
    unfilledMessage: "Each line needs a description and a quantity above 0."
  });
})();
