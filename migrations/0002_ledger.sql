-- The ledger: chart of accounts, tax rates, journal entries with their lines and the daily roll-up of those
-- lines, monthly fiscal periods, bank accounts with their statement lines, owner's drawings and expenses.
-- Also the tables of other subsystems that the accounting tables refer to, with only the columns known so far;
-- their own scripts extend them later.
--
-- Conventions are those of 0001_core_tables.sql, plus:
--   * Dates are TEXT "YYYY-MM-DD".
--   * Fixed-point values are TEXT in their canonical fixed form, with exactly as many fraction digits as the
--     column keeps ("18.00", "1.000000"), and are read back through Decimal. Text keeps them exact and readable
--     wherever the file is opened; nothing sums them in SQL.
--   * The currency columns (currency, exchange_rate, base_amount) hold the defaults "UGX", 1 and 0 unless a
--     writer fills base_amount.
--   * A row that belongs to another row (a line to its entry, a statement line to its bank account) goes with
--     it (ON DELETE CASCADE), so a business can still be deleted with everything it holds.

-- Suppliers, as far as the ledger needs them: expenses.supplier_id refers to them.
CREATE TABLE suppliers (
    id             INTEGER PRIMARY KEY,
    business_id    INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    company_name   TEXT NOT NULL,
    contact_person TEXT,
    phone          TEXT,
    supplier_code  TEXT
);
CREATE INDEX ix_suppliers_business_id ON suppliers (business_id);

-- Employees, as far as the accounting side needs them: the fixed-asset register hands assets out to them.
CREATE TABLE employees (
    id              INTEGER PRIMARY KEY,
    business_id     INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id       INTEGER REFERENCES branches (id),
    first_name      TEXT NOT NULL,
    last_name       TEXT NOT NULL,
    employee_number TEXT,
    -- "active" or "terminated".
    status          TEXT
);
CREATE INDEX ix_employees_business_id ON employees (business_id);
CREATE INDEX ix_employees_branch_id ON employees (branch_id);

CREATE TABLE chart_of_accounts (
    id                INTEGER PRIMARY KEY,
    business_id       INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    account_code      TEXT NOT NULL,
    account_name      TEXT NOT NULL,
    account_type      TEXT NOT NULL
                          CHECK (account_type IN ('asset', 'liability', 'equity', 'income', 'expense')),
    account_subtype   TEXT,
    parent_account_id INTEGER REFERENCES chart_of_accounts (id),
    -- True for the accounts that carry a role in the default chart.
    is_system_account INTEGER NOT NULL DEFAULT 0 CHECK (is_system_account IN (0, 1)),
    is_active         INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
    -- Shown and edited with the account; nothing posts it and no ledger balance includes it.
    opening_balance   INTEGER NOT NULL DEFAULT 0,
    description       TEXT,
    created_by        INTEGER REFERENCES users (id),
    updated_by        INTEGER REFERENCES users (id),
    created_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    CONSTRAINT uq_chart_of_accounts_business_code UNIQUE (business_id, account_code)
);
CREATE INDEX ix_chart_of_accounts_business_id ON chart_of_accounts (business_id);

