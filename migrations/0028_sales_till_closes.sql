-- The end-of-day till closes: each one is the cash a cashier counted in a branch's drawer set against the takings
-- the recorded payments lead the system to expect since the branch's previous close of the same business day.
-- A close is written once, in the transaction that posts its variance, and never changed or deleted.
--
-- Conventions are those of 0001_core_tables.sql and 0020_sales_records.sql: money is whole shillings, instants are
-- UTC text with six fraction digits written by the application.

CREATE TABLE till_closes (
    id                 INTEGER PRIMARY KEY,
    business_id        INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id          INTEGER REFERENCES branches (id),
    -- "EOD-HQ-2026-0001", from the branch's "till_close" counter.
    close_number       TEXT NOT NULL,
    -- The window the close covers: [opened_at, closed_at).
    opened_at          TEXT NOT NULL,
    closed_at          TEXT NOT NULL,
    closed_by          INTEGER REFERENCES users (id),
    -- Payment method code to the whole shillings received in the window, as a JSON object.
    expected_by_method TEXT NOT NULL DEFAULT '{}',
    expected_cash      INTEGER NOT NULL DEFAULT 0,
    counted_cash       INTEGER NOT NULL DEFAULT 0,
    -- counted_cash - expected_cash: below 0 a shortage, above 0 a surplus.
    variance           INTEGER NOT NULL DEFAULT 0,
    sale_count         INTEGER NOT NULL DEFAULT 0,
    void_count         INTEGER NOT NULL DEFAULT 0,
    -- The returns of the window, whatever their refund method.
    refund_total       INTEGER NOT NULL DEFAULT 0,
    notes              TEXT,
    -- The entry that posted the variance; empty when the count matched.
    journal_entry_id   INTEGER REFERENCES journal_entries (id),
    created_at         TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at         TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency           TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate      TEXT NOT NULL DEFAULT '1.000000',
    -- The counted cash.
    base_amount        INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT uq_till_closes_number UNIQUE (business_id, close_number)
);
CREATE INDEX ix_till_closes_business_id ON till_closes (business_id);
CREATE INDEX ix_till_closes_branch_id ON till_closes (branch_id);
CREATE INDEX ix_till_closes_closed_at ON till_closes (closed_at);
CREATE INDEX ix_till_closes_branch_closed ON till_closes (branch_id, closed_at);

-- The window's readers: a branch's payments, invoices made or voided and returns between two instants.
CREATE INDEX ix_payments_branch_received_at ON payments (branch_id, received_at);
CREATE INDEX ix_sales_invoices_branch_created_at ON sales_invoices (branch_id, created_at);
CREATE INDEX ix_sales_invoices_branch_voided_at ON sales_invoices (branch_id, voided_at);
CREATE INDEX ix_sales_returns_branch_created_at ON sales_returns (branch_id, created_at);
