/*
 * The purchasing pages. A line-building form (a new purchase order, a receipt without an order) finds products
 * through the purchasing product search, which shows each one's average and last purchase cost, lists the lines
 * and posts them as one JSON body with the CSRF header; the answer's redirectUrl is followed only when it is a
 * purchasing page. A plain form marked data-submit-once disables its button once pressed.
 */
(function () {
  "use strict";

  document.querySelectorAll("form[data-submit-once]").forEach(function (plain) {
    plain.addEventListener("submit", function () {
      plain.querySelectorAll("button[type=submit]").forEach(function (button) { button.disabled = true; });
    });
  });

  var form = document.querySelector("[data-line-builder]");
  if (!form) return;
  var direct = form.getAttribute("data-kind") === "direct";
  var postUrl = form.getAttribute("data-post-url");
  var supplier = document.getElementById("lines-supplier");
  var branch = document.getElementById("lines-branch");
  var search = document.getElementById("lines-search");
  var results = document.getElementById("lines-results");
  var lines = document.getElementById("lines-body");
  var errorBox = document.getElementById("lines-error");
  var submit = form.querySelector("button[type=submit]");
  var PURCHASING_PAGE = /^\/purchasing\/(orders|grns)\/\d+$/;
  var searchTimer = null;
  var searchCounter = 0;

  var defaultBranch = document.getElementById("lines-default-branch");
  if (defaultBranch) branch.value = defaultBranch.value;

  function showError(message) {
    errorBox.textContent = message;
    errorBox.hidden = !message;
  }

  function cell(text, className) {
    var td = document.createElement("td");
    if (className) td.className = className;
    td.textContent = text;
    return td;
  }

  function inputCell(name, value, label, mode) {
    var td = document.createElement("td");
    td.className = "num";
    var input = document.createElement("input");
    input.name = name;
    input.value = value;
    input.inputMode = mode;
    input.setAttribute("aria-label", label);
    td.appendChild(input);
    return td;
  }

  function refreshEmptyRow() {
    var empty = lines.querySelector(".lines-empty");
    if (empty) empty.hidden = lines.querySelector("tr[data-product-id]") !== null;
  }

  function addLine(product) {
    var row = document.createElement("tr");
    row.setAttribute("data-product-id", String(product.id));
    row.className = "purchase-line";
    row.appendChild(cell(product.name, "product-name"));
    row.appendChild(cell(String(product.avgCost), "num"));
    row.appendChild(cell(product.lastCost === null ? "—" : String(product.lastCost), "num last-cost"));
    var cost = product.lastCost === null ? product.avgCost : product.lastCost;
    row.appendChild(inputCell("quantity", "1", "Quantity of " + product.name, "decimal"));
    row.appendChild(inputCell("unit_cost", String(cost), "Unit cost of " + product.name, "numeric"));
    row.appendChild(direct ? inputCell("rejected", "", "Rejected of " + product.name, "decimal")
                           : inputCell("vat_rate", "", "VAT % of " + product.name, "decimal"));
    var removeCell = document.createElement("td");
    var remove = document.createElement("button");
    remove.type = "button";
    remove.className = "btn btn-ghost";
    remove.textContent = "Remove";
    remove.addEventListener("click", function () {
      row.remove();
      refreshEmptyRow();
    });
    removeCell.appendChild(remove);
    row.appendChild(removeCell);
    lines.appendChild(row);
    refreshEmptyRow();
    var quantity = row.querySelector("input[name=quantity]");
    quantity.focus();
    quantity.select();
  }

  function showResults(products) {
    results.replaceChildren();
    products.forEach(function (product) {
      var item = document.createElement("li");
      var pick = document.createElement("button");
      pick.type = "button";
      pick.className = "btn pick-button";
      pick.textContent = product.name + (product.sku ? " · " + product.sku : "") + " · average " + product.avgCost +
        (product.lastCost === null ? "" : " · last " + product.lastCost);
      pick.addEventListener("click", function () {
        addLine(product);
        results.replaceChildren();
        search.value = "";
      });
      item.appendChild(pick);
      results.appendChild(item);
    });
  }

  function runSearch() {
    var text = search.value.trim();
    var asked = ++searchCounter;
    if (!text) {
      results.replaceChildren();
      return;
    }
    window.fetch("/purchasing/products/search?q=" + encodeURIComponent(text),
                 { credentials: "same-origin", headers: { Accept: "application/json" } })
      .then(function (answer) { return answer.ok ? answer.json() : { products: [] }; })
      .then(function (body) { if (asked === searchCounter) showResults(body.products || []); })
      .catch(function () { showError("The product search did not answer. Try again."); });
  }

  search.addEventListener("input", function () {
    window.clearTimeout(searchTimer);
    searchTimer = window.setTimeout(runSearch, 250);
  });
  search.addEventListener("keydown", function (event) {
    if (event.key !== "Enter") return;
    event.preventDefault();
    window.clearTimeout(searchTimer);
    runSearch();
  });

  function value(row, name) {
    return row.querySelector("input[name=" + name + "]").value.trim();
  }

  // Quantities travel as the typed text, so that no decimal passes through a float.
  function collectLines() {
    var collected = [];
    lines.querySelectorAll("tr[data-product-id]").forEach(function (row) {
      var line = { product_id: parseInt(row.getAttribute("data-product-id"), 10),
                   unit_cost: parseInt(value(row, "unit_cost"), 10) };
      if (direct) {
        line.quantity_received = value(row, "quantity");
        line.quantity_rejected = value(row, "rejected") || "0";
      } else {
        line.quantity_ordered = value(row, "quantity");
        line.vat_rate = value(row, "vat_rate") || null;
      }
      collected.push(line);
    });
    return collected;
  }

  function body() {
    var posted = { supplier_id: parseInt(supplier.value, 10), branch_id: parseInt(branch.value, 10),
                   lines: collectLines() };
    if (direct) {
      posted.delivery_ref = document.getElementById("lines-delivery").value.trim() || null;
    } else {
      posted.expected_date = document.getElementById("lines-expected").value || null;
    }
    return posted;
  }

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    showError("");
    var posted = body();
    if (posted.lines.length === 0) {
      showError("Add at least one product.");
      return;
    }
    if (posted.lines.some(function (line) { return isNaN(line.unit_cost); })) {
      showError("Every line needs a unit cost in whole shillings.");
      return;
    }
    submit.disabled = true;
    window.Tavrio.fetch(postUrl, {
      method: "POST",
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: JSON.stringify(posted)
    })
      .then(function (answer) {
        return answer.json().then(function (reply) { return { ok: answer.ok, reply: reply }; });
      })
      .then(function (result) {
        var target = result.ok && result.reply && result.reply.redirectUrl;
        if (typeof target === "string" && PURCHASING_PAGE.test(target)) {
          window.location.assign(target);
          return;
        }
        submit.disabled = false;
        showError((result.reply && result.reply.detail) || "The lines could not be saved.");
      })
      .catch(function () {
        submit.disabled = false;
        showError("The lines could not be saved. Try again.");
      });
  });
})();
