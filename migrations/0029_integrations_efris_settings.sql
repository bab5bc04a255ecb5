-- Each business's EFRIS connection: the environment, TIN and device number, the switch, the recorded
-- certification and the credential bundle the authority issues, kept only encrypted (base64 of a 12-byte nonce
-- followed by the AES-256-GCM ciphertext and tag under the installation data key) with a fingerprint that lets a
-- re-upload be recognised without decrypting anything. One row per business, made on first use.
CREATE TABLE efris_settings (
    id                      INTEGER PRIMARY KEY,
    business_id             INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    environment             TEXT NOT NULL DEFAULT 'sandbox' CHECK (environment IN ('sandbox', 'production')),
    tin                     TEXT,
    device_number           TEXT,
    enabled                 INTEGER NOT NULL DEFAULT 0 CHECK (enabled IN (0, 1)),
    -- The day of certification at 00:00.
    certified_at            TEXT,
    certification_reference TEXT,
    credentials_ciphertext  TEXT,
    -- 16 lowercase hexadecimal digits of the SHA-256 of the bundle's plaintext.
    credentials_fingerprint TEXT,
    credentials_updated_at  TEXT,
    created_by              INTEGER REFERENCES users (id),
    updated_by              INTEGER REFERENCES users (id),
    created_at              TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at              TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_efris_settings_business_id ON efris_settings (business_id);