CREATE TABLE tax_rates (
    id            INTEGER PRIMARY KEY,
    business_id   INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    tax_name      TEXT NOT NULL,
    -- A percentage of at most five digits, two of them after the point: "18.00" is 18 %.
    rate          TEXT NOT NULL CHECK (rate GLOB '[0-9].[0-9][0-9]'
                                       OR rate GLOB '[0-9][0-9].[0-9][0-9]'
                                       OR rate GLOB '[0-9][0-9][0-9].[0-9][0-9]'),
    -- "vat" and "withholding" are the types the system reads.
    tax_type      TEXT NOT NULL,
    gl_account_id INTEGER REFERENCES chart_of_accounts (id),
    -- The row other modules read for its tax type.
    is_default    INTEGER NOT NULL DEFAULT 0 CHECK (is_default IN (0, 1)),
    created_by    INTEGER REFERENCES users (id),
    updated_by    INTEGER REFERENCES users (id),
    created_at    TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at    TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_tax_rates_business_id ON tax_rates (business_id);

-- Written once by the posting engine and never changed; a correction is a new entry.
CREATE TABLE journal_entries (
    id                INTEGER PRIMARY KEY,
    business_id       INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id         INTEGER REFERENCES branches (id),
    -- Left empty: nothing assigns entry numbers.
    entry_number      TEXT,
    entry_date        TEXT,
    description       TEXT,
    -- The origin: the posting module, the kind of record and its id.
    source_module     TEXT,
    source_type       TEXT,
    source_id         INTEGER,
    is_reversal       INTEGER NOT NULL CHECK (is_reversal IN (0, 1)),
    is_closing        INTEGER NOT NULL DEFAULT 0 CHECK (is_closing IN (0, 1)),
    is_adjustment     INTEGER NOT NULL DEFAULT 0 CHECK (is_adjustment IN (0, 1)),
    adjusts_entry_id  INTEGER REFERENCES journal_entries (id),
    adjustment_reason TEXT,
    reverses_entry_id INTEGER REFERENCES journal_entries (id),
    -- Empty for background postings.
    posted_by         INTEGER REFERENCES users (id),
    posted_at         TEXT,
    created_by        INTEGER REFERENCES users (id),
    updated_by        INTEGER REFERENCES users (id),
    created_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_journal_entries_business_id ON journal_entries (business_id);
CREATE INDEX ix_journal_entries_branch_id ON journal_entries (branch_id);
-- An entry looked up by its origin (voids and reversals, the journal's links, the integrity checks).
CREATE INDEX ix_journal_entries_source ON journal_entries (source_module, source_id, source_type);

CREATE TABLE journal_lines (
    id            INTEGER PRIMARY KEY,
    entry_id      INTEGER NOT NULL REFERENCES journal_entries (id) ON DELETE CASCADE,
    account_id    INTEGER NOT NULL REFERENCES chart_of_accounts (id),
    debit         INTEGER NOT NULL DEFAULT 0,
    credit        INTEGER NOT NULL DEFAULT 0,
    description   TEXT,
    -- The line's position in its entry, from 0.
    line_order    INTEGER,
    currency      TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate TEXT NOT NULL DEFAULT '1.000000',
    base_amount   INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_journal_lines_entry_id ON journal_lines (entry_id);
CREATE INDEX ix_journal_lines_account_id ON journal_lines (account_id);

-- The lines summed per business, account and entry date, kept by the posting engine in the same transaction
-- as the lines. The business-and-day index also serves lookups by business alone.
CREATE TABLE ledger_daily_balances (
    id          INTEGER PRIMARY KEY,
    business_id INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    account_id  INTEGER NOT NULL REFERENCES chart_of_accounts (id),
    day         TEXT NOT NULL,
    debit       INTEGER NOT NULL DEFAULT 0,
    credit      INTEGER NOT NULL DEFAULT 0,
    line_count  INTEGER NOT NULL DEFAULT 0,
    CONSTRAINT uq_ledger_daily_balances_key UNIQUE (business_id, account_id, day)
);
CREATE INDEX ix_ledger_daily_balances_business_day ON ledger_daily_balances (business_id, day);

-- One calendar month of a business, "YYYY-MM". No uniqueness: no writer creates a period that overlaps one.
CREATE TABLE fiscal_periods (
    id          INTEGER PRIMARY KEY,
    business_id INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    period_name TEXT NOT NULL,
    start_date  TEXT,
    end_date    TEXT,
    status      TEXT NOT NULL CHECK (status IN ('open', 'closed')),
    closed_by   INTEGER REFERENCES users (id),
    closed_at   TEXT,
    created_by  INTEGER REFERENCES users (id),
    updated_by  INTEGER REFERENCES users (id),
    created_at  TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at  TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_fiscal_periods_business_id ON fiscal_periods (business_id);

CREATE TABLE bank_accounts (
    id              INTEGER PRIMARY KEY,
    business_id     INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    account_name    TEXT NOT NULL,
    bank_name       TEXT,
    account_number  TEXT,
    -- The bank's branch as free text, not one of ours.
    branch          TEXT,
    -- The account's own currency; the application writes "UGX" when it inserts without one.
    currency        TEXT NOT NULL,
    gl_account_id   INTEGER REFERENCES chart_of_accounts (id),
    opening_balance INTEGER NOT NULL DEFAULT 0,
    is_active       INTEGER NOT NULL CHECK (is_active IN (0, 1)),
    created_by      INTEGER REFERENCES users (id),
    updated_by      INTEGER REFERENCES users (id),
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_bank_accounts_business_id ON bank_accounts (business_id);

-- One line of a bank statement; it belongs to the business of its bank account.
CREATE TABLE bank_transactions (
    id               INTEGER PRIMARY KEY,
    bank_account_id  INTEGER NOT NULL REFERENCES bank_accounts (id) ON DELETE CASCADE,
    transaction_date TEXT,
    description      TEXT,
    reference        TEXT,
    debit            INTEGER NOT NULL DEFAULT 0,
    credit           INTEGER NOT NULL DEFAULT 0,
    is_reconciled    INTEGER NOT NULL CHECK (is_reconciled IN (0, 1)),
    reconciled_at    TEXT,
    -- The entry the line is matched to.
    journal_entry_id INTEGER REFERENCES journal_entries (id),
    currency         TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate    TEXT NOT NULL DEFAULT '1.000000',
    base_amount      INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_bank_transactions_bank_account_id ON bank_transactions (bank_account_id);

-- Money the owner takes out for private use.
CREATE TABLE cash_drawings (
    id             INTEGER PRIMARY KEY,
    business_id    INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id      INTEGER REFERENCES branches (id),
    amount         INTEGER NOT NULL DEFAULT 0,
    -- "cash", "momo", "airtel" or "bank"; the application writes "cash" when it inserts without one.
    payment_method TEXT NOT NULL,
    reason         TEXT NOT NULL,
    drawn_at       TEXT NOT NULL,
    -- Who recorded it.
    user_id        INTEGER REFERENCES users (id),
    created_by     INTEGER REFERENCES users (id),
    updated_by     INTEGER REFERENCES users (id),
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency       TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate  TEXT NOT NULL DEFAULT '1.000000',
    base_amount    INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_cash_drawings_business_id ON cash_drawings (business_id);
CREATE INDEX ix_cash_drawings_branch_id ON cash_drawings (branch_id);

-- A business expense paid at once: amount before VAT plus the input VAT paid on top.
CREATE TABLE expenses (
    id                  INTEGER PRIMARY KEY,
    business_id         INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id           INTEGER REFERENCES branches (id),
    expense_number      TEXT,
    expense_date        TEXT,
    category_account_id INTEGER REFERENCES chart_of_accounts (id),
    supplier_id         INTEGER REFERENCES suppliers (id),
    amount              INTEGER NOT NULL DEFAULT 0,
    vat_amount          INTEGER NOT NULL DEFAULT 0,
    -- "cash", "momo", "airtel", "card" or "bank".
    payment_method      TEXT,
    reference           TEXT,
    description         TEXT,
    -- The receipt photo, a path inside the data folder.
    receipt_path        TEXT,
    approved_by         INTEGER REFERENCES users (id),
    -- Who recorded it.
    user_id             INTEGER REFERENCES users (id),
    created_by          INTEGER REFERENCES users (id),
    updated_by          INTEGER REFERENCES users (id),
    created_at          TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at          TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency            TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate       TEXT NOT NULL DEFAULT '1.000000',
    base_amount         INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_expenses_business_id ON expenses (business_id);
CREATE INDEX ix_expenses_branch_id ON expenses (branch_id);
