-- The fixed-asset register: asset categories, the assets with their hand-outs to employees, maintenance
-- schedules and records, the monthly depreciation entries and the disposals.
--
-- Conventions are those of 0001_core_tables.sql and 0002_ledger.sql. Assignments, schedules, records, entries and
-- disposals carry no business column: they belong to the business of their asset and go with it. Depreciation
-- entries and disposals are never edited or deleted; an asset is "active" until its disposal makes it "disposed".
--
-- assets.grn_id and assets.supplier_invoice_id are plain integers without REFERENCES: the goods received notes
-- and supplier invoices they name arrive with purchasing, and SQLite refuses every insert into a column that
-- references a table that does not exist, a NULL among them. Purchasing's script may add the references when it
-- creates those tables.

CREATE TABLE asset_categories (
    id                          INTEGER PRIMARY KEY,
    business_id                 INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    name                        TEXT NOT NULL,
    -- "straight_line" or "reducing_balance"; any other text depreciates straight-line.
    default_depreciation_method TEXT,
    default_useful_life_years   INTEGER,
    -- Annual percentage, "25.00"; the only source of a reducing-balance asset's rate.
    default_depreciation_rate   TEXT,
    asset_account_id            INTEGER REFERENCES chart_of_accounts (id),
    depreciation_account_id     INTEGER REFERENCES chart_of_accounts (id),
    created_by                  INTEGER REFERENCES users (id),
    updated_by                  INTEGER REFERENCES users (id),
    created_at                  TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at                  TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_asset_categories_business_id ON asset_categories (business_id);

CREATE TABLE assets (
    id                  INTEGER PRIMARY KEY,
    business_id         INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id           INTEGER REFERENCES branches (id),
    -- Numbered from the sequence "asset" ("AST-HQ-2026-0001").
    asset_code          TEXT,
    asset_name          TEXT NOT NULL,
    category_id         INTEGER REFERENCES asset_categories (id),
    serial_number       TEXT,
    -- Depreciation starts on this day; an asset without it is never depreciated.
    purchase_date       TEXT,
    purchase_cost       INTEGER NOT NULL DEFAULT 0,
    supplier_id         INTEGER REFERENCES suppliers (id),
    useful_life_years   INTEGER,
    salvage_value       INTEGER NOT NULL DEFAULT 0,
    depreciation_method TEXT,
    -- Purchase cost less the depreciation posted so far; 0 once disposed.
    current_book_value  INTEGER NOT NULL DEFAULT 0,
    status              TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'disposed')),
    location            TEXT,
    warranty_expiry     TEXT,
    insurance_expiry    TEXT,
    grn_id              INTEGER,
    supplier_invoice_id INTEGER,
    created_by          INTEGER REFERENCES users (id),
    updated_by          INTEGER REFERENCES users (id),
    created_at          TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at          TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency            TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate       TEXT NOT NULL DEFAULT '1.000000',
    base_amount         INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_assets_business_id ON assets (business_id);
CREATE INDEX ix_assets_branch_id ON assets (branch_id);

-- An asset handed out to an employee; open while returned_at is empty, at most one open per asset.
CREATE TABLE asset_assignments (
    id            INTEGER PRIMARY KEY,
    asset_id      INTEGER NOT NULL REFERENCES assets (id) ON DELETE CASCADE,
    employee_id   INTEGER REFERENCES employees (id),
    assigned_at   TEXT,
    returned_at   TEXT,
    condition_out TEXT,
    condition_in  TEXT,
    notes         TEXT
);
CREATE INDEX ix_asset_assignments_asset_id ON asset_assignments (asset_id);

-- One row per asset and maintenance type.
CREATE TABLE maintenance_schedule (
    id               INTEGER PRIMARY KEY,
    asset_id         INTEGER NOT NULL REFERENCES assets (id) ON DELETE CASCADE,
    maintenance_type TEXT,
    frequency_days   INTEGER,
    next_due_date    TEXT,
    last_done_date   TEXT
);
CREATE INDEX ix_maintenance_schedule_asset_id ON maintenance_schedule (asset_id);
CREATE INDEX ix_maintenance_schedule_next_due_date ON maintenance_schedule (next_due_date);

-- Maintenance performed; its cost is never posted to the ledger.
CREATE TABLE maintenance_records (
    id               INTEGER PRIMARY KEY,
    asset_id         INTEGER NOT NULL REFERENCES assets (id) ON DELETE CASCADE,
    maintenance_date TEXT,
    description      TEXT,
    cost             INTEGER NOT NULL DEFAULT 0,
    performed_by     INTEGER REFERENCES users (id),
    downtime_hours   REAL,
    next_due_date    TEXT,
    currency         TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate    TEXT NOT NULL DEFAULT '1.000000',
    base_amount      INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_maintenance_records_asset_id ON maintenance_records (asset_id);

-- One row per asset and month ("YYYY-MM"); the highest id of an asset is its newest entry.
CREATE TABLE depreciation_entries (
    id               INTEGER PRIMARY KEY,
    asset_id         INTEGER NOT NULL REFERENCES assets (id) ON DELETE CASCADE,
    period           TEXT,
    amount           INTEGER NOT NULL DEFAULT 0,
    accumulated      INTEGER NOT NULL DEFAULT 0,
    book_value_after INTEGER NOT NULL DEFAULT 0,
    journal_entry_id INTEGER REFERENCES journal_entries (id),
    currency         TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate    TEXT NOT NULL DEFAULT '1.000000',
    base_amount      INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT uq_depreciation_entries_asset_period UNIQUE (asset_id, period)
);
CREATE INDEX ix_depreciation_entries_asset_id ON depreciation_entries (asset_id);

CREATE TABLE asset_disposals (
    id               INTEGER PRIMARY KEY,
    asset_id         INTEGER NOT NULL REFERENCES assets (id) ON DELETE CASCADE,
    disposal_date    TEXT,
    -- "sold", "scrapped" or "donated".
    disposal_type    TEXT,
    proceeds         INTEGER NOT NULL DEFAULT 0,
    book_value       INTEGER NOT NULL DEFAULT 0,
    -- Proceeds less book value; negative for a loss.
    gain_loss        INTEGER NOT NULL DEFAULT 0,
    journal_entry_id INTEGER REFERENCES journal_entries (id),
    currency         TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate    TEXT NOT NULL DEFAULT '1.000000',
    base_amount      INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_asset_disposals_asset_id ON asset_disposals (asset_id);
