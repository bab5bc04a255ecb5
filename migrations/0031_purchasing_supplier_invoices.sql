-- Purchasing: supplier invoices entered line by line against a receipt, supplier payments spread over invoices,
-- and purchase returns sending received goods back.
--
-- Conventions are those of 0026_purchasing_orders_receipts.sql: quantities are exact decimals kept as text with
-- three places ("2.500"), money is whole shillings, instants are UTC text and dates "YYYY-MM-DD". Nothing here is
-- ever deleted; an invoice changes only by payments and the settling of its dispute.

-- "unpaid", "partial", "paid" or "disputed".
CREATE TABLE supplier_invoices (
    id                   INTEGER PRIMARY KEY,
    business_id          INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    invoice_number       TEXT,
    -- The supplier's own reference, trimmed; a supplier bills one reference once.
    supplier_invoice_ref TEXT,
    supplier_id          INTEGER NOT NULL REFERENCES suppliers (id),
    grn_id               INTEGER REFERENCES goods_received_notes (id),
    subtotal             INTEGER NOT NULL DEFAULT 0,
    vat_amount           INTEGER NOT NULL DEFAULT 0,
    withholding_tax      INTEGER NOT NULL DEFAULT 0,
    total                INTEGER NOT NULL DEFAULT 0,
    amount_paid          INTEGER NOT NULL DEFAULT 0,
    balance_due          INTEGER NOT NULL DEFAULT 0,
    invoice_date         TEXT,
    due_date             TEXT,
    status               TEXT NOT NULL DEFAULT 'unpaid',
    price_variance       INTEGER NOT NULL DEFAULT 0,
    quantity_variance    INTEGER NOT NULL DEFAULT 0,
    tax_variance         INTEGER NOT NULL DEFAULT 0,
    -- The reasons joined by "; ", then " | resolved: " and how it was settled.
    dispute_reason       TEXT,
    disputed_at          TEXT,
    resolved_at          TEXT,
    currency             TEXT NOT NULL DEFAULT 'UGX',
    created_by           INTEGER REFERENCES users (id),
    updated_by           INTEGER REFERENCES users (id),
    created_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
-- The open invoices of a business (the creditors ageing) and of one supplier (the payments screen).
CREATE INDEX ix_supplier_invoices_open ON supplier_invoices (business_id, supplier_id, balance_due);
CREATE UNIQUE INDEX ux_supplier_invoices_supplier_ref ON supplier_invoices (supplier_id, supplier_invoice_ref)
    WHERE supplier_invoice_ref IS NOT NULL;
-- Invoices joined to their receipts (the supplier-bill badge and the match).
CREATE INDEX ix_supplier_invoices_nav_match ON supplier_invoices (grn_id, id);

CREATE TABLE supplier_invoice_items (
    id         INTEGER PRIMARY KEY,
    invoice_id INTEGER NOT NULL REFERENCES supplier_invoices (id) ON DELETE CASCADE,
    product_id INTEGER NOT NULL REFERENCES products (id),
    quantity   TEXT NOT NULL DEFAULT '0.000',
    unit_cost  INTEGER NOT NULL DEFAULT 0,
    -- quantity × unit cost rounded half up, before VAT.
    line_total INTEGER NOT NULL DEFAULT 0,
    currency   TEXT NOT NULL DEFAULT 'UGX'
);
-- Invoice lines joined to their invoices, by product, with what the match sums.
CREATE INDEX ix_supplier_invoice_items_nav_match
    ON supplier_invoice_items (invoice_id, product_id, quantity, line_total);

-- The whole amount handed over; what it settled is in its allocations.
CREATE TABLE supplier_payments (
    id             INTEGER PRIMARY KEY,
    business_id    INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    payment_number TEXT,
    supplier_id    INTEGER NOT NULL REFERENCES suppliers (id),
    amount         INTEGER NOT NULL DEFAULT 0,
    payment_method TEXT,
    reference      TEXT,
    paid_at        TEXT,
    user_id        INTEGER REFERENCES users (id),
    currency       TEXT NOT NULL DEFAULT 'UGX',
    created_by     INTEGER REFERENCES users (id),
    updated_by     INTEGER REFERENCES users (id),
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_supplier_payments_business_id ON supplier_payments (business_id);

CREATE TABLE supplier_payment_allocations (
    id                  INTEGER PRIMARY KEY,
    payment_id          INTEGER NOT NULL REFERENCES supplier_payments (id) ON DELETE CASCADE,
    supplier_invoice_id INTEGER NOT NULL REFERENCES supplier_invoices (id),
    amount_allocated    INTEGER NOT NULL DEFAULT 0,
    currency            TEXT NOT NULL DEFAULT 'UGX'
);
CREATE INDEX ix_supplier_payment_allocations_payment_id ON supplier_payment_allocations (payment_id);
CREATE INDEX ix_supplier_payment_allocations_invoice_id ON supplier_payment_allocations (supplier_invoice_id);

CREATE TABLE purchase_returns (
    id            INTEGER PRIMARY KEY,
    business_id   INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id     INTEGER REFERENCES branches (id),
    return_number TEXT,
    supplier_id   INTEGER NOT NULL REFERENCES suppliers (id),
    grn_id        INTEGER REFERENCES goods_received_notes (id),
    reason        TEXT,
    total         INTEGER NOT NULL DEFAULT 0,
    currency      TEXT NOT NULL DEFAULT 'UGX',
    created_by    INTEGER REFERENCES users (id),
    updated_by    INTEGER REFERENCES users (id),
    created_at    TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at    TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_purchase_returns_grn_id ON purchase_returns (grn_id);

CREATE TABLE purchase_return_items (
    id         INTEGER PRIMARY KEY,
    return_id  INTEGER NOT NULL REFERENCES purchase_returns (id) ON DELETE CASCADE,
    product_id INTEGER NOT NULL REFERENCES products (id),
    quantity   TEXT NOT NULL DEFAULT '0.000',
    unit_cost  INTEGER NOT NULL DEFAULT 0,
    line_total INTEGER NOT NULL DEFAULT 0,
    currency   TEXT NOT NULL DEFAULT 'UGX'
);
CREATE INDEX ix_purchase_return_items_return_id ON purchase_return_items (return_id);

-- The purchasing reports window receipts by their received instant.
CREATE INDEX ix_goods_received_notes_received_at ON goods_received_notes (business_id, received_at);
