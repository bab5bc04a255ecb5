/*
 * The sale screen's cart. Everything the cashier does before completing runs here against the catalogue the page
 * carries (#sale-data): barcode matching, name and SKU search, quantities and the totals, worked out as the sale
 * itself works them (sale_amounts.js) for the business's price basis. The server is asked only for products not
 * preloaded, customers, holds and the sale itself. The cart and its replay key live in localStorage until the
 * sale's answer arrives, so a reload or a lost connection loses nothing, and a retried completion (same key) never
 * makes a second sale.
 *
 * An empty amount received is the exact total, whatever the method. A sale that would leave money owing is sent
 * only after the cashier says yes to a question naming the amount and who will owe it.
 */
(function () {
  "use strict";

  var STORE = "tavrio.sale.cart";
  var Amounts = window.TavrioSaleAmounts;
  var data = JSON.parse(document.getElementById("sale-data").textContent);
  var terms = { rate: Amounts.rateMillionths(data.vatRate), pricesIncludeVat: Boolean(data.pricesIncludeVat) };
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

  /* The confirmation of what was just done ("Sale held as #12"), until the next thing is done. */
  function showStatus(text) {
    var box = $("sale-status");
    box.textContent = text || "";
    box.hidden = !text;
  }

  function dialogOpen() { return Boolean(document.querySelector("dialog[open]")); }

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

  function clearMessages() {
    $("sale-done").hidden = true;
    showStatus("");
  }

  function addProduct(product) {
    remember(product);
    var line = state.lines.find(function (l) { return l.productId === product.id && l.unitPrice === null; });
    if (line) {
      line.quantity = Amounts.formatMillionths(quantityOf(line) + Amounts.parseMillionths("1"));
    } else {
      state.lines.push({ productId: product.id, quantity: "1", unitPrice: null, discountAmount: 0 });
    }
    clearMessages();
    saveState();
    render();
  }

  function quantityOf(line) { return Amounts.parseMillionths(line.quantity) || 0n; }

  function priceOf(line) {
    var product = byId.get(line.productId);
    return line.unitPrice !== null ? line.unitPrice : (product ? product.price : 0);
  }

  /* The cart priced as the sale will price it; a line whose product is not known yet counts as nothing. */
  function cartTotals() {
    return Amounts.cartTotals(state.lines.map(function (line) {
      var product = byId.get(line.productId);
      return { quantity: product ? quantityOf(line) : 0n, unitPrice: priceOf(line),
               discount: product ? line.discountAmount || 0 : 0, vatApplicable: Boolean(product && product.vatApplicable) };
    }), terms);
  }

  /* "Only 3 in stock" on the lines of a stocked product when the cart holds more of it than is on hand. The sale
     goes through all the same: stock may go below zero. */
  function stockWarnings() {
    var wanted = new Map();
    state.lines.forEach(function (line) {
      wanted.set(line.productId, (wanted.get(line.productId) || 0n) + quantityOf(line));
    });
    var warnings = new Map();
    wanted.forEach(function (quantity, productId) {
      var product = byId.get(productId);
      if (!product || !product.trackStock) return;
      var onHand = Math.max(0, product.stock || 0);
      if (quantity > BigInt(onHand) * Amounts.parseMillionths("1")) warnings.set(productId, "Only " + onHand + " in stock");
    });
    return warnings;
  }

  function render() {
    var body = $("sale-lines").tBodies[0];
    body.textContent = "";
    var totals = cartTotals();
    var warnings = stockWarnings();
    state.lines.forEach(function (line, index) {
      var product = byId.get(line.productId);
      var row = body.insertRow();
      var name = row.insertCell();
      name.className = "sale-line-name";
      name.textContent = product ? product.name : "Product #" + line.productId;
      if (warnings.has(line.productId)) {
        var warning = document.createElement("span");
        warning.className = "sale-stock-warning";
        warning.textContent = warnings.get(line.productId);
        name.appendChild(warning);
      }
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
      var quantityCell = row.insertCell();
      quantityCell.className = "sale-line-quantity";
      quantityCell.appendChild(quantity);
      var price = row.insertCell();
      price.className = "num sale-line-price";
      price.textContent = money(priceOf(line));
      var total = row.insertCell();
      total.className = "num sale-line-total";
      total.textContent = money(totals.lines[index].total);
      var remove = document.createElement("button");
      remove.type = "button";
      remove.className = "btn btn-ghost btn-small";
      remove.textContent = "Remove";
      remove.addEventListener("click", function () {
        state.lines.splice(index, 1);
        saveState();
        render();
      });
      var removeCell = row.insertCell();
      removeCell.className = "sale-line-remove";
      removeCell.appendChild(remove);
    });
    $("sale-empty").hidden = state.lines.length > 0;
    $("sale-subtotal").textContent = money(totals.subtotal);
    $("sale-discount").textContent = money(totals.discount);
    document.querySelectorAll(".sale-discount").forEach(function (cell) { cell.hidden = totals.discount === 0; });
    $("sale-vat").textContent = money(totals.vat);
    $("sale-total").textContent = money(totals.total);
    $("sale-customer-chosen").textContent = state.customer ? "Customer: " + state.customer.name : "";
    showChangeDue(totals.total);
  }

  /* ---- The amount received */

  /* The amount typed: blank (the exact total), a whole number of shillings (commas and spaces allowed), or
     invalid. */
  function amountTyped() {
    var text = String($("sale-tender").value).trim();
    if (!text) return { blank: true };
    if (!/^\d[\d,\s]*$/.test(text)) return { invalid: true };
    return { amount: Number(text.replace(/[,\s]/g, "")) };
  }

  function amountReceived(total) {
    var typed = amountTyped();
    return typed.blank ? total : typed.amount;
  }

  /* More than a till could be handed: a slip at the keyboard, whose change would be absurd. */
  function beyondReach(amount, total) { return amount > Amounts.largestTender(total); }

  function beyondReachSentence(total) {
    return "The amount received is more than a till could be handed for a sale of UGX " + money(total) +
      " (at most UGX " + money(Amounts.largestTender(total)) + "); check the amount and try again.";
  }

  /* Beside the total: the change as the amount is typed, or what would be left owing; no change at all for an
     amount no till could be handed. */
  function showChangeDue(total) {
    var typed = amountTyped();
    var received = typed.invalid ? total : amountReceived(total);
    var owing = total - received;
    var absurd = beyondReach(received, total);
    $("sale-change-label").textContent = absurd ? "Too much" : owing > 0 ? "Owing" : "Change";
    $("sale-change-due").textContent = absurd ? "—" : money(Math.abs(owing));
    $("sale-change-box").classList.toggle("sale-due-owing", owing > 0);
  }

  function describeBasis() {
    if (!data.vatRate) return "";
    return terms.pricesIncludeVat ? "(" + data.vatRate + "%, included)" : "(" + data.vatRate + "%, added)";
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
    showError("");
    request("POST", "/sales/hold", { branch_id: data.branchId, cart: postedCart(), idempotency_key: state.key })
      .then(function (answer) {
        resetState();
        $("sale-tender").value = "";
        render();
        clearMessages();
        showStatus("Sale held as #" + answer.id);
        $("sale-scan").focus();
      })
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
        clearMessages();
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
        return { label: "#" + h.id + " · " + h.itemCount + (h.itemCount === 1 ? " line" : " lines") +
                        (h.total === null ? "" : " · " + money(h.total)) + " · " + (h.heldAtShown || ""),
                 held: h };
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

  function completeBody(amount) {
    var payments = amount > 0 ? [{ payment_method: $("sale-method").value, amount: amount }] : [];
    return { branch_id: data.branchId, cart: postedCart(), payments: payments,
             customer_id: state.customer ? state.customer.id : null, idempotency_key: state.key };
  }

  /* "Mukasa Traders' account", "Okello's account". */
  function accountOf(name) { return name + (/s$/i.test(name) ? "'" : "'s") + " account"; }

  /* The question a sale that leaves money owing asks before it is sent; nothing when it leaves none. */
  function owingQuestion(owing) {
    if (owing <= 0) return null;
    return state.customer
      ? { text: "Put " + money(owing) + " on " + accountOf(state.customer.name) + "?", yes: "Put it on account" }
      : { text: "Leave " + money(owing) + " owing with no customer named?", yes: "Leave it owing" };
  }

  /* Stock the page knows of goes down by what the sale took, whole units as the stock ledger moves them. */
  function takeOutOfStock(lines) {
    lines.forEach(function (line) {
      var product = byId.get(line.productId);
      if (product && product.trackStock) product.stock -= Number(Amounts.wholeUnits(quantityOf(line)));
    });
  }

  function sendCompletion(body, attempt) {
    return request("POST", "/sales/complete", body).catch(function (failure) {
      if (failure.refused || attempt >= 5) throw failure;
      return new Promise(function (resolve) { window.setTimeout(resolve, 500 * (attempt + 1)); })
        .then(function () { return sendCompletion(body, attempt + 1); });
    });
  }

  function send() {
    var sold = state.lines.slice();
    saveState();
    sendCompletion(state.pending, 0).then(function (answer) {
      takeOutOfStock(sold);
      resetState();
      $("sale-tender").value = "";
      render();
      clearMessages();
      showDone(answer);
      $("sale-scan").focus();
    }).catch(function (failure) {
      if (failure.refused) state.pending = null;
      saveState();
      showError(failure.message);
    }).finally(function () { busy = false; });
  }

  function complete() {
    if (!state.lines.length || busy) return;
    showError("");
    if (state.pending) {  // already decided: sent again with its key
      busy = true;
      send();
      return;
    }
    if (amountTyped().invalid) {
      showError("Type the amount received in whole shillings, or leave it empty for the exact total.");
      $("sale-tender").focus();
      return;
    }
    var total = cartTotals().total;
    var amount = amountReceived(total);
    if (beyondReach(amount, total)) {
      showError(beyondReachSentence(total));
      $("sale-tender").focus();
      return;
    }
    var question = owingQuestion(total - amount);
    busy = true;
    var decided = question ? window.Tavrio.ask(question.text, { yes: question.yes }) : Promise.resolve(true);
    decided.then(function (yes) {
      if (!yes) {
        busy = false;
        $("sale-tender").focus();
        return;
      }
      state.pending = completeBody(amount);
      send();
    });
  }

  /* On a narrow screen the page's banners are one line each (the stylesheet); a tap shows the whole of one. */
  function collapseBanners() {
    document.querySelectorAll(".content > .banner").forEach(function (banner) {
      banner.title = banner.textContent.trim();
      banner.addEventListener("click", function () { banner.classList.toggle("banner-open"); });
    });
  }

  $("sale-tender").addEventListener("keydown", function (event) {
    if (event.key === "Enter") {
      event.preventDefault();
      complete();
    }
  });
  $("sale-tender").addEventListener("input", function () { showChangeDue(cartTotals().total); });
  $("sale-complete").addEventListener("click", complete);
  $("sale-hold").addEventListener("click", hold);
  $("sale-resume").addEventListener("click", showHeld);

  document.addEventListener("keydown", function (event) {
    if (dialogOpen()) return;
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
    efris.textContent = data.pendingEfris >= data.pendingEfrisCap
      ? data.pendingEfrisCap + "+ fiscal documents are waiting to be sent."
      : data.pendingEfris + (data.pendingEfris === 1 ? " fiscal document is" : " fiscal documents are") +
        " waiting to be sent.";
  }
  $("sale-basis").textContent = describeBasis();
  collapseBanners();
  render();
  /* A completion whose answer never came is sent again with its key: the server answers the first sale. */
  if (state.pending && state.lines.length) complete();
})();
