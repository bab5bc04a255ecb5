/*
 * The manual journal entry page: adds lines, keeps the debit and credit totals
 * in view, and posts the entry as JSON (with the CSRF header, through
 * Tavrio.fetch). On success the page goes to the journal; a refusal shows the
 * server's sentence above the form.
 */
(function () {
  "use strict";

  var form = document.getElementById("manual-entry");
  if (!form) {
    return;
  }
  var lines = document.getElementById("entry-lines");
  var errorBanner = document.getElementById("manual-entry-error");

  function whole(input) {
    var value = parseInt(input.value, 10);
    return isNaN(value) ? 0 : value;
  }

  function lineRows() {
    return Array.prototype.slice.call(lines.querySelectorAll(".entry-line"));
  }

  function updateTotals() {
    var debits = 0;
    var credits = 0;
    lineRows().forEach(function (row) {
      debits += whole(row.querySelector('[name="debit"]'));
      credits += whole(row.querySelector('[name="credit"]'));
    });
    document.getElementById("entry-debits").textContent = debits.toLocaleString();
    document.getElementById("entry-credits").textContent = credits.toLocaleString();
  }

  function addLine() {
    var copy = lineRows()[0].cloneNode(true);
    Array.prototype.forEach.call(copy.querySelectorAll("input, select"), function (field) {
      field.value = "";
    });
    lines.appendChild(copy);
  }

  function showError(text) {
    errorBanner.textContent = text;
    errorBanner.hidden = false;
  }

  function entryBody() {
    var branch = form.getAttribute("data-branch");
    return {
      date: form.elements.date.value,
      description: form.elements.description.value,
      branch_id: branch ? parseInt(branch, 10) : null,
      lines: lineRows().map(function (row) {
        var description = row.querySelector('[name="line_description"]').value;
        return {
          account_id: parseInt(row.querySelector('[name="account_id"]').value, 10),
          debit: whole(row.querySelector('[name="debit"]')),
          credit: whole(row.querySelector('[name="credit"]')),
          description: description || null
        };
      })
    };
  }

  form.addEventListener("input", updateTotals);
  document.getElementById("add-line").addEventListener("click", addLine);
  form.addEventListener("submit", function (event) {
    event.preventDefault();
    window.Tavrio.fetch(form.action, {
      method: "POST",
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: JSON.stringify(entryBody())
    }).then(function (response) {
      return response.json().then(function (body) {
        if (response.ok && body.redirectUrl) {
          window.location.assign(body.redirectUrl);
          return;
        }
        showError(body.detail || body.message || "The entry was not posted.");
      });
    }).catch(function () {
      showError("The entry was not posted. Check the connection and try again.");
    });
  });
})();
