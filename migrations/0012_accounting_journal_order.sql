-- The journal lists a business's newest entries first (date, then id): an index in that order lets the list
-- stop after its page instead of sorting every entry of the business.
CREATE INDEX ix_journal_entries_business_date ON journal_entries (business_id, entry_date, id);
