-- rebuild
-- The people of the business: the full employee record, positions, attendance, leave types, requests and
-- balances, the onboarding and offboarding checklists, contracts, disciplinary records, performance reviews and
-- training.
--
-- Conventions are those of 0001_core_tables.sql and 0002_ledger.sql: money in whole shillings, calendar dates as
-- "YYYY-MM-DD", instants in UTC, booleans as 0 or 1.
--
-- The employees table of 0002 (with the user link of 0013) held only what the ledger side needed; it is rebuilt
-- here with every column of the record. material_issues, asset_assignments and requisitions refer to it, hence
-- the rebuild marker. Every row keeps its id, its values and its user link; a row without a status becomes
-- "active"; the new columns take their defaults. The departments table of 0021 already has its full set of
-- columns and stays as it is.

-- A job title of the business, optionally within a department.
CREATE TABLE positions (
    id            INTEGER PRIMARY KEY,
    business_id   INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    title         TEXT NOT NULL,
    department_id INTEGER REFERENCES departments (id),
    grade         TEXT,
    description   TEXT,
    created_by    INTEGER REFERENCES users (id),
    updated_by    INTEGER REFERENCES users (id),
    created_at    TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at    TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_positions_business_id ON positions (business_id);

-- A person of the business; never deleted. "active" or "terminated" (the importer may also write "on_leave",
-- which counts as not active).
CREATE TABLE employees_rebuilt (
    id                  INTEGER PRIMARY KEY,
    business_id         INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    -- Where the employee works.
    branch_id           INTEGER REFERENCES branches (id),
    -- From the business's "employee" counter ("EMP-2026-0001"), or the business's own; not declared unique.
    employee_number     TEXT,
    first_name          TEXT NOT NULL,
    last_name           TEXT NOT NULL,
    national_id         TEXT,
    tin_number          TEXT,
    nssf_number         TEXT,
    -- "resident" or "non_resident": which PAYE brackets apply.
    tax_residency       TEXT NOT NULL DEFAULT 'resident',
    -- "+256" and nine digits when entered through the screens or the importer.
    phone               TEXT,
    email               TEXT,
    date_of_birth       TEXT,
    gender              TEXT,
    address             TEXT,
    department_id       INTEGER REFERENCES departments (id),
    position_id         INTEGER REFERENCES positions (id),
    -- "casual", "contract", "permanent" or "probation".
    employment_type     TEXT NOT NULL DEFAULT 'permanent',
    hire_date           TEXT,
    -- The last day of employment.
    end_date            TEXT,
    status              TEXT NOT NULL DEFAULT 'active',
    bank_name           TEXT,
    bank_account        TEXT,
    mobile_money_number TEXT,
    emergency_contact   TEXT,
    -- The user account of this employee: their self-service rights.
    user_id             INTEGER REFERENCES users (id),
    created_by          INTEGER REFERENCES users (id),
    updated_by          INTEGER REFERENCES users (id),
    created_at          TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at          TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO employees_rebuilt (id, business_id, branch_id, employee_number, first_name, last_name, status, user_id)
SELECT id, business_id, branch_id, employee_number, first_name, last_name, coalesce(status, 'active'), user_id
FROM employees;
DROP TABLE employees;
ALTER TABLE employees_rebuilt RENAME TO employees;
CREATE INDEX ix_employees_business_id ON employees (business_id);
CREATE INDEX ix_employees_branch_id ON employees (branch_id);
CREATE INDEX ix_employees_user_id ON employees (user_id);
-- The duplicate-phone warning of the employee forms.
CREATE INDEX ix_employees_business_phone ON employees (business_id, phone);

-- One row per employee and date, kept so by its only writer.
CREATE TABLE attendance (
    id           INTEGER PRIMARY KEY,
    employee_id  INTEGER NOT NULL REFERENCES employees (id),
    date         TEXT,
    clock_in     TEXT,
    clock_out    TEXT,
    hours_worked REAL,
    -- "present", "absent", "late", "half_day" or "on_leave".
    status       TEXT,
    notes        TEXT
);
CREATE INDEX ix_attendance_employee_id ON attendance (employee_id);
CREATE INDEX ix_attendance_date_employee ON attendance (date, employee_id);

-- A kind of leave; without days_per_year it never accrues. Names are unique within a business ignoring case,
-- by the check of the leave-type form.
CREATE TABLE leave_types (
    id              INTEGER PRIMARY KEY,
    business_id     INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    name            TEXT NOT NULL,
    days_per_year   INTEGER,
    is_paid         INTEGER NOT NULL DEFAULT 1 CHECK (is_paid IN (0, 1)),
    carries_forward INTEGER NOT NULL DEFAULT 0 CHECK (carries_forward IN (0, 1)),
    created_by      INTEGER REFERENCES users (id),
    updated_by      INTEGER REFERENCES users (id),
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_leave_types_business_id ON leave_types (business_id);

-- "pending", then "approved" or "rejected"; approved_by and approved_at record the decision either way.
CREATE TABLE leave_requests (
    id            INTEGER PRIMARY KEY,
    employee_id   INTEGER NOT NULL REFERENCES employees (id),
    leave_type_id INTEGER NOT NULL REFERENCES leave_types (id),
    start_date    TEXT,
    end_date      TEXT,
    -- The weekdays of the period.
    days          REAL,
    reason        TEXT,
    status        TEXT NOT NULL DEFAULT 'pending',
    approved_by   INTEGER REFERENCES users (id),
    approved_at   TEXT
);
CREATE INDEX ix_leave_requests_employee_id ON leave_requests (employee_id);

-- One row per employee, leave type and calendar year; balance is always entitled minus taken.
CREATE TABLE leave_balances (
    id            INTEGER PRIMARY KEY,
    employee_id   INTEGER NOT NULL REFERENCES employees (id),
    leave_type_id INTEGER NOT NULL REFERENCES leave_types (id),
    year          INTEGER NOT NULL,
    entitled      REAL,
    taken         REAL,
    balance       REAL
);
CREATE INDEX ix_leave_balances_employee_id ON leave_balances (employee_id);

-- A task of an employee's onboarding or offboarding list; done while done_at holds an instant. Never deleted.
CREATE TABLE employee_checklist_items (
    id          INTEGER PRIMARY KEY,
    business_id INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    employee_id INTEGER NOT NULL REFERENCES employees (id),
    -- "onboarding" or "offboarding".
    kind        TEXT NOT NULL,
    sequence    INTEGER NOT NULL DEFAULT 0,
    task        TEXT NOT NULL,
    done_at     TEXT,
    done_by     INTEGER REFERENCES users (id),
    note        TEXT,
    created_at  TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_employee_checklist_items_business_id ON employee_checklist_items (business_id);
CREATE INDEX ix_employee_checklist_items_employee ON employee_checklist_items (employee_id, kind);

CREATE TABLE contracts (
    id            INTEGER PRIMARY KEY,
    employee_id   INTEGER NOT NULL REFERENCES employees (id),
    contract_type TEXT,
    start_date    TEXT,
    end_date      TEXT,
    document_path TEXT,
    terms         TEXT
);
CREATE INDEX ix_contracts_employee_id ON contracts (employee_id);

CREATE TABLE disciplinary (
    id            INTEGER PRIMARY KEY,
    employee_id   INTEGER NOT NULL REFERENCES employees (id),
    incident_date TEXT,
    category      TEXT,
    description   TEXT,
    action_taken  TEXT,
    issued_by     INTEGER REFERENCES users (id)
);
CREATE INDEX ix_disciplinary_employee_id ON disciplinary (employee_id);

CREATE TABLE performance (
    id          INTEGER PRIMARY KEY,
    employee_id INTEGER NOT NULL REFERENCES employees (id),
    period      TEXT,
    rating      TEXT,
    reviewer_id INTEGER REFERENCES users (id),
    comments    TEXT
);
CREATE INDEX ix_performance_employee_id ON performance (employee_id);

CREATE TABLE training (
    id            INTEGER PRIMARY KEY,
    employee_id   INTEGER NOT NULL REFERENCES employees (id),
    course        TEXT,
    provider      TEXT,
    start_date    TEXT,
    end_date      TEXT,
    cost          INTEGER NOT NULL DEFAULT 0,
    currency      TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate TEXT NOT NULL DEFAULT '1.000000',
    base_amount   INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ix_training_employee_id ON training (employee_id);
