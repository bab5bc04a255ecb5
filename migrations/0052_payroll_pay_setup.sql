-- What each employee is paid: a dated chain of basic salaries, the business's allowance and deduction types with
-- each employee's monthly amount of them, and staff loans repaid by a fixed monthly instalment.
--
-- Conventions are those of 0001_core_tables.sql and 0002_ledger.sql: money in whole shillings, calendar dates as
-- "YYYY-MM-DD", instants in UTC, booleans as 0 or 1. Only the two type tables name a business; the others belong
-- to one through their employee.

-- One link of an employee's salary history: pay for one month, week or day from effective_from to effective_to.
-- Per employee the links start on strictly later days, each closed one ends the day before the next starts, and
-- at most one is open (an empty effective_to). Never edited otherwise, never deleted.
CREATE TABLE salary_structures (
    id             INTEGER PRIMARY KEY,
    employee_id    INTEGER NOT NULL REFERENCES employees (id),
    basic_salary   INTEGER NOT NULL DEFAULT 0,
    pay_frequency  TEXT CHECK (pay_frequency IN ('monthly', 'weekly', 'daily')),
    effective_from TEXT,
    effective_to   TEXT,
    currency       TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate  TEXT NOT NULL DEFAULT '1.000000',
    base_amount    INTEGER NOT NULL DEFAULT 0
);
-- The history and the structure in force over a period.
CREATE INDEX ix_salary_structures_employee_from ON salary_structures (employee_id, effective_from);

-- A kind of allowance of the business, named on payslip lines; a taxable one enters the PAYE base.
CREATE TABLE allowance_types (
    id               INTEGER PRIMARY KEY,
    business_id      INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    name             TEXT NOT NULL,
    is_taxable       INTEGER NOT NULL DEFAULT 1 CHECK (is_taxable IN (0, 1)),
    calculation_type TEXT,
    -- Offered by the assignment form; an assignment keeps its own amount.
    default_amount   INTEGER NOT NULL DEFAULT 0,
    created_by       INTEGER REFERENCES users (id),
    updated_by       INTEGER REFERENCES users (id),
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency         TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate    TEXT NOT NULL DEFAULT '1.000000',
    base_amount      INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_allowance_types_business_id ON allowance_types (business_id);

-- A kind of deduction of the business other than PAYE, NSSF and LST. A statutory row is never written by the pay
-- set-up and never read as a deduction.
CREATE TABLE deduction_types (
    id               INTEGER PRIMARY KEY,
    business_id      INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    name             TEXT NOT NULL,
    is_statutory     INTEGER NOT NULL DEFAULT 0 CHECK (is_statutory IN (0, 1)),
    calculation_type TEXT,
    default_amount   INTEGER NOT NULL DEFAULT 0,
    created_by       INTEGER REFERENCES users (id),
    updated_by       INTEGER REFERENCES users (id),
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    currency         TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate    TEXT NOT NULL DEFAULT '1.000000',
    base_amount      INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_deduction_types_business_id ON deduction_types (business_id);

-- An employee's monthly amount of one allowance type; one row per employee and type.
CREATE TABLE employee_allowances (
    id                INTEGER PRIMARY KEY,
    employee_id       INTEGER NOT NULL REFERENCES employees (id),
    allowance_type_id INTEGER NOT NULL REFERENCES allowance_types (id),
    amount            INTEGER NOT NULL DEFAULT 0,
    -- The day the type was first assigned; a later amount keeps it.
    effective_from    TEXT,
    currency          TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate     TEXT NOT NULL DEFAULT '1.000000',
    base_amount       INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX ux_employee_allowances_employee_type ON employee_allowances (employee_id, allowance_type_id);
CREATE INDEX ix_employee_allowances_allowance_type_id ON employee_allowances (allowance_type_id);

-- An employee's monthly amount of one deduction type; one row per employee and type.
CREATE TABLE employee_deductions (
    id                INTEGER PRIMARY KEY,
    employee_id       INTEGER NOT NULL REFERENCES employees (id),
    deduction_type_id INTEGER NOT NULL REFERENCES deduction_types (id),
    amount            INTEGER NOT NULL DEFAULT 0,
    -- Written 0 and not used.
    balance           INTEGER NOT NULL DEFAULT 0,
    effective_from    TEXT,
    currency          TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate     TEXT NOT NULL DEFAULT '1.000000',
    base_amount       INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX ux_employee_deductions_employee_type ON employee_deductions (employee_id, deduction_type_id);
CREATE INDEX ix_employee_deductions_deduction_type_id ON employee_deductions (deduction_type_id);

-- A staff loan, repaid through payroll: each calculation offers the smaller of the instalment and the balance,
-- and a payslip line "Loan repayment (loan_id=N)" records what it took. "closed" once the balance reaches 0.
CREATE TABLE loans (
    id                INTEGER PRIMARY KEY,
    employee_id       INTEGER NOT NULL REFERENCES employees (id),
    principal         INTEGER NOT NULL DEFAULT 0,
    balance           INTEGER NOT NULL DEFAULT 0,
    monthly_deduction INTEGER NOT NULL DEFAULT 0,
    start_date        TEXT,
    status            TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'closed')),
    currency          TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate     TEXT NOT NULL DEFAULT '1.000000',
    base_amount       INTEGER NOT NULL DEFAULT 0
);
-- An employee's active loan, and the loans list of one employee.
CREATE INDEX ix_loans_employee_status ON loans (employee_id, status);
