-- The customer search by code: a trigram index of the customers' codes, so that a search for text inside a code
-- reads the few customers whose codes hold its trigrams instead of walking every code of the business.
--
-- The index holds a row per customer with a code, active or not, its rowid the customer's id; the triggers below
-- keep it as customers are added, given another code and deleted. The trigram tokenizer folds case for every
-- letter, a little wider than the ASCII-only case blindness of LIKE, so the index answers the candidates and the
-- search keeps its LIKE over the customers for the exact answer.
CREATE VIRTUAL TABLE customer_code_search USING fts5 (customer_code, tokenize = 'trigram');

INSERT INTO customer_code_search (rowid, customer_code)
SELECT id, customer_code FROM customers WHERE customer_code IS NOT NULL;

CREATE TRIGGER tr_customer_code_search_insert AFTER INSERT ON customers WHEN new.customer_code IS NOT NULL BEGIN
    INSERT INTO customer_code_search (rowid, customer_code) VALUES (new.id, new.customer_code);
END;

CREATE TRIGGER tr_customer_code_search_update AFTER UPDATE OF id, customer_code ON customers BEGIN
    DELETE FROM customer_code_search WHERE rowid = old.id;
    INSERT INTO customer_code_search (rowid, customer_code)
    SELECT new.id, new.customer_code WHERE new.customer_code IS NOT NULL;
END;

CREATE TRIGGER tr_customer_code_search_delete AFTER DELETE ON customers BEGIN
    DELETE FROM customer_code_search WHERE rowid = old.id;
END;
