-- Replay keys of the sales screens. A page mints a key for each piece of work it posts (a sale, a hold, a resume,
-- a payment, a return, a till close) and sends it again when the answer was lost; the first request stores its
-- answer under the key in the same transaction as the record it wrote, so both commit or neither does, and a repeat
-- is answered from here without writing anything again. A key belongs to one business, one user and one kind of
-- work.
CREATE TABLE idempotency_keys (
    id          INTEGER PRIMARY KEY,
    business_id INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    user_id     INTEGER NOT NULL REFERENCES users (id),
    "key"       TEXT NOT NULL,
    -- "sale", "hold", "resume", ...: what the first request did.
    kind        TEXT NOT NULL,
    -- The record the first request wrote (an invoice, a held sale, ...), when there is one.
    record_id   INTEGER,
    -- The JSON the first request answered.
    answer_json TEXT NOT NULL,
    created_at  TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    CONSTRAINT uq_idempotency_keys_business_key UNIQUE (business_id, "key")
);
