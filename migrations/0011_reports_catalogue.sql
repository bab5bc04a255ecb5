-- The report engine's tables: the persisted copy of the report catalogue, each user's starred reports, and the
-- schedule of recurring deliveries (kept for a later delivery; nothing reads or writes it yet).
--
-- Conventions are those of 0001_core_tables.sql.

-- One row per report key ever registered, seeded at start-up. A row is never updated or deleted: a report that
-- is renamed or removed later keeps its old row.
CREATE TABLE report_definitions (
    id                      INTEGER PRIMARY KEY,
    report_key              TEXT NOT NULL UNIQUE,
    name                    TEXT NOT NULL,
    module                  TEXT,
    description             TEXT,
    required_permission     TEXT,
    default_parameters_json TEXT
);

-- A report a user starred. There is no unique key: unstarring deletes every row of the user, business and key.
CREATE TABLE saved_reports (
    id              INTEGER PRIMARY KEY,
    business_id     INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    user_id         INTEGER REFERENCES users (id) ON DELETE CASCADE,
    report_key      TEXT NOT NULL,
    name            TEXT,
    parameters_json TEXT,
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_saved_reports_business_id ON saved_reports (business_id);
CREATE INDEX ix_saved_reports_user ON saved_reports (user_id, business_id, report_key);

CREATE TABLE scheduled_reports (
    id              INTEGER PRIMARY KEY,
    business_id     INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    report_key      TEXT NOT NULL,
    parameters_json TEXT,
    frequency       TEXT,
    recipients      TEXT,
    delivery_method TEXT,
    last_run_at     TEXT,
    next_run_at     TEXT,
    is_active       INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
    created_by      INTEGER REFERENCES users (id),
    updated_by      INTEGER REFERENCES users (id),
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_scheduled_reports_business_id ON scheduled_reports (business_id);
