-- A record's latest approval request is looked up by its entity type and id alone, wherever the record's module
-- asks (a sale's credit override, a quotation, a requisition, a stock take): ids are unique per entity type
-- across businesses. The index on (business_id, entity_type, entity_id) cannot serve that lookup, which scanned
-- every request the file holds.
CREATE INDEX ix_approval_requests_entity_latest
    ON approval_requests (entity_type, entity_id, requested_at DESC, id DESC);
