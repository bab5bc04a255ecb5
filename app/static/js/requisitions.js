/*
 * The new-requisition form: its lines are a catalogue product or a free-text item (line_form.js).
 */
(function () {
  "use strict";

  var form = document.querySelector("[data-requisition-form]");
  if (!form) return;
  var lineForm = window.TavrioLineForm;
  lineForm.attach(form, {
    prefix: "requisition",
    readLine: function (row) {
      return {
        product_id: lineForm.productId(row),
        description: lineForm.text(row, ".line-description"),
        specification: null,
        quantity: Number(row.querySelector(".line-quantity").value),
        unit: lineForm.text(row, ".line-unit") || null,
        estimated_cost: lineForm.shillings(row, ".line-cost")
      };
    },
    isUnfilled: function (line) {
      return !(line.quantity > 0) || (line.product_id === null && !line.description);
    },
    unfilledMessage: "Each line needs a quantity above 0, and a free-text item needs a description."
  });
})();
