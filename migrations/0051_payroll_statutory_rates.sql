-- The statutory rate tables payroll deducts PAYE, NSSF and LST by, the versioned and sourced sets they belong to
-- with their append-only trail, and the payroll runs whose approval locks the sets they used.
--
-- Conventions are those of 0001_core_tables.sql and 0002_ledger.sql: money in whole shillings, calendar dates as
-- "YYYY-MM-DD", instants in UTC, booleans as 0 or 1. A percentage is text with exactly two decimals, as
-- tax_rates.rate is, and is never read through floating point.

-- One schedule of one kind ("paye", "nssf" or "lst"), where its figures came from, who checked them against that
-- source, who accepted paying people on them, when they stopped applying and when an approved run locked them.
CREATE TABLE statutory_rate_sets (
    id                  INTEGER PRIMARY KEY,
    business_id         INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    kind                TEXT NOT NULL CHECK (kind IN ('paye', 'nssf', 'lst')),
    label               TEXT NOT NULL,
    -- LST sets only; empty is the fallback schedule for districts without their own.
    district            TEXT,
    effective_from      TEXT NOT NULL,
    -- Empty while the set is open.
    effective_to        TEXT,
    legal_source        TEXT,
    source_url          TEXT,
    source_retrieved_on TEXT,
    status              TEXT NOT NULL DEFAULT 'draft'
                        CHECK (status IN ('draft', 'verified', 'approved', 'superseded')),
    verified_by         INTEGER REFERENCES users (id),
    -- The names are kept beside the user references, so the record reads the same after an account goes.
    verified_by_name    TEXT,
    verified_at         TEXT,
    verification_notes  TEXT,
    approved_by         INTEGER REFERENCES users (id),
    approved_by_name    TEXT,
    -- The decision that counts as approval, whatever the status later becomes.
    approved_at         TEXT,
    approval_notes      TEXT,
    -- Stamped once, by the first approved payroll run that used the set.
    locked_at           TEXT,
    created_by          INTEGER REFERENCES users (id),
    updated_by          INTEGER REFERENCES users (id),
    created_at          TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at          TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_statutory_rate_sets_business_id ON statutory_rate_sets (business_id);
CREATE INDEX ix_statutory_rate_sets_kind ON statutory_rate_sets (kind);
CREATE INDEX ix_statutory_rate_sets_district ON statutory_rate_sets (district);
CREATE INDEX ix_statutory_rate_sets_status ON statutory_rate_sets (status);

-- The trail of every event in a set's life: rows are only ever added.
CREATE TABLE statutory_rate_amendments (
    id          INTEGER PRIMARY KEY,
    business_id INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    rate_set_id INTEGER NOT NULL REFERENCES statutory_rate_sets (id),
    action      TEXT NOT NULL
                CHECK (action IN ('created', 'verified', 'approved', 'superseded', 'locked', 'edit_refused')),
    actor_id    INTEGER REFERENCES users (id),
    actor_name  TEXT,
    at          TEXT NOT NULL,
    reason      TEXT,
    -- A JSON object.
    detail      TEXT
);
CREATE INDEX ix_statutory_rate_amendments_business_id ON statutory_rate_amendments (business_id);
CREATE INDEX ix_statutory_rate_amendments_rate_set_id ON statutory_rate_amendments (rate_set_id);
CREATE TRIGGER statutory_rate_amendments_never_change BEFORE UPDATE ON statutory_rate_amendments
BEGIN
    SELECT RAISE(ABORT, 'the statutory rate trail is append-only');
END;
CREATE TRIGGER statutory_rate_amendments_never_go BEFORE DELETE ON statutory_rate_amendments
BEGIN
    SELECT RAISE(ABORT, 'the statutory rate trail is append-only');
END;

-- One progressive PAYE band of one residency; a row without a set is a legacy row.
CREATE TABLE paye_brackets (
    id             INTEGER PRIMARY KEY,
    business_id    INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    rate_set_id    INTEGER REFERENCES statutory_rate_sets (id),
    residency      TEXT NOT NULL DEFAULT 'resident' CHECK (residency IN ('resident', 'non_resident')),
    lower_bound    INTEGER NOT NULL DEFAULT 0,
    -- Empty for the open-ended top band.
    upper_bound    INTEGER,
    rate           TEXT NOT NULL CHECK (rate GLOB '[0-9].[0-9][0-9]'
                                        OR rate GLOB '[0-9][0-9].[0-9][0-9]'
                                        OR rate GLOB '[0-9][0-9][0-9].[0-9][0-9]'),
    fixed_amount   INTEGER NOT NULL DEFAULT 0,
    effective_from TEXT,
    effective_to   TEXT,
    description    TEXT,
    created_by     INTEGER REFERENCES users (id),
    updated_by     INTEGER REFERENCES users (id),
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency       TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate  TEXT NOT NULL DEFAULT '1.000000',
    base_amount    INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_paye_brackets_business_id ON paye_brackets (business_id);
CREATE INDEX ix_paye_brackets_rate_set_id ON paye_brackets (rate_set_id);

-- The NSSF shares as percentages of the pensionable pay.
CREATE TABLE nssf_rates (
    id             INTEGER PRIMARY KEY,
    business_id    INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    rate_set_id    INTEGER REFERENCES statutory_rate_sets (id),
    employee_rate  TEXT NOT NULL CHECK (employee_rate GLOB '[0-9].[0-9][0-9]'
                                        OR employee_rate GLOB '[0-9][0-9].[0-9][0-9]'
                                        OR employee_rate GLOB '[0-9][0-9][0-9].[0-9][0-9]'),
    employer_rate  TEXT NOT NULL CHECK (employer_rate GLOB '[0-9].[0-9][0-9]'
                                        OR employer_rate GLOB '[0-9][0-9].[0-9][0-9]'
                                        OR employer_rate GLOB '[0-9][0-9][0-9].[0-9][0-9]'),
    -- Empty: no ceiling on the pensionable pay.
    ceiling        INTEGER,
    effective_from TEXT,
    effective_to   TEXT,
    description    TEXT,
    created_by     INTEGER REFERENCES users (id),
    updated_by     INTEGER REFERENCES users (id),
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_nssf_rates_business_id ON nssf_rates (business_id);
CREATE INDEX ix_nssf_rates_rate_set_id ON nssf_rates (rate_set_id);

-- One band of a district's LST schedule (an empty district: the fallback schedule). Both bounds are inclusive.
CREATE TABLE lst_bands (
    id                 INTEGER PRIMARY KEY,
    business_id        INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    rate_set_id        INTEGER REFERENCES statutory_rate_sets (id),
    -- A name from the list of Uganda's districts.
    district           TEXT,
    income_lower_bound INTEGER NOT NULL DEFAULT 0,
    -- Empty: open-ended.
    income_upper_bound INTEGER,
    annual_amount      INTEGER NOT NULL DEFAULT 0,
    -- A JSON list of calendar month numbers, such as [7, 8, 9, 10].
    deduction_months   TEXT,
    effective_from     TEXT,
    effective_to       TEXT,
    description        TEXT,
    created_by         INTEGER REFERENCES users (id),
    updated_by         INTEGER REFERENCES users (id),
    created_at         TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at         TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency           TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate      TEXT NOT NULL DEFAULT '1.000000',
    base_amount        INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_lst_bands_business_id ON lst_bands (business_id);
CREATE INDEX ix_lst_bands_rate_set_id ON lst_bands (rate_set_id);
CREATE INDEX ix_lst_bands_district ON lst_bands (district);

-- One month's pay for the employees of one branch: "draft" (also once calculated), "approved", "paid" or
-- "reversed".
CREATE TABLE payroll_runs (
    id               INTEGER PRIMARY KEY,
    business_id      INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_id        INTEGER REFERENCES branches (id),
    -- From the business's "payroll_run" counter.
    run_number       TEXT,
    period_month     INTEGER CHECK (period_month BETWEEN 1 AND 12),
    period_year      INTEGER,
    status           TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'approved', 'paid', 'reversed')),
    gross_total      INTEGER NOT NULL DEFAULT 0,
    deductions_total INTEGER NOT NULL DEFAULT 0,
    net_total        INTEGER NOT NULL DEFAULT 0,
    -- Who created the run.
    processed_by     INTEGER REFERENCES users (id),
    approved_by      INTEGER REFERENCES users (id),
    approved_at      TEXT,
    paid_at          TEXT,
    paye_rate_set_id INTEGER REFERENCES statutory_rate_sets (id),
    nssf_rate_set_id INTEGER REFERENCES statutory_rate_sets (id),
    lst_rate_set_id  INTEGER REFERENCES statutory_rate_sets (id),
    -- The reversed run this run replaces.
    amends_run_id    INTEGER REFERENCES payroll_runs (id),
    reversed_at      TEXT,
    reversed_by      INTEGER REFERENCES users (id),
    reversal_reason  TEXT,
    created_by       INTEGER REFERENCES users (id),
    updated_by       INTEGER REFERENCES users (id),
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency         TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate    TEXT NOT NULL DEFAULT '1.000000',
    base_amount      INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_payroll_runs_business_id ON payroll_runs (business_id);
CREATE INDEX ix_payroll_runs_branch_id ON payroll_runs (branch_id);
-- The period close, the attendance lock and the rate-set lock look runs up by month.
CREATE INDEX ix_payroll_runs_business_period ON payroll_runs (business_id, period_year, period_month);
CREATE INDEX ix_payroll_runs_paye_rate_set_id ON payroll_runs (paye_rate_set_id);
CREATE INDEX ix_payroll_runs_nssf_rate_set_id ON payroll_runs (nssf_rate_set_id);
CREATE INDEX ix_payroll_runs_lst_rate_set_id ON payroll_runs (lst_rate_set_id);
