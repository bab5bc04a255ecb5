-- A counter kept for the whole business (no branch) belongs to one business, so that two businesses of one
-- installation each count their own supplier payments from 1. A branch's counter needs no business: its branch
-- belongs to one. A business-wide counter without a business is one kept for the whole installation.
-- The supplier payment counters so far were shared by the installation; they continue as the first business's.

ALTER TABLE document_sequences ADD COLUMN business_id INTEGER REFERENCES businesses (id) ON DELETE CASCADE;

UPDATE document_sequences SET business_id = (SELECT min(id) FROM businesses)
 WHERE key = 'supplier_payment' AND branch_id IS NULL;

DROP INDEX uq_document_sequences_key_year_branch;
CREATE UNIQUE INDEX uq_document_sequences_key_year_branch
    ON document_sequences (key, year, ifnull(branch_id, 0), ifnull(business_id, 0));
