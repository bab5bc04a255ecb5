-- The customer search by phone and by name: a trigram index of the customers' phones and names, so that a search
-- for text inside them reads the few customers that may hold it instead of walking the business's name index to
-- its end (a phone no name holds, a name no phone holds, each walked every customer).
--
-- The index holds a row per customer, active or not, its rowid the customer's id; the triggers below keep it as
-- customers are added, changed and deleted. As with the codes, the tokenizer folds case a little wider than LIKE,
-- so the index answers the candidates and the search keeps its LIKE over the customers for the exact answer.
CREATE VIRTUAL TABLE customer_search USING fts5 (phone, alt_phone, business_name, contact_person, tokenize = 'trigram');

INSERT INTO customer_search (rowid, phone, alt_phone, business_name, contact_person)
SELECT id, phone, alt_phone, business_name, contact_person FROM customers;

CREATE TRIGGER tr_customer_search_insert AFTER INSERT ON customers BEGIN
    INSERT INTO customer_search (rowid, phone, alt_phone, business_name, contact_person)
    VALUES (new.id, new.phone, new.alt_phone, new.business_name, new.contact_person);
END;

CREATE TRIGGER tr_customer_search_update AFTER UPDATE OF id, phone, alt_phone, business_name, contact_person
ON customers BEGIN
    DELETE FROM customer_search WHERE rowid = old.id;
    INSERT INTO customer_search (rowid, phone, alt_phone, business_name, contact_person)
    VALUES (new.id, new.phone, new.alt_phone, new.business_name, new.contact_person);
END;

CREATE TRIGGER tr_customer_search_delete AFTER DELETE ON customers BEGIN
    DELETE FROM customer_search WHERE rowid = old.id;
END;
