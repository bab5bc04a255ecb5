-- Procurement: requisitions with the stock each line found at its branch, requests for quotation (RFQs) and the
-- suppliers invited to them, the append-only history of supplier rates, supplier awards and supplier scorecards.
--
-- Conventions are those of 0001_core_tables.sql and 0009_inventory_stock_ledger.sql. Nothing here is ever deleted.
-- Procurement quantities are exact decimals kept as text ("3.5", at most four places); money is whole shillings.
--
-- Also the departments a requisition may name, with the columns known so far; the HR script extends the table.

-- The business's departments, a tree.
CREATE TABLE departments (
    id                   INTEGER PRIMARY KEY,
    business_id          INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    name                 TEXT NOT NULL,
    parent_department_id INTEGER REFERENCES departments (id),
    -- The managing employee; no REFERENCES, since employees will point at departments in turn.
    manager_id           INTEGER,
    cost_centre          TEXT,
    created_by           INTEGER REFERENCES users (id),
    updated_by           INTEGER REFERENCES users (id),
    created_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_departments_business_id ON departments (business_id);

-- A person's request for goods. "pending_stock_check" at creation, "awaiting_approval" while an approval request
-- is open; then "approved" or "rejected", or the stock check's "awaiting_stock_issue", "partial_stock_issue" or
-- "awaiting_rfq"; "rfq_sent" once an RFQ went out, "ordered" once an award became a purchase order.
CREATE TABLE requisitions (
    id                 INTEGER PRIMARY KEY,
    business_id        INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    -- "REQ-HQ-2026-0001", numbered at the requesting user's branch.
    requisition_number TEXT NOT NULL,
    employee_id        INTEGER REFERENCES employees (id),
    department_id      INTEGER REFERENCES departments (id),
    job_id             INTEGER REFERENCES jobs (id),
    customer_id        INTEGER REFERENCES customers (id),
    -- The business-local day of the request.
    date               TEXT NOT NULL,
    required_date      TEXT,
    priority           TEXT NOT NULL DEFAULT 'normal',
    reason             TEXT NOT NULL DEFAULT '',
    status             TEXT NOT NULL DEFAULT 'draft',
    created_by         INTEGER REFERENCES users (id),
    updated_by         INTEGER REFERENCES users (id),
    created_at         TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at         TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_requisitions_business_id ON requisitions (business_id);
CREATE INDEX ix_requisitions_requisition_number ON requisitions (requisition_number);
CREATE INDEX ix_requisitions_employee_id ON requisitions (employee_id);

-- One line of a requisition: a catalogue product, or a free-text item without one.
CREATE TABLE requisition_items (
    id                         INTEGER PRIMARY KEY,
    requisition_id             INTEGER NOT NULL REFERENCES requisitions (id),
    product_id                 INTEGER REFERENCES products (id),
    description                TEXT NOT NULL DEFAULT '',
    specification              TEXT,
    quantity                   TEXT NOT NULL,
    unit                       TEXT,
    -- The estimated unit cost.
    estimated_cost             INTEGER NOT NULL DEFAULT 0,
    -- The branch's stock of the product when the line was written (0 when either was unknown).
    stock_available_at_request TEXT,
    currency                   TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate              TEXT NOT NULL DEFAULT '1.000000',
    base_amount                INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_requisition_items_requisition_id ON requisition_items (requisition_id);

-- A request for quotation sent for a requisition; "sent" from its creation on.
CREATE TABLE rfqs (
    id             INTEGER PRIMARY KEY,
    business_id    INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    -- "RFQ-HQ-2026-0001", numbered at the sending user's branch.
    rfq_number     TEXT NOT NULL,
    requisition_id INTEGER NOT NULL REFERENCES requisitions (id),
    date_sent      TEXT NOT NULL,
    closing_date   TEXT,
    status         TEXT NOT NULL DEFAULT 'draft',
    created_by     INTEGER REFERENCES users (id),
    updated_by     INTEGER REFERENCES users (id),
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_rfqs_business_id ON rfqs (business_id);
CREATE INDEX ix_rfqs_rfq_number ON rfqs (rfq_number);
CREATE INDEX ix_rfqs_requisition_id ON rfqs (requisition_id);

-- One invited supplier of an RFQ.
CREATE TABLE rfq_suppliers (
    id           INTEGER PRIMARY KEY,
    rfq_id       INTEGER NOT NULL REFERENCES rfqs (id),
    supplier_id  INTEGER NOT NULL REFERENCES suppliers (id),
    sent_at      TEXT,
    responded_at TEXT,
    no_response  INTEGER NOT NULL DEFAULT 0 CHECK (no_response IN (0, 1))
);
CREATE INDEX ix_rfq_suppliers_rfq_id ON rfq_suppliers (rfq_id);

-- A supplier's quoted price. A revised price is a new row; a row is never changed after the transaction that
-- wrote it. evaluated_rate is the comparable total: the writer sets the pre-tax sum (rate x quantity cut down to
-- a whole shilling, plus transport and other charges, minus the discount), and a recorded quotation then carries
-- its VAT on top.
--
-- document_id names a stored copy of the quotation; it has no REFERENCES, since SQLite refuses every insert into a
-- column that references a table that does not exist yet, a NULL among them.
CREATE TABLE supplier_rates (
    id             INTEGER PRIMARY KEY,
    supplier_id    INTEGER NOT NULL REFERENCES suppliers (id),
    product_id     INTEGER REFERENCES products (id),
    specification  TEXT,
    brand          TEXT,
    unit           TEXT,
    quantity       TEXT NOT NULL,
    rate           INTEGER NOT NULL,
    -- Free text read for the VAT: "exclusive", "inclusive", "exempt", "18%", ...
    vat_treatment  TEXT NOT NULL,
    transport      INTEGER NOT NULL DEFAULT 0,
    discount       INTEGER NOT NULL DEFAULT 0,
    other_charges  INTEGER NOT NULL DEFAULT 0,
    evaluated_rate INTEGER NOT NULL,
    quotation_date TEXT NOT NULL,
    valid_until    TEXT,
    delivery_days  INTEGER,
    payment_terms  TEXT,
    quotation_ref  TEXT,
    document_id    INTEGER,
    entered_by     INTEGER REFERENCES users (id),
    rfq_id         INTEGER REFERENCES rfqs (id),
    currency       TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate  TEXT NOT NULL DEFAULT '1.000000',
    base_amount    INTEGER NOT NULL DEFAULT 0,
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_supplier_rates_supplier_id ON supplier_rates (supplier_id);
CREATE INDEX ix_supplier_rates_product_id ON supplier_rates (product_id);
CREATE INDEX ix_supplier_rates_rfq_id ON supplier_rates (rfq_id);

-- A supplier award: one recommended rate for a requisition, approved once approved_at is set.
CREATE TABLE supplier_selections (
    id               INTEGER PRIMARY KEY,
    requisition_id   INTEGER NOT NULL REFERENCES requisitions (id),
    supplier_rate_id INTEGER NOT NULL REFERENCES supplier_rates (id),
    reason           TEXT,
    -- Scores with two decimals, as text ("4.50").
    price_score      TEXT,
    quality_score    TEXT,
    delivery_score   TEXT,
    recommended_by   INTEGER REFERENCES users (id),
    approved_by      INTEGER REFERENCES users (id),
    approved_at      TEXT,
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_supplier_selections_requisition_id ON supplier_selections (requisition_id);

-- A supplier's scorecard for one period ("2026-Q1"); kept by hand or by an import, read by procurement.
CREATE TABLE supplier_performance (
    id                 INTEGER PRIMARY KEY,
    business_id        INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    supplier_id        INTEGER NOT NULL REFERENCES suppliers (id),
    period             TEXT NOT NULL,
    on_time_deliveries INTEGER NOT NULL DEFAULT 0,
    late_deliveries    INTEGER NOT NULL DEFAULT 0,
    rejected_items     INTEGER NOT NULL DEFAULT 0,
    returns            INTEGER NOT NULL DEFAULT 0,
    rating             TEXT,
    notes              TEXT,
    created_at         TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at         TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_supplier_performance_business_id ON supplier_performance (business_id);
CREATE INDEX ix_supplier_performance_supplier_id ON supplier_performance (supplier_id);
