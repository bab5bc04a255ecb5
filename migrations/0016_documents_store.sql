-- The document store: folders, the documents with their superseded versions, the text templates documents are
-- merged from, and the sign-off rows of documents.
--
-- Conventions are those of 0001_core_tables.sql. The tables hold paths relative to the uploads folder and
-- metadata, never file bytes. Versions and sign-off rows carry no business column: they belong to the business of
-- their document. Identical content is stored once per business, so several documents may name one file_path.
-- documents.linked_record_id names a record of the module in linked_module and has no reference: the record may
-- live in any module's table.

CREATE TABLE folders (
    id               INTEGER PRIMARY KEY,
    business_id      INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    parent_folder_id INTEGER REFERENCES folders (id),
    name             TEXT NOT NULL,
    module           TEXT,
    is_system_folder INTEGER NOT NULL DEFAULT 0,
    created_by       INTEGER REFERENCES users (id),
    updated_by       INTEGER REFERENCES users (id),
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_folders_business_id ON folders (business_id);

CREATE TABLE documents (
    id               INTEGER PRIMARY KEY,
    business_id      INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    folder_id        INTEGER REFERENCES folders (id),
    file_name        TEXT NOT NULL,
    -- "{module}/{YYYY}/{MM}/{32 hex digits}{extension}", forward slashes.
    file_path        TEXT NOT NULL,
    file_size        INTEGER,
    mime_type        TEXT,
    version          INTEGER DEFAULT 1,
    uploaded_by      INTEGER REFERENCES users (id),
    uploaded_at      TEXT,
    linked_module    TEXT,
    linked_record_id INTEGER,
    tags             TEXT,
    is_archived      INTEGER NOT NULL DEFAULT 0,
    -- The expiry of the paper the document holds, an ISO date.
    expires_at       TEXT,
    -- SHA-256 of the stored bytes, 64 lower-case hexadecimal digits.
    content_hash     TEXT,
    deleted_at       TEXT,
    deleted_by       INTEGER REFERENCES users (id),
    created_by       INTEGER REFERENCES users (id),
    updated_by       INTEGER REFERENCES users (id),
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_documents_business_id ON documents (business_id);
CREATE INDEX ix_documents_expires_at ON documents (expires_at);
-- The reuse look-up: the newest row of the business with the same content.
CREATE INDEX ix_documents_content_hash ON documents (content_hash, business_id, id);
-- The attachment widget's list of one record's documents.
CREATE INDEX ix_documents_link ON documents (business_id, linked_module, linked_record_id);

CREATE TABLE document_versions (
    id          INTEGER PRIMARY KEY,
    document_id INTEGER NOT NULL REFERENCES documents (id) ON DELETE CASCADE,
    version     INTEGER,
    file_path   TEXT NOT NULL,
    uploaded_by INTEGER REFERENCES users (id),
    uploaded_at TEXT
);
CREATE INDEX ix_document_versions_document_id ON document_versions (document_id);

CREATE TABLE document_templates (
    id             INTEGER PRIMARY KEY,
    business_id    INTEGER NOT NULL REFERENCES businesses (id) ON DELETE CASCADE,
    name           TEXT NOT NULL,
    template_type  TEXT,
    -- The stored template text, relative to the uploads folder.
    file_path      TEXT,
    module         TEXT,
    variables_json TEXT,
    created_by     INTEGER REFERENCES users (id),
    updated_by     INTEGER REFERENCES users (id),
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX ix_document_templates_business_id ON document_templates (business_id);

-- A document's sign-off: the approval engine's entity "document" names these rows by id.
CREATE TABLE approvals (
    id           INTEGER PRIMARY KEY,
    document_id  INTEGER NOT NULL REFERENCES documents (id) ON DELETE CASCADE,
    approver_id  INTEGER REFERENCES users (id),
    status       TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'approved', 'rejected')),
    comments     TEXT,
    requested_at TEXT,
    actioned_at  TEXT
);
CREATE INDEX ix_approvals_document_id ON approvals (document_id);
-- The rail's badge and the sign-off queue read the pending rows.
CREATE INDEX ix_approvals_status ON approvals (status, document_id);
