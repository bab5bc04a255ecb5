-- Manufacturing: versioned bills of materials with their component lines, work centres, production orders with
-- what they consumed and what they produced, and the quality checks recorded against an order.
--
-- Conventions are those of 0001_core_tables.sql and 0009_inventory_stock_ledger.sql. Quantities are fixed point
-- with three decimals kept as text ("5.500", "-2.000"), percentages with two ("10.00"); money is whole shillings.
-- Bills of materials and their items are never edited or deleted: a change is a new version, and the version it
-- replaces only turns inactive. Items, consumption, output rows and quality checks carry no business column: they
-- belong to the business of their bill or order.

CREATE TABLE bills_of_materials (
    id              INTEGER PRIMARY KEY,
    business_id     INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    product_id      INTEGER NOT NULL REFERENCES products (id),
    -- "1", "2", ...: text, so that the list orders "10" before "9".
    version         TEXT,
    output_quantity TEXT NOT NULL DEFAULT '1.000' CHECK (output_quantity GLOB '*[0-9].[0-9][0-9][0-9]'),
    -- At most one active bill per product; when several are found the lowest id counts.
    is_active       INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
    created_by      INTEGER REFERENCES users (id),
    updated_by      INTEGER REFERENCES users (id),
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_bills_of_materials_business_id ON bills_of_materials (business_id);
CREATE INDEX ix_bills_of_materials_product_active ON bills_of_materials (product_id, is_active);

CREATE TABLE bom_items (
    id                   INTEGER PRIMARY KEY,
    bom_id               INTEGER NOT NULL REFERENCES bills_of_materials (id) ON DELETE CASCADE,
    component_product_id INTEGER NOT NULL REFERENCES products (id),
    -- Per run of the bill, that is per output_quantity units of its product.
    quantity             TEXT NOT NULL DEFAULT '0.000' CHECK (quantity GLOB '*[0-9].[0-9][0-9][0-9]'),
    -- The extra share lost as waste; empty counts as 0.
    wastage_percent      TEXT CHECK (wastage_percent IS NULL OR wastage_percent GLOB '*[0-9].[0-9][0-9]')
);
CREATE INDEX ix_bom_items_bom_id ON bom_items (bom_id);

CREATE TABLE work_centres (
    id                INTEGER PRIMARY KEY,
    business_id       INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id         INTEGER REFERENCES branches (id),
    name              TEXT NOT NULL,
    -- Units per hour, for information only.
    capacity_per_hour TEXT CHECK (capacity_per_hour IS NULL OR capacity_per_hour GLOB '*[0-9].[0-9][0-9][0-9]'),
    -- The labour rate in whole shillings an hour.
    cost_per_hour     INTEGER NOT NULL DEFAULT 0,
    -- Overhead as a percentage of the labour cost.
    overhead_percent  TEXT CHECK (overhead_percent IS NULL OR overhead_percent GLOB '*[0-9].[0-9][0-9]'),
    created_by        INTEGER REFERENCES users (id),
    updated_by        INTEGER REFERENCES users (id),
    created_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency          TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate     TEXT NOT NULL DEFAULT '1.000000',
    base_amount       INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_work_centres_business_id ON work_centres (business_id);
CREATE INDEX ix_work_centres_branch_id ON work_centres (branch_id);

CREATE TABLE production_orders (
    id                INTEGER PRIMARY KEY,
    business_id       INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    -- The producing branch.
    branch_id         INTEGER REFERENCES branches (id),
    -- Numbered from the sequence "production_order" at the branch ("MFG-HQ-2026-0001").
    order_number      TEXT,
    product_id        INTEGER NOT NULL REFERENCES products (id),
    -- The bill version the order was made from; it never changes.
    bom_id            INTEGER REFERENCES bills_of_materials (id),
    quantity_planned  TEXT NOT NULL DEFAULT '0.000' CHECK (quantity_planned GLOB '*[0-9].[0-9][0-9][0-9]'),
    quantity_produced TEXT NOT NULL DEFAULT '0.000' CHECK (quantity_produced GLOB '*[0-9].[0-9][0-9][0-9]'),
    -- Dates on the computer's calendar: set when started and when completed.
    start_date        TEXT,
    end_date          TEXT,
    status            TEXT NOT NULL DEFAULT 'draft'
                      CHECK (status IN ('draft', 'in_progress', 'completed', 'cancelled')),
    -- Material, labour and overhead, set at completion.
    total_cost        INTEGER NOT NULL DEFAULT 0,
    work_centre_id    INTEGER REFERENCES work_centres (id),
    labour_hours      TEXT CHECK (labour_hours IS NULL OR labour_hours GLOB '*[0-9].[0-9][0-9][0-9]'),
    created_by        INTEGER REFERENCES users (id),
    updated_by        INTEGER REFERENCES users (id),
    created_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency          TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate     TEXT NOT NULL DEFAULT '1.000000',
    base_amount       INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_production_orders_business_id ON production_orders (business_id);
CREATE INDEX ix_production_orders_branch_id ON production_orders (branch_id);

-- What an order actually used; each recording replaces the order's rows.
CREATE TABLE production_consumption (
    id                  INTEGER PRIMARY KEY,
    production_order_id INTEGER NOT NULL REFERENCES production_orders (id) ON DELETE CASCADE,
    product_id          INTEGER NOT NULL REFERENCES products (id),
    -- The bill's requirement for the order; 0 for a component outside the bill.
    quantity_planned    TEXT NOT NULL DEFAULT '0.000' CHECK (quantity_planned GLOB '*[0-9].[0-9][0-9][0-9]'),
    quantity_used       TEXT NOT NULL DEFAULT '0.000' CHECK (quantity_used GLOB '*[0-9].[0-9][0-9][0-9]'),
    -- 0 until completion, then the component's cost_price at completion.
    unit_cost           INTEGER NOT NULL DEFAULT 0,
    currency            TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate       TEXT NOT NULL DEFAULT '1.000000',
    base_amount         INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_production_consumption_order ON production_consumption (production_order_id);

-- One row per completion.
CREATE TABLE production_output (
    id                  INTEGER PRIMARY KEY,
    production_order_id INTEGER NOT NULL REFERENCES production_orders (id) ON DELETE CASCADE,
    product_id          INTEGER NOT NULL REFERENCES products (id),
    quantity            TEXT NOT NULL DEFAULT '0.000' CHECK (quantity GLOB '*[0-9].[0-9][0-9][0-9]'),
    batch_number        TEXT,
    expiry_date         TEXT,
    scrap_quantity      TEXT NOT NULL DEFAULT '0.000' CHECK (scrap_quantity GLOB '*[0-9].[0-9][0-9][0-9]'),
    scrap_reason        TEXT,
    -- The computed unit cost of the finished units.
    unit_cost           INTEGER NOT NULL DEFAULT 0,
    currency            TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate       TEXT NOT NULL DEFAULT '1.000000',
    base_amount         INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_production_output_order ON production_output (production_order_id);

CREATE TABLE quality_checks (
    id                  INTEGER PRIMARY KEY,
    production_order_id INTEGER NOT NULL REFERENCES production_orders (id) ON DELETE CASCADE,
    check_type          TEXT,
    result              TEXT CHECK (result IS NULL OR result IN ('pass', 'fail', 'rework')),
    checked_by          INTEGER REFERENCES users (id),
    notes               TEXT,
    checked_at          TEXT
);
CREATE INDEX ix_quality_checks_order ON quality_checks (production_order_id);
