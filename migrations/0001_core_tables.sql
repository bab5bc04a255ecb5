-- Core platform tables: the business, its branches, roles and permissions, users with their vault
-- slots and sessions, enabled modules, document-number counters, the audit log and business settings.
--
-- Conventions shared by every table of the system:
--   * `id` is INTEGER PRIMARY KEY (the rowid, assigned by the database).
--   * Booleans are INTEGER 0/1 with a CHECK; text and date-times are TEXT. Date-times are UTC
--     without a zone: "YYYY-MM-DD HH:MM:SS" from CURRENT_TIMESTAMP, or with six fractional digits
--     when the application writes them.
--   * Money is INTEGER NOT NULL DEFAULT 0, whole shillings.
--   * created_at/updated_at default to the database clock. No trigger touches updated_at: the
--     application sets it on its own updates, and a plain SQL update that leaves it out keeps it.
--   * Business-scoped rows go with their business (ON DELETE CASCADE); business_id and branch_id
--     are indexed on every table that carries them.
--   * Columns of a composite primary key are declared NOT NULL: a rowid table would otherwise
--     accept NULL in them.
--   * Plain indexes are named ix_<table>_<column>.
--
-- businesses, branches and roles have no created_by/updated_by: users refers to all three, and
-- references back would form a cycle that SQLite cannot create.

