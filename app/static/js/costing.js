/*
 * The cost calculator: the component inputs are written into the hidden components_json field as one JSON object of
 * whole shillings when the form is sent; a component left at 0 is sent as 0.
 */
(function () {
  "use strict";

  var form = document.querySelector("[data-costing-form]");
  if (!form) return;
  var output = document.getElementById("costing-components-json");
  form.addEventListener("submit", function () {
    var components = {};
    form.querySelectorAll(".costing-component").forEach(function (input) {
      components[input.getAttribute("data-key")] = parseInt(input.value, 10) || 0;
    });
    output.value = JSON.stringify(components);
  });
})();
