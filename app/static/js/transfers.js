/*
 * The new-transfer form: products are found through the product search (with their stock at the sending
 * branch), listed with the quantity to send, and posted as one JSON body with the CSRF header. The answer's
 * redirectUrl is followed only when it is a transfer's own page.
 */
(function () {
  "use strict";

  var form = document.querySelector("[data-transfer-form]");
  if (!form) return;
  var fromBranch = document.getElementById("transfer-from");
  var toBranch = document.getElementById("transfer-to");
  var search = document.getElementById("transfer-search");
  var results = document.getElementById("transfer-results");
  var lines = document.getElementById("transfer-lines");
  var errorBox = document.getElementById("transfer-error");
  var TRANSFER_PAGE = /^\/inventory\/transfers\/\d+$/;
  var searchTimer = null;
  var searchCounter = 0;

  var defaultBranch = document.getElementById("transfer-default-branch");
  if (defaultBranch) {
    fromBranch.value = defaultBranch.value;
  }
  if (toBranch.value === fromBranch.value && toBranch.options.length > 1) {
    toBranch.selectedIndex = fromBranch.selectedIndex === 0 ? 1 : 0;
  }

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

  function refreshEmptyRow() {
    var empty = lines.querySelector(".transfer-no-lines");
    var hasLines = lines.querySelector("tr[data-product-id]") !== null;
    if (empty) empty.hidden = hasLines;
  }

  function addLine(product) {
    var existing = lines.querySelector('tr[data-product-id="' + product.id + '"] input');
    if (existing) {
      existing.value = String((parseInt(existing.value, 10) || 0) + 1);
      existing.focus();
      return;
    }
    var row = document.createElement("tr");
    row.setAttribute("data-product-id", String(product.id));
    row.className = "transfer-line";
    var name = cell(product.name, "product-name");
    row.appendChild(name);
    row.appendChild(cell(String(product.stock), "num"));
    var quantityCell = document.createElement("td");
    quantityCell.className = "num";
    var quantity = document.createElement("input");
    quantity.type = "number";
    quantity.min = "1";
    quantity.step = "1";
    quantity.inputMode = "numeric";
    quantity.value = "1";
    quantity.setAttribute("aria-label", "Send of " + product.name);
    quantityCell.appendChild(quantity);
    row.appendChild(quantityCell);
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
    quantity.focus();
    quantity.select();
  }

  function showResults(products) {
    results.replaceChildren();
    products.forEach(function (product) {
      var item = document.createElement("li");
      var pick = document.createElement("button");
      pick.type = "button";
      pick.className = "btn transfer-pick";
      pick.textContent = product.name + " · in stock " + product.stock;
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
    var url = "/inventory/products/search-json?q=" + encodeURIComponent(text) +
      "&branch_id=" + encodeURIComponent(fromBranch.value);
    window.fetch(url, { credentials: "same-origin", headers: { Accept: "application/json" } })
      .then(function (answer) { return answer.ok ? answer.json() : { products: [] }; })
      .then(function (body) {
        if (asked === searchCounter) showResults(body.products || []);
      })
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
  fromBranch.addEventListener("change", runSearch);

  function collectLines() {
    var collected = [];
    lines.querySelectorAll("tr[data-product-id]").forEach(function (row) {
      collected.push({
        product_id: parseInt(row.getAttribute("data-product-id"), 10),
        quantity: parseInt(row.querySelector("input").value, 10) || 0
      });
    });
    return collected;
  }

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    showError("");
    var body = {
      from_branch_id: parseInt(fromBranch.value, 10),
      to_branch_id: parseInt(toBranch.value, 10),
      lines: collectLines()
    };
    if (body.from_branch_id === body.to_branch_id) {
      showError("Choose two different branches.");
      return;
    }
    if (body.lines.length === 0) {
      showError("Add at least one product.");
      return;
    }
    if (body.lines.some(function (line) { return line.quantity <= 0; })) {
      showError("Every line needs a quantity of at least 1.");
      return;
    }
    window.Tavrio.fetch("/inventory/transfers/new", {
      method: "POST",
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: JSON.stringify(body)
    })
      .then(function (answer) {
        return answer.json().then(function (reply) { return { ok: answer.ok, reply: reply }; });
      })
      .then(function (result) {
        var target = result.ok && result.reply && result.reply.redirectUrl;
        if (typeof target === "string" && TRANSFER_PAGE.test(target)) {
          window.location.assign(target);
          return;
        }
        showError((result.reply && result.reply.detail) || "The transfer could not be created.");
      })
      .catch(function () { showError("The transfer could not be created. Try again."); });
  });
})();
