-- Purchasing: purchase orders with their lines, goods received notes with their lines, and the landed-cost
-- charges (estimates entered at receipt, actual bills recorded later) with the split of each estimate over the
-- receipt's lines.
--
-- Conventions are those of 0001_core_tables.sql and 0009_inventory_stock_ledger.sql. Nothing here is ever deleted.
-- Quantities are exact decimals kept as text with three places ("2.500"); money is whole shillings; instants are
-- UTC text; dates are "YYYY-MM-DD".

-- A purchase order. "pending_approval" when raised, then "approved", "partial", "received" or "cancelled"; the
-- column default "draft" is never written.
CREATE TABLE purchase_orders (
    id                    INTEGER PRIMARY KEY,
    business_id           INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id             INTEGER REFERENCES branches (id),
    -- "PO-HQ-2026-0001"; not unique, as numbering may be corrected by the owner.
    po_number             TEXT,
    supplier_id           INTEGER NOT NULL REFERENCES suppliers (id),
    order_date            TEXT,
    expected_date         TEXT,
    subtotal              INTEGER NOT NULL DEFAULT 0,
    vat_amount            INTEGER NOT NULL DEFAULT 0,
    total                 INTEGER NOT NULL DEFAULT 0,
    status                TEXT NOT NULL DEFAULT 'draft',
    approved_by           INTEGER REFERENCES users (id),
    approved_at           TEXT,
    notes                 TEXT,
    requisition_id        INTEGER REFERENCES requisitions (id),
    supplier_selection_id INTEGER REFERENCES supplier_selections (id),
    currency              TEXT NOT NULL DEFAULT 'UGX',
    created_by            INTEGER REFERENCES users (id),
    updated_by            INTEGER REFERENCES users (id),
    created_at            TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at            TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_purchase_orders_business_id ON purchase_orders (business_id);
CREATE INDEX ix_purchase_orders_branch_id ON purchase_orders (branch_id);
CREATE INDEX ix_purchase_orders_supplier_id ON purchase_orders (supplier_id);
-- The approval badge: orders of a business (and branch) in a status.
CREATE INDEX ix_purchase_orders_nav_approval ON purchase_orders (business_id, status, branch_id);
-- One order per supplier award.
CREATE UNIQUE INDEX ux_purchase_orders_supplier_selection ON purchase_orders (supplier_selection_id)
    WHERE supplier_selection_id IS NOT NULL;

CREATE TABLE purchase_order_items (
    id                INTEGER PRIMARY KEY,
    po_id             INTEGER NOT NULL REFERENCES purchase_orders (id) ON DELETE CASCADE,
    product_id        INTEGER NOT NULL REFERENCES products (id),
    quantity_ordered  TEXT NOT NULL DEFAULT '0.000',
    -- Accepted quantity received so far; may exceed the ordered quantity.
    quantity_received TEXT NOT NULL DEFAULT '0.000',
    unit_cost         INTEGER NOT NULL DEFAULT 0,
    -- Percent with two places ("18.00"); NULL or zero means no VAT.
    vat_rate          TEXT,
    line_total        INTEGER NOT NULL DEFAULT 0,
    currency          TEXT NOT NULL DEFAULT 'UGX'
);
CREATE INDEX ix_purchase_order_items_po_id ON purchase_order_items (po_id);
CREATE INDEX ix_purchase_order_items_product_id ON purchase_order_items (product_id);

-- What physically arrived from a supplier, against an order or (po_id NULL) without one.
CREATE TABLE goods_received_notes (
    id                INTEGER PRIMARY KEY,
    business_id       INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id         INTEGER REFERENCES branches (id),
    grn_number        TEXT,
    po_id             INTEGER REFERENCES purchase_orders (id),
    supplier_id       INTEGER NOT NULL REFERENCES suppliers (id),
    delivery_note_ref TEXT,
    received_by       INTEGER REFERENCES users (id),
    received_at       TEXT,
    -- Over-receipt warnings, joined by "; ".
    notes             TEXT,
    created_by        INTEGER REFERENCES users (id),
    updated_by        INTEGER REFERENCES users (id),
    created_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_goods_received_notes_business_id ON goods_received_notes (business_id);
CREATE INDEX ix_goods_received_notes_branch_id ON goods_received_notes (branch_id);
-- Receipts joined to their orders (the supplier-bill badge and the match).
CREATE INDEX ix_goods_received_notes_nav_match ON goods_received_notes (po_id, business_id);

CREATE TABLE goods_received_items (
    id                INTEGER PRIMARY KEY,
    grn_id            INTEGER NOT NULL REFERENCES goods_received_notes (id) ON DELETE CASCADE,
    po_item_id        INTEGER REFERENCES purchase_order_items (id),
    product_id        INTEGER NOT NULL REFERENCES products (id),
    -- Accepted: what entered stock.
    quantity_received TEXT NOT NULL DEFAULT '0.000',
    quantity_rejected TEXT NOT NULL DEFAULT '0.000',
    unit_cost         INTEGER NOT NULL DEFAULT 0,
    rejection_reason  TEXT,
    expiry_date       TEXT,
    batch_number      TEXT,
    landed_cost_total INTEGER NOT NULL DEFAULT 0,
    -- The unit cost at which the line entered stock.
    landed_unit_cost  INTEGER NOT NULL DEFAULT 0,
    currency          TEXT NOT NULL DEFAULT 'UGX'
);
CREATE INDEX ix_goods_received_items_grn_id ON goods_received_items (grn_id);
CREATE INDEX ix_goods_received_items_product_id ON goods_received_items (product_id);
-- Receipt lines joined to their order lines.
CREATE INDEX ix_goods_received_items_nav_match ON goods_received_items (po_item_id, grn_id);

-- A landed-cost charge on a receipt: an "estimated" one entered (and capitalised) at receipt, or an "actual" bill
-- that names at most one estimate.
CREATE TABLE landed_cost_charges (
    id                INTEGER PRIMARY KEY,
    business_id       INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    grn_id            INTEGER NOT NULL REFERENCES goods_received_notes (id) ON DELETE CASCADE,
    kind              TEXT NOT NULL,
    description       TEXT,
    amount            INTEGER NOT NULL DEFAULT 0 CHECK (amount >= 0),
    allocation_method TEXT NOT NULL,
    status            TEXT NOT NULL DEFAULT 'estimated',
    estimate_id       INTEGER REFERENCES landed_cost_charges (id),
    supplier_id       INTEGER REFERENCES suppliers (id),
    reference         TEXT,
    journal_entry_id  INTEGER REFERENCES journal_entries (id),
    created_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    created_by        INTEGER REFERENCES users (id)
);
CREATE INDEX ix_landed_cost_charges_grn_id ON landed_cost_charges (grn_id);
-- An estimate is reconciled by at most one actual.
CREATE UNIQUE INDEX ux_landed_cost_charges_estimate_id ON landed_cost_charges (estimate_id)
    WHERE estimate_id IS NOT NULL;

-- One row per estimate and receipt line with an accepted quantity: the line's basis and its share.
CREATE TABLE landed_cost_allocations (
    id          INTEGER PRIMARY KEY,
    charge_id   INTEGER NOT NULL REFERENCES landed_cost_charges (id) ON DELETE CASCADE,
    grn_item_id INTEGER NOT NULL REFERENCES goods_received_items (id) ON DELETE CASCADE,
    -- Four places ("12.5000").
    basis       TEXT NOT NULL,
    amount      INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_landed_cost_allocations_charge_id ON landed_cost_allocations (charge_id);
CREATE INDEX ix_landed_cost_allocations_grn_item_id ON landed_cost_allocations (grn_item_id);
