-- rebuild
-- The customer and supplier register: customers with their further contact people, notes and follow-ups, and
-- suppliers with every column of the register.
--
-- suppliers is rebuilt rather than altered: SQLite cannot add a column whose default is the database clock, and
-- expenses.supplier_id refers to the table, so the script runs as a rebuild (see the first line). Every row keeps
-- its id and values; the new columns take their defaults; the indexes are made again.
--
-- Conventions are those of 0001_core_tables.sql and 0002_ledger.sql. Phones written by the application are
-- "+256" and nine digits; a second phone is kept as entered.

CREATE TABLE suppliers_rebuilt (
    id                   INTEGER PRIMARY KEY,
    business_id          INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    supplier_code        TEXT,
    company_name         TEXT NOT NULL,
    contact_person       TEXT,
    phone                TEXT,
    email                TEXT,
    address              TEXT,
    tin_number           TEXT,
    payment_terms_days   INTEGER,
    is_withholding_agent INTEGER NOT NULL DEFAULT 0 CHECK (is_withholding_agent IN (0, 1)),
    bank_name            TEXT,
    bank_account         TEXT,
    is_active            INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
    created_by           INTEGER REFERENCES users (id),
    updated_by           INTEGER REFERENCES users (id),
    created_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO suppliers_rebuilt (id, business_id, supplier_code, company_name, contact_person, phone)
    SELECT id, business_id, supplier_code, company_name, contact_person, phone FROM suppliers;
DROP TABLE suppliers;
ALTER TABLE suppliers_rebuilt RENAME TO suppliers;
CREATE INDEX ix_suppliers_business_id ON suppliers (business_id);
CREATE INDEX ix_suppliers_phone ON suppliers (phone);

-- No uniqueness on the phone or the name: family members share a phone, and two customers may share a name.
CREATE TABLE customers (
    id                 INTEGER PRIMARY KEY,
    business_id        INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    customer_code      TEXT,
    -- "walk_in", "business", "government" or "individual".
    customer_type      TEXT NOT NULL DEFAULT 'walk_in',
    -- The customer's name, a person's or a company's.
    business_name      TEXT,
    contact_person     TEXT,
    phone              TEXT,
    alt_phone          TEXT,
    email              TEXT,
    address            TEXT,
    city               TEXT,
    district           TEXT,
    tin_number         TEXT,
    -- 0 or less: no limit.
    credit_limit       INTEGER NOT NULL DEFAULT 0,
    payment_terms_days INTEGER,
    -- Shown with the customer; not part of the balance.
    opening_balance    INTEGER NOT NULL DEFAULT 0,
    price_tier         TEXT,
    is_active          INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
    notes              TEXT,
    currency           TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate      TEXT NOT NULL DEFAULT '1.000000',
    base_amount        INTEGER NOT NULL DEFAULT 0,
    created_by         INTEGER REFERENCES users (id),
    updated_by         INTEGER REFERENCES users (id),
    created_at         TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at         TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
-- Serves lookups by business too. The searches list customers by name, capped: read in this order, they stop at
-- the cap instead of sorting every match. The index holds every column the name and phone searches test, so a
-- search that matches few customers reads the index alone and visits the table only for the rows it keeps.
CREATE INDEX ix_customers_business_name ON customers (business_id, business_name, contact_person, phone, alt_phone);
-- The same for the search by code, listed by code.
CREATE INDEX ix_customers_business_code ON customers (business_id, customer_code);
CREATE INDEX ix_customers_phone ON customers (phone);

-- Further contact people of a larger customer; their phones are kept as entered.
CREATE TABLE customer_contacts (
    id          INTEGER PRIMARY KEY,
    customer_id INTEGER NOT NULL REFERENCES customers (id) ON DELETE CASCADE,
    name        TEXT NOT NULL,
    role        TEXT,
    phone       TEXT,
    email       TEXT
);
CREATE INDEX ix_customer_contacts_customer_id ON customer_contacts (customer_id);

-- Remarks and logged interactions; never edited.
CREATE TABLE customer_notes (
    id          INTEGER PRIMARY KEY,
    customer_id INTEGER NOT NULL REFERENCES customers (id) ON DELETE CASCADE,
    note        TEXT NOT NULL,
    -- The author.
    user_id     INTEGER REFERENCES users (id),
    created_at  TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_customer_notes_customer_id ON customer_notes (customer_id);

-- Open while completed_at is empty; completing one keeps the row.
CREATE TABLE customer_follow_ups (
    id           INTEGER PRIMARY KEY,
    business_id  INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    customer_id  INTEGER NOT NULL REFERENCES customers (id) ON DELETE CASCADE,
    owner_id     INTEGER NOT NULL REFERENCES users (id),
    subject      TEXT NOT NULL,
    due_date     TEXT NOT NULL,
    completed_at TEXT,
    created_at   TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_customer_follow_ups_business_id ON customer_follow_ups (business_id);
CREATE INDEX ix_customer_follow_ups_customer_id ON customer_follow_ups (customer_id);
CREATE INDEX ix_customer_follow_ups_due_date ON customer_follow_ups (due_date);
