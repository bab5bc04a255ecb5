/*
 * The sale screen's cart. Everything the cashier does before completing runs here against the catalogue the page
 * carries (#sale-data): barcode matching, name and SKU search, quantities and the preview totals. The server is
 * asked only for products not preloaded, customers, holds and the sale itself. The cart and its replay key live in
 * localStorage until the sale's answer arrives, so a reload or a lost connection loses nothing, and a retried
 * completion (same key) never makes a second sale.
 */
(function () {
  "use strict";

  var STORE = "tavrio.sale.cart";
  var data = JSON.parse(document.getElementById("sale-data").textContent);
  var byId = new Map();
  var byBarcode = new Map();
  var state = loadState();
  var results = [];
  var activeResult = -1;
  var busy = false;

  function $(id) { return document.getElementById(id); }

  function remember(product) {
    byId.set(product.id, product);
    [product.barcode].concat(product.barcodes || []).forEach(function (code) {
      if (code && !byBarcode.has(code)) byBarcode.set(code, product);
    });
  }
  data.products.forEach(remember);

  function newKey() {
    var bytes = new Uint8Array(24);
    window.crypto.getRandomValues(bytes);
    return Array.from(bytes, function (b) { return ("0" + b.toString(16)).slice(-2); }).join("");
  }

  function loadState() {
    try {
      var saved = JSON.parse(window.localStorage.getItem(STORE) || "null");
      if (saved && Array.isArray(saved.lines) && saved.key) return saved;
    } catch (ignored) { /* a broken entry starts a new cart */ }
    return { key: newKey(), lines: [], customer: null, pending: null };
  }
  function saveState() { window.localStorage.setItem(STORE, JSON.stringify(state)); }
  function resetState() {
    state = { key: newKey(), lines: [], customer: null, pending: null };
    saveState();
  }

  function money(amount) { return Math.round(amount).toLocaleString("en-US"); }

  function showError(text) {
    var box = $("sale-error");
    box.textContent = text || "";
    box.hidden = !text;
  }

  function request(method, url, body) {
    var init = { method: method, headers: { Accept: "application/json" } };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    return window.Tavrio.fetch(url, init).then(function (response) {
      return response.json().catch(function () { return {}; }).then(function (answer) {
        if (!response.ok) {
          var failure = new Error(answer.message || answer.detail || "The server refused (" + response.status + ").");
          failure.refused = true;
          throw failure;
        }
        return answer;
      });
    });
  }

  /* ---- The cart */

  function addProduct(product, quantity) {
    remember(product);
    var line = state.lines.find(function (l) { return l.productId === product.id && l.unitPrice === null; });
    if (line) {
      line.quantity = String(Number(line.quantity) + (quantity || 1));
    } else {
      state.lines.push({ productId: product.id, quantity: String(quantity || 1), unitPrice: null, discountAmount: 0 });
    }
    $("sale-done").hidden = true;
    saveState();
    render();
  }

  function lineTotals(line) {
    var product = byId.get(line.productId);
    var price = line.unitPrice !== null ? line.unitPrice : (product ? product.price : 0);
    var gross = price * Number(line.quantity || 0) - (line.discountAmount || 0);
    var vat = product && product.vatApplicable && data.vatRegistered ? gross * data.vatRate / 100 : 0;
    return { price: price, net: gross, vat: vat };
  }

  function render() {
    var body = $("sale-lines").tBodies[0];
    body.textContent = "";
    var subtotal = 0;
    var vat = 0;
    state.lines.forEach(function (line, index) {
      var product = byId.get(line.productId);
      var totals = lineTotals(line);
      subtotal += totals.net;
      vat += totals.vat;
      var row = body.insertRow();
      row.insertCell().textContent = product ? product.name : "Product #" + line.productId;
      var quantity = document.createElement("input");
      quantity.className = "sale-quantity";
      quantity.inputMode = "decimal";
      quantity.value = line.quantity;
      quantity.setAttribute("aria-label", "Quantity of " + (product ? product.name : "product"));
      quantity.addEventListener("change", function () {
        var value = quantity.value.trim();
        if (!/^\d+(\.\d{1,3})?$/.test(value) || Number(value) <= 0) {
          quantity.value = line.quantity;
          return;
        }
        line.quantity = value;
        saveState();
        render();
      });
      quantity.addEventListener("keydown", function (event) {
        if (event.key === "Enter") {
          event.preventDefault();
          quantity.dispatchEvent(new Event("change"));
          $("sale-scan").focus();
        }
      });
      row.insertCell().appendChild(quantity);
      var price = row.insertCell();
      price.className = "num";
      price.textContent = money(totals.price);
      var total = row.insertCell();
      total.className = "num";
      total.textContent = money(totals.net);
      var remove = document.createElement("button");
      remove.type = "button";
      remove.className = "btn btn-ghost btn-small";
      remove.textContent = "Remove";
      remove.addEventListener("click", function () {
        state.lines.splice(index, 1);
        saveState();
        render();
      });
      row.insertCell().appendChild(remove);
    });
    $("sale-empty").hidden = state.lines.length > 0;
    $("sale-subtotal").textContent = money(subtotal);
    $("sale-vat").textContent = money(vat);
    $("sale-total").textContent = money(subtotal + vat);
    $("sale-customer-chosen").textContent = state.customer ? "Customer: " + state.customer.name : "";
  }

  /* ---- Finding products */

  function showResults(list, element, pick) {
    results = list;
    activeResult = list.length ? 0 : -1;
    element.textContent = "";
    list.forEach(function (item, index) {
      var entry = document.createElement("li");
      entry.setAttribute("role", "option");
      entry.textContent = item.label;
      entry.addEventListener("click", function () { pick(index); });
      element.appendChild(entry);
    });
  }

  function localMatches(text) {
    var needle = text.toLowerCase();
    var found = [];
    byId.forEach(function (product) {
      if (found.length < 15 && (product.name.toLowerCase().indexOf(needle) >= 0 ||
                                (product.sku || "").toLowerCase().indexOf(needle) >= 0)) {
        found.push(product);
      }
    });
    return found;
  }

  function productResults(products) {
    return products.map(function (p) {
      return { label: p.name + " — " + money(p.price) + (p.trackStock ? " · " + p.stock + " on hand" : ""), product: p };
    });
  }

  function pickProduct(index) {
    var chosen = results[index];
    $("sale-scan").value = "";
    $("sale-results").textContent = "";
    results = [];
    if (chosen) addProduct(chosen.product);
    $("sale-scan").focus();
  }

  function searchProducts(text) {
    var local = localMatches(text);
    showResults(productResults(local), $("sale-results"), pickProduct);
    if (local.length >= 15) return;
    request("GET", "/sales/catalogue/search?q=" + encodeURIComponent(text)).then(function (answer) {
      if ($("sale-scan").value.trim() !== text) return;
      var seen = new Set(local.map(function (p) { return p.id; }));
      var more = answer.products.filter(function (p) { return !seen.has(p.id); });
      showResults(productResults(local.concat(more)), $("sale-results"), pickProduct);
    }).catch(function () { /* offline: the preloaded matches stand */ });
  }

  function scan(code) {
    var known = byBarcode.get(code);
    if (known) {
      addProduct(known);
      return Promise.resolve(true);
    }
    return request("GET", "/sales/catalogue/search?barcode=" + encodeURIComponent(code)).then(function (answer) {
      if (!answer.products.length) return false;
      addProduct(answer.products[0]);
      return true;
    });
  }

  $("sale-scan").addEventListener("input", function () {
    var text = this.value.trim();
    if (text.length < 2) {
      $("sale-results").textContent = "";
      results = [];
      return;
    }
    searchProducts(text);
  });
  $("sale-scan").addEventListener("keydown", function (event) {
    if (event.key !== "Enter") return;
    event.preventDefault();
    var text = this.value.trim();
    if (!text) return;
    if (byBarcode.has(text) || /^\d{6,}$/.test(text)) {
      var input = this;
      scan(text).then(function (found) {
        if (found) {
          input.value = "";
          $("sale-results").textContent = "";
        } else if (activeResult >= 0) {
          pickProduct(activeResult);
        } else {
          showError("No product has the barcode " + text + ".");
        }
      }).catch(function (failure) { showError(failure.message); });
    } else if (activeResult >= 0) {
      pickProduct(activeResult);
    }
  });

  /* ---- Customers */

  function chooseCustomer(customer) {
    state.customer = { id: customer.id, name: customer.name };
    saveState();
    $("sale-customer").value = "";
    $("sale-customers").textContent = "";
    render();
    $("sale-tender").focus();
  }

  $("sale-customer").addEventListener("input", function () {
    var text = this.value.trim();
    if (!text) {
      $("sale-customers").textContent = "";
      return;
    }
    request("GET", "/sales/customers/search?q=" + encodeURIComponent(text)).then(function (answer) {
      showResults(answer.customers.map(function (c) {
        return { label: c.name + (c.phone ? " · " + c.phone : "") + (c.balance ? " · owes " + money(c.balance) : ""),
                 customer: c };
      }), $("sale-customers"), function (index) { chooseCustomer(results[index].customer); });
    }).catch(function (failure) { showError(failure.message); });
  });
  $("sale-customer").addEventListener("keydown", function (event) {
    if (event.key === "Enter" && activeResult >= 0 && results[activeResult] && results[activeResult].customer) {
      event.preventDefault();
      chooseCustomer(results[activeResult].customer);
    }
  });
  $("quick-create").addEventListener("click", function () {
    request("POST", "/sales/customers/quick", { phone: $("quick-phone").value, name: $("quick-name").value })
      .then(function (customer) {
        $("sale-quick-customer").open = false;
        $("quick-phone").value = "";
        $("quick-name").value = "";
        chooseCustomer(customer);
      })
      .catch(function (failure) { showError(failure.message); });
  });
  $("quick-name").addEventListener("keydown", function (event) {
    if (event.key === "Enter") {
      event.preventDefault();
      $("quick-create").click();
    }
  });

  /* ---- Holding and resuming */

  function postedCart() {
    return state.lines.map(function (line) {
      return { product_id: line.productId, quantity: line.quantity, unit_price: line.unitPrice,
               discount_amount: line.discountAmount };
    });
  }

  function hold() {
    if (!state.lines.length || busy) return;
    busy = true;
    request("POST", "/sales/hold", { branch_id: data.branchId, cart: postedCart(), idempotency_key: state.key })
      .then(function () { resetState(); render(); $("sale-scan").focus(); })
      .catch(function (failure) { showError(failure.message); })
      .finally(function () { busy = false; });
  }

  /* One key per held cart for the page's life: resuming again after a lost answer gets the same cart back. */
  var resumeKeys = new Map();

  function resumeHeld(id) {
    if (!resumeKeys.has(id)) resumeKeys.set(id, newKey());
    request("POST", "/sales/resume/" + id, { idempotency_key: resumeKeys.get(id) }).then(function (answer) {
      var missing = answer.cart.map(function (l) { return l.productId; }).filter(function (pid) { return !byId.has(pid); });
      var lookup = missing.length
        ? request("POST", "/sales/catalogue/by-id", { product_ids: missing }).then(function (found) {
            found.products.forEach(remember);
          })
        : Promise.resolve();
      return lookup.then(function () {
        state.lines = state.lines.concat(answer.cart.map(function (l) {
          return { productId: l.productId, quantity: l.quantity, unitPrice: l.unitPrice,
                   discountAmount: l.discountAmount };
        }));
        saveState();
        $("sale-held").hidden = true;
        render();
        $("sale-tender").focus();
      });
    }).catch(function (failure) { showError(failure.message); });
  }

  function showHeld() {
    request("GET", "/sales/held").then(function (answer) {
      var list = $("sale-held");
      list.hidden = false;
      showResults(answer.held.map(function (h) {
        return { label: "#" + h.id + " · " + h.itemCount + " lines · " + (h.heldAtShown || ""), held: h };
      }), list, function (index) { resumeHeld(results[index].held.id); });
      if (!answer.held.length) list.textContent = "Nothing is on hold.";
      list.tabIndex = -1;
      list.focus();
    }).catch(function (failure) { showError(failure.message); });
  }

  /* ---- Completing */

  function printReceipt(url) {
    window.TavrioReceipt.print(url);
  }

  function showDone(answer) {
    $("sale-done-number").textContent = answer.invoiceNumber || ("#" + answer.invoiceId);
    $("sale-change").textContent = money(answer.changeDue);
    $("sale-receipt").href = answer.receiptUrl;
    var warning = $("sale-print-warning");
    warning.hidden = answer.printed;
    warning.textContent = answer.printed ? "" : answer.printMessage;
    $("sale-reprint").hidden = answer.printed && !answer.browserPrint;
    $("sale-reprint").onclick = function () { printReceipt(answer.receiptUrl); };
    $("sale-done").hidden = false;
    if (answer.browserPrint) printReceipt(answer.receiptUrl);
  }

  function completeBody() {
    var amount = Number(String($("sale-tender").value).replace(/[,\s]/g, ""));
    var payments = amount > 0 ? [{ payment_method: $("sale-method").value, amount: Math.round(amount) }] : [];
    return { branch_id: data.branchId, cart: postedCart(), payments: payments,
             customer_id: state.customer ? state.customer.id : null, idempotency_key: state.key };
  }

  function sendCompletion(body, attempt) {
    return request("POST", "/sales/complete", body).catch(function (failure) {
      if (failure.refused || attempt >= 5) throw failure;
      return new Promise(function (resolve) { window.setTimeout(resolve, 500 * (attempt + 1)); })
        .then(function () { return sendCompletion(body, attempt + 1); });
    });
  }

  function complete() {
    if (!state.lines.length || busy) return;
    busy = true;
    showError("");
    if (!state.pending) state.pending = completeBody();
    saveState();
    sendCompletion(state.pending, 0).then(function (answer) {
      resetState();
      $("sale-tender").value = "";
      render();
      showDone(answer);
      $("sale-scan").focus();
    }).catch(function (failure) {
      if (failure.refused) state.pending = null;
      saveState();
      showError(failure.message);
    }).finally(function () { busy = false; });
  }

  $("sale-tender").addEventListener("keydown", function (event) {
    if (event.key === "Enter") {
      event.preventDefault();
      complete();
    }
  });
  $("sale-complete").addEventListener("click", complete);
  $("sale-hold").addEventListener("click", hold);
  $("sale-resume").addEventListener("click", showHeld);

  document.addEventListener("keydown", function (event) {
    if (event.key === "F2") {
      event.preventDefault();
      $("sale-customer").focus();
    } else if (event.key === "F7") {
      event.preventDefault();
      hold();
    } else if (event.key === "F8") {
      event.preventDefault();
      showHeld();
    } else if ((event.key === "ArrowDown" || event.key === "ArrowUp") && results.length) {
      activeResult = (activeResult + (event.key === "ArrowDown" ? 1 : results.length - 1)) % results.length;
    } else if (event.key === "Enter" && document.activeElement === $("sale-held") && results[activeResult]) {
      event.preventDefault();
      resumeHeld(results[activeResult].held.id);
    }
  });

  if (data.pendingEfris > 0) {
    var efris = $("sale-efris");
    efris.hidden = false;
    efris.textContent = (data.pendingEfris >= data.pendingEfrisCap ? data.pendingEfrisCap + "+" : data.pendingEfris) +
      " fiscal documents are waiting to be sent.";
  }
  render();
  /* A completion whose answer never came is sent again with its key: the server answers the first sale. */
  if (state.pending && state.lines.length) complete();
})();
