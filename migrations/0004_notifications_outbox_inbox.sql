-- Notifications: the transactional outbox that modules write events into next to the change they report, the
-- inbox of one row per person and notification, and each person's per-type choices.
--
-- Rows of the outbox and the inbox are never deleted, so a dedupe key once written stays taken for good; keys
-- that must repeat carry a period ("low_stock:1:4:2026-01-15").

-- The outbox. An event without a business addresses the users of every business. available_at is when the
-- event may next be delivered; processed_at is set once delivery succeeded.
CREATE TABLE outbox_events (
    id           INTEGER PRIMARY KEY,
    business_id  INTEGER REFERENCES businesses (id) ON DELETE CASCADE,
    event_type   TEXT NOT NULL,
    payload      TEXT NOT NULL CHECK (json_valid(payload) AND json_type(payload) = 'object'),
    dedupe_key   TEXT CONSTRAINT uq_outbox_events_dedupe_key UNIQUE,
    created_at   TEXT NOT NULL,
    available_at TEXT NOT NULL,
    processed_at TEXT,
    attempts     INTEGER NOT NULL DEFAULT 0,
    last_error   TEXT
);
CREATE INDEX ix_outbox_events_business_id ON outbox_events (business_id);
-- The delivery pass looks for the due events: not processed, available by now.
CREATE INDEX ix_outbox_events_processed_at_available_at ON outbox_events (processed_at, available_at);

-- The inbox: one row per recipient. A row is hidden from the inbox and the unread count while snoozed_until
-- lies in the future. A person's rows go with the person.
CREATE TABLE notifications (
    id              INTEGER PRIMARY KEY,
    business_id     INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    user_id         INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    type            TEXT NOT NULL,
    title           TEXT NOT NULL,
    message         TEXT NOT NULL,
    entity_type     TEXT,
    entity_id       INTEGER,
    severity        TEXT NOT NULL DEFAULT 'info',
    read_at         TEXT,
    link            TEXT,
    snoozed_until   TEXT,
    dedupe_key      TEXT CONSTRAINT uq_notifications_dedupe_key UNIQUE,
    source_event_id INTEGER REFERENCES outbox_events (id),
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_notifications_business_id ON notifications (business_id);
-- A person's unread rows with what the bell's count tests, so that the count reads the index alone.
CREATE INDEX ix_notifications_user_id_read_at ON notifications (user_id, read_at, snoozed_until);
-- The inbox and the dropdown in their order (unread first, newest first), so that a long inbox is not sorted to
-- show its first rows.
CREATE INDEX ix_notifications_inbox_order ON notifications (user_id, (read_at IS NOT NULL), created_at DESC, id DESC);
-- The inbox's snoozed rows, read as a range.
CREATE INDEX ix_notifications_user_id_snoozed_until ON notifications (user_id, snoozed_until);

-- One person's choice for one type; a type without a row is on. email and sms are always written 0 and no
-- delivery reads them.
CREATE TABLE notification_prefs (
    id          INTEGER PRIMARY KEY,
    business_id INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    user_id     INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    type        TEXT NOT NULL,
    in_app      INTEGER NOT NULL DEFAULT 1 CHECK (in_app IN (0, 1)),
    email       INTEGER NOT NULL DEFAULT 0 CHECK (email IN (0, 1)),
    sms         INTEGER NOT NULL DEFAULT 0 CHECK (sms IN (0, 1)),
    created_at  TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at  TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    CONSTRAINT uq_notification_prefs_business_user_type UNIQUE (business_id, user_id, type)
);
CREATE INDEX ix_notification_prefs_user_id ON notification_prefs (user_id);
