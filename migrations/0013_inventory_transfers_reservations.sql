-- Branch transfers with the goods in transit between dispatch and receipt; stock reserved for jobs and the
-- material issued against them.
--
-- Conventions are those of 0001_core_tables.sql and 0009_inventory_stock_ledger.sql. Transfers, reservations
-- and issues are never deleted: a transfer ends "received", a reservation "released" or "consumed", an issue
-- "acknowledged". Every stock change they cause is a movement of the stock ledger.
--
-- Also the tables of other subsystems these refer to, with only the columns known so far: jobs, and the user an
-- employee signs in as. Their own scripts extend them later.

-- Job cards, as far as reservations and material issues need them.
CREATE TABLE jobs (
    id          INTEGER PRIMARY KEY,
    business_id INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    job_number  TEXT
);
CREATE INDEX ix_jobs_business_id ON jobs (business_id);

-- The signed-in user an employee is: the one who may acknowledge material issued to the employee.
ALTER TABLE employees ADD COLUMN user_id INTEGER REFERENCES users (id);
CREATE INDEX ix_employees_user_id ON employees (user_id);

-- A move of stock from one branch to another: "draft", then "in_transit" once dispatched, then "received".
CREATE TABLE stock_transfers (
    id              INTEGER PRIMARY KEY,
    business_id     INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    -- Numbered at the sending branch ("TRF-HQ-2026-0001").
    transfer_number TEXT,
    from_branch_id  INTEGER NOT NULL REFERENCES branches (id),
    to_branch_id    INTEGER NOT NULL REFERENCES branches (id),
    status          TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'in_transit', 'received')),
    sent_by         INTEGER REFERENCES users (id),
    sent_at         TEXT,
    received_by     INTEGER REFERENCES users (id),
    received_at     TEXT,
    notes           TEXT,
    created_by      INTEGER REFERENCES users (id),
    updated_by      INTEGER REFERENCES users (id),
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_stock_transfers_business_created ON stock_transfers (business_id, created_at, id);
CREATE INDEX ix_stock_transfers_from_branch_id ON stock_transfers (from_branch_id);
CREATE INDEX ix_stock_transfers_to_branch_id ON stock_transfers (to_branch_id);

-- One line per product of a transfer. What was sent is never rewritten; a receipt that differs stays visible as
-- the difference between the two quantities.
CREATE TABLE stock_transfer_items (
    id                INTEGER PRIMARY KEY,
    transfer_id       INTEGER NOT NULL REFERENCES stock_transfers (id) ON DELETE CASCADE,
    product_id        INTEGER NOT NULL REFERENCES products (id),
    quantity_sent     INTEGER NOT NULL,
    -- Empty until received; then what arrived, 0 allowed.
    quantity_received INTEGER
);
CREATE INDEX ix_stock_transfer_items_transfer_id ON stock_transfer_items (transfer_id);

-- Stock held at a branch for a job without moving it.
CREATE TABLE stock_reservations (
    id                INTEGER PRIMARY KEY,
    business_id       INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id         INTEGER NOT NULL REFERENCES branches (id),
    product_id        INTEGER NOT NULL REFERENCES products (id),
    job_id            INTEGER NOT NULL REFERENCES jobs (id),
    quantity          INTEGER NOT NULL,
    -- Units already issued against it; what is outstanding is quantity - consumed_quantity.
    consumed_quantity INTEGER NOT NULL DEFAULT 0,
    status            TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'consumed', 'released')),
    released_by       INTEGER REFERENCES users (id),
    released_at       TEXT,
    created_by        INTEGER REFERENCES users (id),
    updated_by        INTEGER REFERENCES users (id),
    created_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_stock_reservations_product_id ON stock_reservations (product_id);
CREATE INDEX ix_stock_reservations_job_id ON stock_reservations (job_id);
CREATE INDEX ix_stock_reservations_active_product_branch ON stock_reservations (product_id, branch_id, status);

-- Material drawn out of stock for a job, open until the receiving employee acknowledges it.
CREATE TABLE material_issues (
    id              INTEGER PRIMARY KEY,
    business_id     INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id       INTEGER NOT NULL REFERENCES branches (id),
    -- "MAT-HQ-2026-0001", numbered at the issuing branch.
    issue_number    TEXT NOT NULL,
    job_id          INTEGER NOT NULL REFERENCES jobs (id),
    employee_id     INTEGER NOT NULL REFERENCES employees (id),
    purpose         TEXT NOT NULL,
    status          TEXT NOT NULL DEFAULT 'acknowledgement_pending'
                    CHECK (status IN ('acknowledgement_pending', 'acknowledged')),
    acknowledged_by INTEGER REFERENCES users (id),
    acknowledged_at TEXT,
    created_by      INTEGER REFERENCES users (id),
    updated_by      INTEGER REFERENCES users (id),
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_material_issues_issue_number ON material_issues (issue_number);
CREATE INDEX ix_material_issues_job_id ON material_issues (job_id);
CREATE INDEX ix_material_issues_employee_id ON material_issues (employee_id);

-- The split of one issue over the reservations it consumed; the unreserved remainder has no reservation. The
-- items of an issue add up to the issued quantity and share its one movement.
CREATE TABLE material_issue_items (
    id                INTEGER PRIMARY KEY,
    issue_id          INTEGER NOT NULL REFERENCES material_issues (id) ON DELETE CASCADE,
    product_id        INTEGER NOT NULL REFERENCES products (id),
    quantity          INTEGER NOT NULL,
    reservation_id    INTEGER REFERENCES stock_reservations (id),
    stock_movement_id INTEGER REFERENCES stock_movements (id)
);
CREATE INDEX ix_material_issue_items_issue_id ON material_issue_items (issue_id);