CREATE TABLE businesses (
    id                              INTEGER PRIMARY KEY,
    business_name                   TEXT NOT NULL,
    trading_name                    TEXT,
    tin_number                      TEXT,
    vat_registered                  INTEGER NOT NULL DEFAULT 0 CHECK (vat_registered IN (0, 1)),
    prices_include_vat              INTEGER NOT NULL DEFAULT 0 CHECK (prices_include_vat IN (0, 1)),
    business_bears_transaction_fees INTEGER NOT NULL DEFAULT 1
                                        CHECK (business_bears_transaction_fees IN (0, 1)),
    vat_number                      TEXT,
    address                         TEXT,
    city                            TEXT,
    district                        TEXT,
    -- No table default: the application fills in "Uganda" when it inserts without a country.
    country                         TEXT,
    phone                           TEXT,
    email                           TEXT,
    logo_path                       TEXT,
    financial_year_start_month      INTEGER NOT NULL DEFAULT 7,
    base_currency                   TEXT NOT NULL DEFAULT 'UGX',
    business_category               TEXT,
    created_at                      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at                      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE branches (
    id             INTEGER PRIMARY KEY,
    business_id    INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    branch_code    TEXT NOT NULL,
    branch_name    TEXT NOT NULL,
    address        TEXT,
    city           TEXT,
    district       TEXT,
    phone          TEXT,
    email          TEXT,
    is_head_office INTEGER NOT NULL DEFAULT 0 CHECK (is_head_office IN (0, 1)),
    is_active      INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    CONSTRAINT uq_branches_business_code UNIQUE (business_id, branch_code)
);
CREATE INDEX ix_branches_business_id ON branches (business_id);

CREATE TABLE roles (
    id             INTEGER PRIMARY KEY,
    business_id    INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    role_name      TEXT NOT NULL,
    description    TEXT,
    -- The protected Owner role, which holds every permission.
    is_system_role INTEGER NOT NULL DEFAULT 0 CHECK (is_system_role IN (0, 1)),
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    CONSTRAINT uq_roles_business_name UNIQUE (business_id, role_name)
);
CREATE INDEX ix_roles_business_id ON roles (business_id);

-- The global permission catalogue: it belongs to no business. A permission's code is module.action.
CREATE TABLE permissions (
    id          INTEGER PRIMARY KEY,
    module      TEXT NOT NULL,
    action      TEXT NOT NULL,
    description TEXT,
    CONSTRAINT uq_permissions_module_action UNIQUE (module, action)
);

CREATE TABLE role_permissions (
    role_id       INTEGER NOT NULL REFERENCES roles (id) ON DELETE CASCADE,
    permission_id INTEGER NOT NULL REFERENCES permissions (id) ON DELETE CASCADE,
    PRIMARY KEY (role_id, permission_id)
);

CREATE TABLE users (
    id                    INTEGER PRIMARY KEY,
    business_id           INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    -- The user's own branch; NULL means the user works in all branches.
    branch_id             INTEGER REFERENCES branches (id),
    first_name            TEXT NOT NULL,
    last_name             TEXT NOT NULL,
    email                 TEXT,
    phone                 TEXT,
    username              TEXT NOT NULL,
    password_hash         TEXT NOT NULL,
    role_id               INTEGER REFERENCES roles (id),
    is_active             INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
    last_login_at         TEXT,
    -- Set when an administrator issued a temporary password.
    must_change_password  INTEGER NOT NULL DEFAULT 0 CHECK (must_change_password IN (0, 1)),
    failed_login_attempts INTEGER NOT NULL DEFAULT 0,
    locked_until          TEXT,
    created_by            INTEGER REFERENCES users (id),
    updated_by            INTEGER REFERENCES users (id),
    created_at            TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at            TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    CONSTRAINT uq_users_business_username UNIQUE (business_id, username)
);
CREATE INDEX ix_users_business_id ON users (business_id);
CREATE INDEX ix_users_branch_id ON users (branch_id);
CREATE INDEX ix_users_email ON users (email);
CREATE INDEX ix_users_phone ON users (phone);
CREATE INDEX ix_users_username ON users (username);

-- The installation's backup data key, wrapped under a key derived from the user's password.
-- WITHOUT ROWID keeps user_id from becoming a rowid alias: an alias would quietly take the next
-- free rowid when an insert leaves it NULL, attaching the slot to whichever user has that id.
-- kdf has no table default: the application writes "argon2id" when it inserts without one.
-- The slot is part of its user and goes with it.
CREATE TABLE user_vault_slots (
    user_id         INTEGER NOT NULL PRIMARY KEY REFERENCES users (id) ON DELETE CASCADE,
    kdf             TEXT NOT NULL,
    salt            TEXT NOT NULL,
    time_cost       INTEGER NOT NULL,
    memory_cost     INTEGER NOT NULL,
    parallelism     INTEGER NOT NULL,
    wrapped_key     TEXT NOT NULL,
    nonce           TEXT NOT NULL,
    key_fingerprint TEXT NOT NULL,
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
) WITHOUT ROWID;

-- One row per module switched on; switching it off deletes the row.
CREATE TABLE enabled_modules (
    business_id INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    key         TEXT NOT NULL,
    enabled_at  TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    enabled_by  INTEGER REFERENCES users (id),
    CONSTRAINT pk_enabled_modules PRIMARY KEY (business_id, key)
);
CREATE INDEX ix_enabled_modules_business_id ON enabled_modules (business_id);

-- Document-number counters: one row per key, year and branch, or per key and year for a sequence
-- not kept per branch (branch_id NULL). A PRIMARY KEY (key, year, branch_id) would not say that:
-- SQLite takes every NULL as distinct, so it would allow any number of business-wide rows, and a
-- WITHOUT ROWID table would refuse NULL outright. The unique index below is the table's key; it
-- folds "no branch" into 0, an id the database never assigns. Allocation can name it as the
-- conflict target: ON CONFLICT (key, year, ifnull(branch_id, 0)).
-- The table has no business column, so a branch's counters go with the branch itself; otherwise
-- they alone would stop a business from being deleted with its branches.
CREATE TABLE document_sequences (
    key         TEXT NOT NULL,
    year        INTEGER NOT NULL,
    branch_id   INTEGER REFERENCES branches (id) ON DELETE CASCADE,
    prefix      TEXT NOT NULL,
    next_number INTEGER NOT NULL DEFAULT 1
);
CREATE UNIQUE INDEX uq_document_sequences_key_year_branch
    ON document_sequences (key, year, ifnull(branch_id, 0));

-- Append-only: rows outlive what they describe. branch_id has no reference constraint, and the
-- user_id of a deleted user becomes NULL rather than blocking the deletion or taking the row along.
CREATE TABLE audit_log (
    id         INTEGER PRIMARY KEY,
    table_name TEXT NOT NULL,
    record_id  INTEGER NOT NULL,
    action     TEXT NOT NULL,
    -- JSON object of field name to [old value, new value].
    changes    TEXT CHECK (changes IS NULL OR json_valid(changes)),
    user_id    INTEGER REFERENCES users (id) ON DELETE SET NULL,
    branch_id  INTEGER,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_audit_log_table_name ON audit_log (table_name);
CREATE INDEX ix_audit_log_record_id ON audit_log (record_id);
CREATE INDEX ix_audit_log_created_at ON audit_log (created_at);

-- Business settings; value is always text, read according to value_type.
CREATE TABLE settings (
    business_id INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    key         TEXT NOT NULL,
    value       TEXT,
    value_type  TEXT NOT NULL DEFAULT 'string',
    module      TEXT,
    description TEXT,
    CONSTRAINT pk_settings PRIMARY KEY (business_id, key)
);
CREATE INDEX ix_settings_business_id ON settings (business_id);

-- One row per signed-in device; an expired row stays until sign-out or revocation.
CREATE TABLE sessions (
    id           INTEGER PRIMARY KEY,
    user_id      INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    token        TEXT NOT NULL CONSTRAINT uq_sessions_token UNIQUE,
    created_at   TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    expires_at   TEXT NOT NULL,
    ip_address   TEXT,
    user_agent   TEXT,
    last_seen_at TEXT
);
CREATE INDEX ix_sessions_user_id ON sessions (user_id);
