/*
 * The sale screen's arithmetic, the same as the sale's own on the server, so that the till shows the figures the
 * invoice, the receipt and the books will carry. Exact integers only: quantities and the VAT rate are held in
 * millionths (BigInt), money in whole shillings; every product of a quantity and a price, and every VAT figure, is
 * rounded once, halves away from zero.
 *
 * One line (quantity q, unit price p, line discount d, VAT rate r %):
 *   prices include VAT, the product carries VAT and r is not 0:
 *     gross = round(q × p) − d;  VAT = round(gross × r ÷ (100 + r));  subtotal = gross − VAT + d;  total = gross
 *   otherwise:
 *     subtotal = round(q × p);  VAT = round((subtotal − d) × r ÷ 100) when the product carries VAT, else 0;
 *     total = subtotal − d + VAT
 * A cart: the sums of the lines' subtotals, VAT and discounts; total = subtotal − discount + VAT.
 * The most a till could be handed for a sale: 100 times its total, and never less than 10,000,000,000.
 */
(function (root) {
  "use strict";

  var SCALE = 1000000n;
  var HUNDRED = 100n * SCALE;

  /* n ÷ d rounded to a whole number, halves away from zero; d above 0. */
  function divideRounded(n, d) {
    if (n < 0n) return -divideRounded(-n, d);
    return (2n * n + d) / (2n * d);
  }

  /* "1.5" → 1500000n; nothing for text that is not a plain decimal of at most six places. */
  function parseMillionths(text) {
    var match = /^(\d+)(?:\.(\d{1,6}))?$/.exec(String(text).trim());
    if (!match) return null;
    return BigInt(match[1]) * SCALE + BigInt((match[2] || "").padEnd(6, "0"));
  }

  /* 1500000n → "1.5". */
  function formatMillionths(value) {
    var sign = value < 0n ? "-" : "";
    var magnitude = value < 0n ? -value : value;
    var fraction = (magnitude % SCALE).toString().padStart(6, "0").replace(/0+$/, "");
    return sign + (magnitude / SCALE).toString() + (fraction ? "." + fraction : "");
  }

  /* A percentage as the page carries it (18, 12.5) in millionths; the stored rates have at most two decimals. */
  function rateMillionths(percent) {
    return BigInt(Math.round(Number(percent || 0) * 1000000));
  }

  /* The whole units a quantity moves out of stock: rounded half up. */
  function wholeUnits(quantityMillionths) {
    return divideRounded(quantityMillionths, SCALE);
  }

  /* line: { quantity (millionths), unitPrice, discount (whole shillings), vatApplicable };
     terms: { rate (millionths), pricesIncludeVat }. Answers BigInt subtotal, vat and total. */
  function lineAmounts(line, terms) {
    var discount = BigInt(line.discount || 0);
    var extended = divideRounded(BigInt(line.unitPrice) * line.quantity, SCALE);
    if (terms.pricesIncludeVat && line.vatApplicable && terms.rate !== 0n) {
      var gross = extended - discount;
      var inside = divideRounded(gross * terms.rate, HUNDRED + terms.rate);
      return { subtotal: gross - inside + discount, vat: inside, total: gross };
    }
    var net = extended - discount;
    var vat = line.vatApplicable ? divideRounded(net * terms.rate, HUNDRED) : 0n;
    return { subtotal: extended, vat: vat, total: net + vat };
  }

  /* Sums of the lines' amounts, as Numbers of whole shillings, with each line's own amounts. */
  function cartTotals(lines, terms) {
    var subtotal = 0n;
    var vat = 0n;
    var discount = 0n;
    var each = lines.map(function (line) {
      var amounts = lineAmounts(line, terms);
      subtotal += amounts.subtotal;
      vat += amounts.vat;
      discount += BigInt(line.discount || 0);
      return { subtotal: Number(amounts.subtotal), vat: Number(amounts.vat), total: Number(amounts.total) };
    });
    return { lines: each, subtotal: Number(subtotal), discount: Number(discount), vat: Number(vat),
             total: Number(subtotal - discount + vat) };
  }

  var TENDER_CEILING_FLOOR = 10000000000;
  var TENDER_CEILING_TIMES_TOTAL = 100;

  /* The largest amount received the sale takes for a total (whole shillings, a Number). */
  function largestTender(total) {
    return Math.max(TENDER_CEILING_TIMES_TOTAL * total, TENDER_CEILING_FLOOR);
  }

  root.TavrioSaleAmounts = Object.freeze({
    parseMillionths: parseMillionths,
    formatMillionths: formatMillionths,
    rateMillionths: rateMillionths,
    wholeUnits: wholeUnits,
    lineAmounts: lineAmounts,
    cartTotals: cartTotals,
    largestTender: largestTender
  });
})(window);
