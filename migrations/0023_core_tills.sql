-- The tills: each browser that sells is known by the token of its long-lived cookie, minted the first time it
-- opens the sale screen, and says where its receipts come out. A till is never deleted; the token never changes.
CREATE TABLE tills (
    id           INTEGER PRIMARY KEY,
    business_id  INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    token        TEXT NOT NULL,
    till_name    TEXT NOT NULL,
    print_mode   TEXT NOT NULL DEFAULT 'install',
    printer_host TEXT,
    printer_port INTEGER NOT NULL DEFAULT 9100,
    last_seen_at TEXT,
    created_at   TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at   TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    CONSTRAINT uq_tills_token UNIQUE (token)
);
CREATE INDEX ix_tills_business_id ON tills (business_id);
