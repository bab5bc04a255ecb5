-- The sales records: invoices with their snapshotted lines, the money received at the till or later and its
-- spreading over invoices, carts parked at a till, returns, the daily and all-time sales roll-ups, the EFRIS work
-- list with its attempt history, and the margin policies the sale and quotations are judged against.
--
-- Conventions are those of 0001_core_tables.sql and 0009_inventory_stock_ledger.sql (fixed-point values as TEXT in
-- their canonical form with exactly the column's fraction digits), plus:
--   * Documents are never deleted: an invoice is voided by marking it, or answered by a return. The one row that
--     is deleted is a held cart, when it is resumed.
--   * Quantities have three decimals ("1.500"); the roll-ups sum them exactly, never as REAL.
--   * Instants the application writes carry six fraction digits.
--
-- Also the tables of other subsystems an invoice points at, with only the columns known so far: quotations,
-- delivery notes and projects. Their own scripts extend them later.

-- A customer's quotation, as far as an invoice billing it needs it.
CREATE TABLE quotations (
    id               INTEGER PRIMARY KEY,
    business_id      INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    quotation_number TEXT NOT NULL,
    customer_id      INTEGER REFERENCES customers (id),
    status           TEXT NOT NULL DEFAULT 'draft',
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_quotations_business_id ON quotations (business_id);
CREATE INDEX ix_quotations_quotation_number ON quotations (quotation_number);

-- A numbered delivery note made from an accepted quotation; stock_moved_at is set once its goods left the shelf.
CREATE TABLE delivery_notes (
    id              INTEGER PRIMARY KEY,
    business_id     INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    customer_id     INTEGER REFERENCES customers (id),
    quotation_id    INTEGER REFERENCES quotations (id),
    delivery_number TEXT,
    stock_moved_at  TEXT,
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_delivery_notes_business_id ON delivery_notes (business_id);
CREATE INDEX ix_delivery_notes_quotation_id ON delivery_notes (quotation_id);

-- A project whose milestones are invoiced.
CREATE TABLE projects (
    id          INTEGER PRIMARY KEY,
    business_id INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE
);
CREATE INDEX ix_projects_business_id ON projects (business_id);

-- One sales invoice. Written once by the sale; afterwards only its payment, fiscal and void columns change.
CREATE TABLE sales_invoices (
    id                     INTEGER PRIMARY KEY,
    business_id            INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id              INTEGER REFERENCES branches (id),
    -- From the "sales_invoice" counter, so unique per business; not declared unique.
    invoice_number         TEXT,
    invoice_type           TEXT NOT NULL DEFAULT 'cash_sale',
    customer_id            INTEGER REFERENCES customers (id),
    customer_name_override TEXT,
    -- Net of VAT, before line discounts.
    subtotal               INTEGER NOT NULL DEFAULT 0,
    discount_amount        INTEGER NOT NULL DEFAULT 0,
    vat_amount             INTEGER NOT NULL DEFAULT 0,
    -- subtotal - discount + VAT, the sum of the line totals.
    total                  INTEGER NOT NULL DEFAULT 0,
    amount_paid            INTEGER NOT NULL DEFAULT 0,
    balance_due            INTEGER NOT NULL DEFAULT 0,
    payment_status         TEXT NOT NULL DEFAULT 'unpaid',
    -- The business date of the sale.
    sale_date              TEXT NOT NULL,
    due_date               TEXT,
    fiscal_status          TEXT NOT NULL DEFAULT 'not_required',
    fiscal_number          TEXT,
    fiscal_submitted_at    TEXT,
    fiscal_error           TEXT,
    -- The seller.
    user_id                INTEGER REFERENCES users (id),
    quotation_id           INTEGER REFERENCES quotations (id),
    job_id                 INTEGER REFERENCES jobs (id),
    -- The delivery note that already took the goods out of stock.
    delivery_note_id       INTEGER REFERENCES delivery_notes (id),
    project_id             INTEGER REFERENCES projects (id),
    retention_amount       INTEGER NOT NULL DEFAULT 0,
    notes                  TEXT,
    created_by             INTEGER REFERENCES users (id),
    updated_by             INTEGER REFERENCES users (id),
    created_at             TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at             TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    voided_at              TEXT,
    void_reason            TEXT,
    voided_by              INTEGER REFERENCES users (id),
    currency               TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate          TEXT NOT NULL DEFAULT '1.000000',
    base_amount            INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_sales_invoices_business_id ON sales_invoices (business_id);
CREATE INDEX ix_sales_invoices_branch_id ON sales_invoices (branch_id);
CREATE INDEX ix_sales_invoices_invoice_number ON sales_invoices (invoice_number);
CREATE INDEX ix_sales_invoices_customer_id ON sales_invoices (customer_id);
CREATE INDEX ix_sales_invoices_sale_date ON sales_invoices (sale_date);
-- The balance and overdue readers: a customer's open invoices.
CREATE INDEX ix_sales_invoices_customer_open ON sales_invoices (customer_id, payment_status, voided_at);

-- One line of an invoice, with what the product was on the day of sale; never re-read from the product.
CREATE TABLE sales_invoice_items (
    id                    INTEGER PRIMARY KEY,
    invoice_id            INTEGER NOT NULL REFERENCES sales_invoices (id) ON DELETE CASCADE,
    -- Empty for a line that is no catalogue product (a project milestone).
    product_id            INTEGER REFERENCES products (id),
    product_name_snapshot TEXT NOT NULL,
    -- Fourteen digits, three after the point.
    quantity              TEXT NOT NULL DEFAULT '1.000' CHECK (quantity GLOB '*[0-9].[0-9][0-9][0-9]'),
    unit_of_measure       TEXT,
    unit_price            INTEGER NOT NULL DEFAULT 0,
    -- The product's selling price on the day, before any override.
    original_price        INTEGER NOT NULL DEFAULT 0,
    discount_amount       INTEGER NOT NULL DEFAULT 0,
    -- Five digits, two after the point; 0 on a line without VAT.
    vat_rate              TEXT CHECK (vat_rate IS NULL OR vat_rate GLOB '[0-9].[0-9][0-9]'
                                      OR vat_rate GLOB '[0-9][0-9].[0-9][0-9]'
                                      OR vat_rate GLOB '[0-9][0-9][0-9].[0-9][0-9]'),
    vat_amount            INTEGER NOT NULL DEFAULT 0,
    -- VAT included, discount deducted.
    line_total            INTEGER NOT NULL DEFAULT 0,
    unit_cost_snapshot    INTEGER NOT NULL DEFAULT 0,
    override_by           INTEGER REFERENCES users (id),
    override_reason       TEXT,
    currency              TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate         TEXT NOT NULL DEFAULT '1.000000',
    base_amount           INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_sales_invoice_items_invoice_id ON sales_invoice_items (invoice_id);

-- Money received: a tender at the till (with its invoice) or a later customer payment (numbered, spread over
-- invoices by payment_allocations).
CREATE TABLE payments (
    id              INTEGER PRIMARY KEY,
    business_id     INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id       INTEGER REFERENCES branches (id),
    payment_number  TEXT,
    invoice_id      INTEGER REFERENCES sales_invoices (id),
    customer_id     INTEGER REFERENCES customers (id),
    payment_method  TEXT NOT NULL,
    -- Change already taken off.
    amount          INTEGER NOT NULL DEFAULT 0,
    reference       TEXT,
    transaction_fee INTEGER NOT NULL DEFAULT 0,
    received_at     TEXT,
    user_id         INTEGER REFERENCES users (id),
    notes           TEXT,
    voided_at       TEXT,
    created_by      INTEGER REFERENCES users (id),
    updated_by      INTEGER REFERENCES users (id),
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency        TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate   TEXT NOT NULL DEFAULT '1.000000',
    base_amount     INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_payments_business_id ON payments (business_id);
CREATE INDEX ix_payments_branch_id ON payments (branch_id);
CREATE INDEX ix_payments_invoice_id ON payments (invoice_id);
CREATE INDEX ix_payments_customer_id ON payments (customer_id);
CREATE INDEX ix_payments_received_at ON payments (received_at);
CREATE INDEX ix_payments_business_received_at ON payments (business_id, received_at);

-- The part of one payment that settles one invoice.
CREATE TABLE payment_allocations (
    id               INTEGER PRIMARY KEY,
    payment_id       INTEGER NOT NULL REFERENCES payments (id) ON DELETE CASCADE,
    invoice_id       INTEGER NOT NULL REFERENCES sales_invoices (id),
    amount_allocated INTEGER NOT NULL DEFAULT 0,
    currency         TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate    TEXT NOT NULL DEFAULT '1.000000',
    base_amount      INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_payment_allocations_payment_id ON payment_allocations (payment_id);
CREATE INDEX ix_payment_allocations_invoice_id ON payment_allocations (invoice_id);

-- A cart parked at a till; deleted when it is resumed. It has a branch and no business column.
CREATE TABLE held_sales (
    id        INTEGER PRIMARY KEY,
    branch_id INTEGER REFERENCES branches (id) ON DELETE CASCADE,
    user_id   INTEGER REFERENCES users (id),
    -- The cart lines in order: product_id, quantity as a string ("1.5"), unit_price (or null), discount_amount.
    cart_json TEXT,
    held_at   TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    label     TEXT
);
CREATE INDEX ix_held_sales_branch_id ON held_sales (branch_id);

-- Goods brought back against an invoice.
CREATE TABLE sales_returns (
    id                  INTEGER PRIMARY KEY,
    business_id         INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id           INTEGER REFERENCES branches (id),
    return_number       TEXT,
    original_invoice_id INTEGER NOT NULL REFERENCES sales_invoices (id),
    customer_id         INTEGER REFERENCES customers (id),
    reason              TEXT,
    -- "cash", "credit_note" or "reduce_balance"; any other text counts as "credit_note".
    refund_method       TEXT,
    -- VAT included.
    total_amount        INTEGER NOT NULL DEFAULT 0,
    restocked           INTEGER NOT NULL DEFAULT 0 CHECK (restocked IN (0, 1)),
    user_id             INTEGER REFERENCES users (id),
    created_by          INTEGER REFERENCES users (id),
    updated_by          INTEGER REFERENCES users (id),
    created_at          TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at          TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency            TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate       TEXT NOT NULL DEFAULT '1.000000',
    base_amount         INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_sales_returns_business_id ON sales_returns (business_id);
CREATE INDEX ix_sales_returns_branch_id ON sales_returns (branch_id);
CREATE INDEX ix_sales_returns_original_invoice_id ON sales_returns (original_invoice_id);

CREATE TABLE sales_return_items (
    id              INTEGER PRIMARY KEY,
    return_id       INTEGER NOT NULL REFERENCES sales_returns (id) ON DELETE CASCADE,
    invoice_item_id INTEGER REFERENCES sales_invoice_items (id),
    product_id      INTEGER REFERENCES products (id),
    quantity        TEXT NOT NULL DEFAULT '1.000' CHECK (quantity GLOB '*[0-9].[0-9][0-9][0-9]'),
    unit_price      INTEGER NOT NULL DEFAULT 0,
    restock         INTEGER NOT NULL DEFAULT 1 CHECK (restock IN (0, 1)),
    condition       TEXT,
    currency        TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate   TEXT NOT NULL DEFAULT '1.000000',
    base_amount     INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_sales_return_items_return_id ON sales_return_items (return_id);

-- The sums of the non-voided invoice lines per business, branch (0 without one), sale day, product (key 0 without
-- one) and product name. Kept in the transaction of every invoice written or voided; rows whose sums fall back to
-- zero stay.
CREATE TABLE sales_daily_totals (
    id                    INTEGER PRIMARY KEY,
    business_id           INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id             INTEGER NOT NULL DEFAULT 0,
    day                   TEXT NOT NULL,
    product_key           INTEGER NOT NULL DEFAULT 0,
    product_id            INTEGER REFERENCES products (id),
    product_name_snapshot TEXT NOT NULL,
    -- Eighteen digits, three after the point.
    quantity              TEXT NOT NULL DEFAULT '0.000' CHECK (quantity GLOB '*[0-9].[0-9][0-9][0-9]'),
    -- The lines' line_total: VAT included, whatever the name says.
    net_amount            INTEGER NOT NULL DEFAULT 0,
    -- Each line's quantity x unit cost snapshot rounded half up on its own.
    cost_amount           INTEGER NOT NULL DEFAULT 0,
    line_count            INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT uq_sales_daily_totals_key UNIQUE (business_id, branch_id, day, product_key, product_name_snapshot)
);
CREATE INDEX ix_sales_daily_totals_business_day ON sales_daily_totals (business_id, day);
CREATE INDEX ix_sales_daily_totals_ranking ON sales_daily_totals (business_id, branch_id, day, product_id, line_count);

-- The same over all days.
CREATE TABLE sales_product_totals (
    id                    INTEGER PRIMARY KEY,
    business_id           INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id             INTEGER NOT NULL DEFAULT 0,
    product_key           INTEGER NOT NULL DEFAULT 0,
    product_id            INTEGER REFERENCES products (id),
    product_name_snapshot TEXT NOT NULL,
    quantity              TEXT NOT NULL DEFAULT '0.000' CHECK (quantity GLOB '*[0-9].[0-9][0-9][0-9]'),
    net_amount            INTEGER NOT NULL DEFAULT 0,
    cost_amount           INTEGER NOT NULL DEFAULT 0,
    line_count            INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT uq_sales_product_totals_key UNIQUE (business_id, branch_id, product_key, product_name_snapshot)
);
CREATE INDEX ix_sales_product_totals_business ON sales_product_totals (business_id);

-- The fiscal documents waiting for EFRIS, one per document. No business column: an entry belongs to the
-- business of its invoice.
CREATE TABLE efris_queue (
    id                   INTEGER PRIMARY KEY,
    invoice_id           INTEGER NOT NULL REFERENCES sales_invoices (id),
    kind                 TEXT NOT NULL DEFAULT 'invoice' CHECK (kind IN ('invoice', 'credit_note', 'cancellation')),
    return_id            INTEGER REFERENCES sales_returns (id),
    -- "invoice:{id}", "credit_note:{return id}", "cancellation:{id}": the last guard against a second entry.
    idempotency_key      TEXT UNIQUE,
    attempt_count        INTEGER NOT NULL DEFAULT 0,
    last_attempt_at      TEXT,
    next_attempt_at      TEXT,
    status               TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'submitted', 'failed')),
    error_class          TEXT,
    error_message        TEXT,
    payload_json         TEXT,
    environment          TEXT,
    fiscal_number        TEXT,
    verification_code    TEXT,
    acknowledged_at      TEXT,
    acknowledgement_json TEXT
);
CREATE INDEX ix_efris_queue_invoice_id ON efris_queue (invoice_id);
CREATE INDEX ix_efris_queue_status_last_attempt ON efris_queue (status, last_attempt_at, id);

-- Every call to EFRIS, refusal to call and re-queue; rows are only ever added.
CREATE TABLE efris_submission_attempts (
    id               INTEGER PRIMARY KEY,
    queue_entry_id   INTEGER NOT NULL REFERENCES efris_queue (id),
    attempted_at     TEXT NOT NULL,
    environment      TEXT NOT NULL,
    interface_code   TEXT NOT NULL,
    request_digest   TEXT NOT NULL,
    outcome          TEXT NOT NULL,
    response_code    TEXT,
    response_summary TEXT,
    duration_ms      INTEGER,
    detail           TEXT
);
CREATE INDEX ix_efris_submission_attempts_queue_entry_id ON efris_submission_attempts (queue_entry_id);

-- The lowest margin a business accepts for one category, or for everything (category empty). No uniqueness: the
-- newest row of a rank counts.
CREATE TABLE margin_policies (
    id                      INTEGER PRIMARY KEY,
    business_id             INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    category_id             INTEGER REFERENCES categories (id),
    -- Seven digits, two after the point ("15.00").
    minimum_margin_percent  TEXT NOT NULL CHECK (minimum_margin_percent GLOB '*[0-9].[0-9][0-9]'),
    requires_approval_below TEXT NOT NULL CHECK (requires_approval_below GLOB '*[0-9].[0-9][0-9]'),
    created_by              INTEGER REFERENCES users (id),
    updated_by              INTEGER REFERENCES users (id),
    created_at              TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at              TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_margin_policies_business_category ON margin_policies (business_id, category_id, id);
