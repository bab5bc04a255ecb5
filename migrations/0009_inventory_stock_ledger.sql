-- The product master and the stock ledger: categories, units of measure, products with their extra barcodes,
-- the cached stock position of each product at each branch, and the append-only movement ledger every stock
-- change is written to.
--
-- Conventions are those of 0001_core_tables.sql and 0002_ledger.sql (fixed-point values as TEXT in their
-- canonical form with exactly the column's fraction digits), plus:
--   * A position's quantity is the sum of its movements' quantity changes and its booked value the sum of their
--     quantity change × unit cost; one writer in the application keeps both, and nothing here recomputes them.
--   * Movements are never updated or deleted; a correction is a new movement.
--   * There are no triggers: the writer sets inventory.updated_at itself.

-- Product categories, a tree of the business's own names.
CREATE TABLE categories (
    id                 INTEGER PRIMARY KEY,
    business_id        INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    category_name      TEXT NOT NULL,
    parent_category_id INTEGER REFERENCES categories (id),
    description        TEXT,
    created_by         INTEGER REFERENCES users (id),
    updated_by         INTEGER REFERENCES users (id),
    created_at         TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at         TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_categories_business_id ON categories (business_id);

-- Units a quantity can be counted in. A product names its unit as free text; these rows only suggest names and
-- carry conversion factors.
CREATE TABLE units_of_measure (
    id                INTEGER PRIMARY KEY,
    business_id       INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    name              TEXT NOT NULL,
    abbreviation      TEXT,
    -- The unit this one converts into.
    base_unit_id      INTEGER REFERENCES units_of_measure (id),
    -- How many base units one of this unit holds: twelve digits, four after the point ("12.0000").
    conversion_factor TEXT CHECK (conversion_factor IS NULL OR conversion_factor GLOB '[0-9]*.[0-9][0-9][0-9][0-9]'),
    created_by        INTEGER REFERENCES users (id),
    updated_by        INTEGER REFERENCES users (id),
    created_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_units_of_measure_business_id ON units_of_measure (business_id);

CREATE TABLE products (
    id                   INTEGER PRIMARY KEY,
    business_id          INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    -- Neither the code nor the main barcode is unique: duplicates are the business's to sort out.
    sku                  TEXT,
    barcode              TEXT,
    product_name         TEXT NOT NULL,
    description          TEXT,
    category_id          INTEGER REFERENCES categories (id),
    unit_of_measure      TEXT,
    -- The weighted-average unit cost, one figure for the whole business; only the stock ledger moves it.
    cost_price           INTEGER NOT NULL DEFAULT 0,
    selling_price        INTEGER NOT NULL DEFAULT 0,
    wholesale_price      INTEGER NOT NULL DEFAULT 0,
    vat_applicable       INTEGER NOT NULL DEFAULT 1 CHECK (vat_applicable IN (0, 1)),
    -- A VAT percentage kept with the product: five digits, two after the point ("18.00").
    vat_rate             TEXT CHECK (vat_rate IS NULL OR vat_rate GLOB '[0-9].[0-9][0-9]'
                                     OR vat_rate GLOB '[0-9][0-9].[0-9][0-9]'
                                     OR vat_rate GLOB '[0-9][0-9][0-9].[0-9][0-9]'),
    -- The business-wide low-stock threshold, for positions without a minimum of their own.
    reorder_level        INTEGER,
    -- Twelve digits, three after the point ("1.250").
    weight_kg            TEXT CHECK (weight_kg IS NULL OR weight_kg GLOB '[0-9]*.[0-9][0-9][0-9]'),
    is_active            INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
    -- Whether the product's stock is counted.
    track_stock          INTEGER NOT NULL DEFAULT 1 CHECK (track_stock IN (0, 1)),
    image_path           TEXT,
    efris_commodity_code TEXT,
    created_by           INTEGER REFERENCES users (id),
    updated_by           INTEGER REFERENCES users (id),
    created_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency             TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate        TEXT NOT NULL DEFAULT '1.000000',
    base_amount          INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_products_business_id ON products (business_id);
CREATE INDEX ix_products_sku ON products (sku);
CREATE INDEX ix_products_barcode ON products (barcode);
-- The product list pages through a business's products by name.
CREATE INDEX ix_products_business_name ON products (business_id, product_name, id);

-- Further barcodes of a product. Nothing is unique: a barcode may be stored twice, or carried by two products.
CREATE TABLE product_barcodes (
    id         INTEGER PRIMARY KEY,
    product_id INTEGER NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    barcode    TEXT NOT NULL
);
CREATE INDEX ix_product_barcodes_product_id ON product_barcodes (product_id);
CREATE INDEX ix_product_barcodes_barcode ON product_barcodes (barcode);

-- The stock position of one product at one branch: its quantity and booked value cached from the movements.
CREATE TABLE inventory (
    id                INTEGER PRIMARY KEY,
    business_id       INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    -- Every position has its branch.
    branch_id         INTEGER NOT NULL REFERENCES branches (id),
    product_id        INTEGER NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    -- Whole units; negative when more went out than came in.
    quantity          INTEGER NOT NULL DEFAULT 0,
    -- Held for open job reservations.
    reserved_quantity INTEGER NOT NULL DEFAULT 0,
    -- The sum of quantity change × unit cost over the position's movements.
    booked_value      INTEGER NOT NULL DEFAULT 0,
    -- The branch's own low-stock threshold and target level; empty means not set.
    minimum_stock     INTEGER,
    maximum_stock     INTEGER,
    -- Where the product is kept at the branch.
    location          TEXT,
    updated_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    CONSTRAINT uq_inventory_product_branch UNIQUE (product_id, branch_id)
);
CREATE INDEX ix_inventory_business_id ON inventory (business_id);
CREATE INDEX ix_inventory_branch_id ON inventory (branch_id);
CREATE INDEX ix_inventory_business_booked_value ON inventory (business_id, booked_value);
CREATE INDEX ix_inventory_business_quantity ON inventory (business_id, quantity);
-- The rail's low-stock badge: a product's positions with what their threshold test reads, so that the count
-- never visits the table itself.
CREATE INDEX ix_inventory_nav_low_stock ON inventory (product_id, branch_id, quantity, minimum_stock);

-- The append-only stock ledger.
CREATE TABLE stock_movements (
    id               INTEGER PRIMARY KEY,
    product_id       INTEGER NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    branch_id        INTEGER REFERENCES branches (id),
    movement_type    TEXT NOT NULL,
    -- Signed whole units: positive into the branch, negative out of it.
    quantity_change  INTEGER NOT NULL,
    -- The position's quantity right after this movement.
    balance_after    INTEGER NOT NULL,
    -- The whole-shilling unit cost the movement is valued at.
    unit_cost        INTEGER NOT NULL DEFAULT 0,
    -- The module and record that caused the movement.
    reference_module TEXT,
    reference_id     INTEGER,
    reason           TEXT,
    -- Who moved the stock.
    user_id          INTEGER REFERENCES users (id),
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_stock_movements_product_id ON stock_movements (product_id);
CREATE INDEX ix_stock_movements_branch_id ON stock_movements (branch_id);
CREATE INDEX ix_stock_movements_created_at ON stock_movements (created_at);
CREATE INDEX ix_stock_movements_product_branch ON stock_movements (product_id, branch_id);
CREATE INDEX ix_stock_movements_type_product_branch_created
    ON stock_movements (movement_type, product_id, branch_id, created_at);
