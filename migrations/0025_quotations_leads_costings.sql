-- rebuild
-- Quotations with their snapshotted lines and revisions, sales leads and their logged activities, the delivery
-- note made from an accepted quotation with its items, and the stored calculations of the cost calculator.
--
-- Conventions are those of 0001_core_tables.sql and 0020_sales_records.sql: money in whole shillings, fixed-point
-- values as TEXT in their canonical form with exactly the column's fraction digits, business dates as
-- "YYYY-MM-DD", instants in UTC.
--
-- The quotations table of 0020 held only what an invoice needed; it is rebuilt here with its full set of columns
-- (sales_invoices and delivery_notes refer to it, hence the rebuild marker). The delivery notes of 0020 gain their
-- remaining columns in place.

CREATE TABLE leads (
    id              INTEGER PRIMARY KEY,
    business_id     INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    customer_id     INTEGER REFERENCES customers (id),
    date            TEXT NOT NULL,
    description     TEXT NOT NULL,
    estimated_value INTEGER NOT NULL DEFAULT 0,
    salesperson_id  INTEGER REFERENCES users (id),
    source          TEXT,
    followup_date   TEXT,
    status          TEXT NOT NULL DEFAULT 'new',
    created_by      INTEGER REFERENCES users (id),
    updated_by      INTEGER REFERENCES users (id),
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency        TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate   TEXT NOT NULL DEFAULT '1.000000',
    base_amount     INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_leads_business_id ON leads (business_id);

-- Appended only; created_at is the instant the activity was logged.
CREATE TABLE lead_activities (
    id            INTEGER PRIMARY KEY,
    lead_id       INTEGER NOT NULL REFERENCES leads (id) ON DELETE CASCADE,
    activity_type TEXT NOT NULL,
    notes         TEXT,
    user_id       INTEGER REFERENCES users (id),
    created_at    TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at    TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_lead_activities_lead_id ON lead_activities (lead_id);

CREATE TABLE quotations_rebuilt (
    id               INTEGER PRIMARY KEY,
    business_id      INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    -- From the "quotation" counter; not declared unique.
    quotation_number TEXT NOT NULL,
    customer_id      INTEGER REFERENCES customers (id),
    lead_id          INTEGER REFERENCES leads (id),
    -- The business date of creation.
    date             TEXT NOT NULL,
    valid_until      TEXT,
    description      TEXT,
    subtotal         INTEGER NOT NULL DEFAULT 0,
    discount         INTEGER NOT NULL DEFAULT 0,
    vat              INTEGER NOT NULL DEFAULT 0,
    total            INTEGER NOT NULL DEFAULT 0,
    delivery_period  TEXT,
    payment_terms    TEXT,
    terms_conditions TEXT,
    status           TEXT NOT NULL DEFAULT 'draft',
    -- The quotation this one revises.
    revision_of      INTEGER REFERENCES quotations (id),
    prepared_by      INTEGER REFERENCES users (id),
    -- Nothing writes these two: the sign-off lives in the approval request.
    approved_by      INTEGER REFERENCES users (id),
    approved_at      TEXT,
    created_by       INTEGER REFERENCES users (id),
    updated_by       INTEGER REFERENCES users (id),
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency         TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate    TEXT NOT NULL DEFAULT '1.000000',
    base_amount      INTEGER NOT NULL DEFAULT 0
);
INSERT INTO quotations_rebuilt (id, business_id, quotation_number, customer_id, date, status, created_at, updated_at)
SELECT id, business_id, quotation_number, customer_id, substr(created_at, 1, 10), status, created_at, updated_at
FROM quotations;
DROP TABLE quotations;
ALTER TABLE quotations_rebuilt RENAME TO quotations;
CREATE INDEX ix_quotations_business_id ON quotations (business_id);
CREATE INDEX ix_quotations_quotation_number ON quotations (quotation_number);
CREATE INDEX ix_quotations_business_status ON quotations (business_id, status);

-- One line of a quotation: a snapshot nothing updates when the product changes.
CREATE TABLE quotation_items (
    id             INTEGER PRIMARY KEY,
    quotation_id   INTEGER NOT NULL REFERENCES quotations (id) ON DELETE CASCADE,
    -- Empty for a free-text line.
    product_id     INTEGER REFERENCES products (id),
    description    TEXT NOT NULL DEFAULT '',
    -- Eighteen digits, four after the point.
    quantity       TEXT NOT NULL CHECK (quantity GLOB '*[0-9].[0-9][0-9][0-9][0-9]'),
    unit           TEXT,
    unit_cost      INTEGER NOT NULL DEFAULT 0,
    -- Seven digits, two after the point.
    markup_percent TEXT NOT NULL DEFAULT '0.00' CHECK (markup_percent GLOB '*[0-9].[0-9][0-9]'),
    unit_price     INTEGER NOT NULL DEFAULT 0,
    -- For the whole line.
    discount       INTEGER NOT NULL DEFAULT 0,
    vat            INTEGER NOT NULL DEFAULT 0,
    -- quantity x unit price - discount + VAT, rounded once.
    line_total     INTEGER NOT NULL DEFAULT 0,
    currency       TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate  TEXT NOT NULL DEFAULT '1.000000',
    base_amount    INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_quotation_items_quotation_id ON quotation_items (quotation_id);

ALTER TABLE delivery_notes ADD COLUMN branch_id INTEGER REFERENCES branches (id);
ALTER TABLE delivery_notes ADD COLUMN job_id INTEGER REFERENCES jobs (id);
ALTER TABLE delivery_notes ADD COLUMN customer_po_ref TEXT;
ALTER TABLE delivery_notes ADD COLUMN delivery_location TEXT;
ALTER TABLE delivery_notes ADD COLUMN delivered_by INTEGER REFERENCES users (id);
ALTER TABLE delivery_notes ADD COLUMN received_by_name TEXT;
ALTER TABLE delivery_notes ADD COLUMN received_at TEXT;
ALTER TABLE delivery_notes ADD COLUMN signature_path TEXT;
ALTER TABLE delivery_notes ADD COLUMN notes TEXT;
ALTER TABLE delivery_notes ADD COLUMN created_by INTEGER REFERENCES users (id);
ALTER TABLE delivery_notes ADD COLUMN updated_by INTEGER REFERENCES users (id);
ALTER TABLE delivery_notes ADD COLUMN updated_at TEXT;
-- One delivery note per quotation.
CREATE UNIQUE INDEX ux_delivery_notes_quotation_id ON delivery_notes (quotation_id) WHERE quotation_id IS NOT NULL;

CREATE TABLE delivery_items (
    id               INTEGER PRIMARY KEY,
    delivery_note_id INTEGER NOT NULL REFERENCES delivery_notes (id) ON DELETE CASCADE,
    product_id       INTEGER REFERENCES products (id),
    quantity         TEXT NOT NULL CHECK (quantity GLOB '*[0-9].[0-9][0-9][0-9][0-9]'),
    condition        TEXT
);
CREATE INDEX ix_delivery_items_delivery_note_id ON delivery_items (delivery_note_id);

-- A quotation is billed by one invoice that is not voided.
CREATE UNIQUE INDEX ux_sales_invoices_quotation_billed ON sales_invoices (quotation_id)
    WHERE quotation_id IS NOT NULL AND voided_at IS NULL;

-- One calculation of the cost calculator, written once.
CREATE TABLE job_costings (
    id                INTEGER PRIMARY KEY,
    business_id       INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    job_id            INTEGER NOT NULL REFERENCES jobs (id),
    quotation_item_id INTEGER REFERENCES quotation_items (id),
    supplier_cost     INTEGER NOT NULL DEFAULT 0,
    vat               INTEGER NOT NULL DEFAULT 0,
    transport         INTEGER NOT NULL DEFAULT 0,
    delivery          INTEGER NOT NULL DEFAULT 0,
    loading           INTEGER NOT NULL DEFAULT 0,
    offloading        INTEGER NOT NULL DEFAULT 0,
    installation      INTEGER NOT NULL DEFAULT 0,
    labour            INTEGER NOT NULL DEFAULT 0,
    customs           INTEGER NOT NULL DEFAULT 0,
    clearing          INTEGER NOT NULL DEFAULT 0,
    bank_charges      INTEGER NOT NULL DEFAULT 0,
    other_costs       INTEGER NOT NULL DEFAULT 0,
    -- The sum of the twelve components.
    landed_cost       INTEGER NOT NULL DEFAULT 0,
    markup_percent    TEXT NOT NULL DEFAULT '0.00' CHECK (markup_percent GLOB '*[0-9].[0-9][0-9]'),
    selling_price     INTEGER NOT NULL DEFAULT 0,
    margin_percent    TEXT NOT NULL DEFAULT '0.00' CHECK (margin_percent GLOB '*[0-9].[0-9][0-9]'),
    -- Nothing writes it.
    approved_by       INTEGER REFERENCES users (id),
    created_by        INTEGER REFERENCES users (id),
    updated_by        INTEGER REFERENCES users (id),
    created_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency          TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate     TEXT NOT NULL DEFAULT '1.000000',
    base_amount       INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_job_costings_job_id ON job_costings (job_id);
CREATE INDEX ix_job_costings_business_id ON job_costings (business_id);
