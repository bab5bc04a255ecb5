-- Approvals: the rules a business sets for the sign-off of its documents, the requests that follow one document
-- through the matching rules, the append-only trail of what happened to each request, and the delegations that
-- hand an approver's right to decide to a colleague for a range of days.
--
-- Conventions are those of 0001_core_tables.sql, plus:
--   * Rules are never edited or deleted: a rule is switched off and a new one added.
--   * Actions are never updated or deleted.
--   * An Always rule stores the operator "=" and the threshold 0.

CREATE TABLE approval_rules (
    id                   INTEGER PRIMARY KEY,
    business_id          INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    entity_type          TEXT NOT NULL,
    -- "always", or one of the amount names "total", "amount", "transaction_value".
    condition_field      TEXT NOT NULL,
    operator             TEXT NOT NULL,
    threshold_value      INTEGER DEFAULT 0,
    approver_role_id     INTEGER NOT NULL REFERENCES roles (id),
    -- The stage number.
    sequence             INTEGER NOT NULL CHECK (sequence >= 1),
    is_active            INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
    label                TEXT,
    -- Empty or not positive: the stage never expires.
    expires_after_hours  INTEGER,
    escalate_to_role_id  INTEGER REFERENCES roles (id),
    currency             TEXT NOT NULL DEFAULT 'UGX',
    exchange_rate        TEXT NOT NULL DEFAULT '1.000000',
    base_amount          INTEGER NOT NULL DEFAULT 0,
    created_by           INTEGER REFERENCES users (id),
    updated_by           INTEGER REFERENCES users (id),
    created_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
-- A request's workflow (the active rules of one business and type) and the badge's rule of a request's current
-- stage, found from the index alone: the badge looks one up for every pending request.
CREATE INDEX ix_approval_rules_stage ON approval_rules (business_id, entity_type, sequence, approver_role_id, is_active,
                                                        condition_field, operator, threshold_value);

CREATE TABLE approval_requests (
    id                   INTEGER PRIMARY KEY,
    business_id          INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    entity_type          TEXT NOT NULL,
    entity_id            INTEGER NOT NULL,
    -- The rule that opened the request; empty on a request recorded as approved without a rule.
    rule_id              INTEGER REFERENCES approval_rules (id),
    status               TEXT NOT NULL DEFAULT 'pending'
                         CHECK (status IN ('pending', 'approved', 'rejected', 'expired', 'cancelled')),
    requested_by         INTEGER NOT NULL REFERENCES users (id),
    requested_at         TEXT NOT NULL,
    -- The sequence of the stage now waiting.
    current_stage        INTEGER NOT NULL DEFAULT 1,
    title                TEXT,
    amount               INTEGER,
    link                 TEXT,
    expires_at           TEXT,
    escalated_at         TEXT,
    escalated_to_role_id INTEGER REFERENCES roles (id),
    resolved_at          TEXT,
    resolved_by          INTEGER REFERENCES users (id),
    rejection_reason     TEXT,
    -- A JSON object chosen by the caller; an allowance that was used gains consumed_at and consumed_by.
    context_json         TEXT CHECK (context_json IS NULL OR (json_valid(context_json)
                                                              AND json_type(context_json) = 'object')),
    created_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
-- A document's newest request.
CREATE INDEX ix_approval_requests_entity ON approval_requests (business_id, entity_type, entity_id);
-- The queues, the badge and the expiry pass read the pending requests.
CREATE INDEX ix_approval_requests_status ON approval_requests (business_id, status, requested_at);
CREATE INDEX ix_approval_requests_expires_at ON approval_requests (status, expires_at);

CREATE TABLE approval_actions (
    id           INTEGER PRIMARY KEY,
    request_id   INTEGER NOT NULL REFERENCES approval_requests (id) ON DELETE CASCADE,
    -- The request's current stage when the row was written.
    stage        INTEGER NOT NULL,
    -- Who acted; empty for an escalation or an expiry.
    approver_id  INTEGER REFERENCES users (id),
    -- The delegator, when the actor decided under a delegation.
    on_behalf_of INTEGER REFERENCES users (id),
    action       TEXT NOT NULL
                 CHECK (action IN ('requested', 'approved', 'rejected', 'escalated', 'expired', 'cancelled')),
    comments     TEXT,
    actioned_at  TEXT NOT NULL
);
CREATE INDEX ix_approval_actions_request_id ON approval_actions (request_id);

CREATE TABLE approval_delegations (
    id           INTEGER PRIMARY KEY,
    business_id  INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    delegator_id INTEGER NOT NULL REFERENCES users (id),
    delegate_id  INTEGER NOT NULL REFERENCES users (id),
    -- Both days included, business dates.
    starts_on    TEXT NOT NULL,
    ends_on      TEXT NOT NULL,
    reason       TEXT,
    created_at   TEXT NOT NULL,
    created_by   INTEGER REFERENCES users (id),
    revoked_at   TEXT,
    revoked_by   INTEGER REFERENCES users (id)
);
CREATE INDEX ix_approval_delegations_business_id ON approval_delegations (business_id);
CREATE INDEX ix_approval_delegations_delegator_id ON approval_delegations (delegator_id);
CREATE INDEX ix_approval_delegations_delegate_id ON approval_delegations (delegate_id);
