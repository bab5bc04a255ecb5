-- Stock takes: the count of a whole branch, one line per product, approved as one set of adjustment movements
-- and one journal entry.
--
-- Conventions are those of 0001_core_tables.sql and 0009_inventory_stock_ledger.sql. A stock take is never
-- deleted: it ends "approved" or "expired". Manual adjustments need no table of their own: each is one
-- "adjustment" movement of the stock ledger.

CREATE TABLE stock_takes (
    id               INTEGER PRIMARY KEY,
    business_id      INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id        INTEGER REFERENCES branches (id),
    -- Numbered at its branch ("STK-HQ-2026-0001").
    stocktake_number TEXT,
    -- Every stock take is written "counting"; the default is never left in place.
    status           TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'counting', 'expired', 'approved')),
    started_by       INTEGER REFERENCES users (id),
    started_at       TEXT,
    completed_at     TEXT,
    notes            TEXT,
    created_by       INTEGER REFERENCES users (id),
    updated_by       INTEGER REFERENCES users (id),
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_stock_takes_business_id ON stock_takes (business_id, status);
-- The stock take screen's newest counts of a branch, and the open one a start looks for.
CREATE INDEX ix_stock_takes_branch_created ON stock_takes (branch_id, created_at, id);

-- One line per active, stock-tracked product of the business when the count started.
CREATE TABLE stock_take_items (
    id               INTEGER PRIMARY KEY,
    stocktake_id     INTEGER NOT NULL REFERENCES stock_takes (id) ON DELETE CASCADE,
    product_id       INTEGER NOT NULL REFERENCES products (id),
    -- The branch's stock when the count started.
    system_quantity  INTEGER NOT NULL,
    -- Empty until counted; then the last count.
    counted_quantity INTEGER CHECK (counted_quantity IS NULL OR counted_quantity >= 0),
    -- The count less the branch's stock at the moment it was counted.
    variance         INTEGER,
    recount_done     INTEGER NOT NULL DEFAULT 0 CHECK (recount_done IN (0, 1)),
    UNIQUE (stocktake_id, product_id)
);
