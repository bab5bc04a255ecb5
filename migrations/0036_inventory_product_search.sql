-- The till's search by name or SKU: a trigram index of the active products' names and SKUs, so that a search for
-- text inside a name reads the few products that hold its trigrams instead of every product.
--
-- The index holds a row per active product, its rowid the product's id; the triggers below keep it as products
-- are added, renamed, given another SKU, deactivated, reactivated and deleted. The trigram tokenizer folds case
-- for every letter, a little wider than the ASCII-only case blindness of LIKE, so the index answers the
-- candidates and the search keeps its LIKE over the products for the exact answer.
--
-- Each value is indexed with a space after it, so that two characters at the very end of a name still begin a
-- trigram ("lk " of "Milk"): a search of two characters looks for the trigrams that begin with them, through the
-- index's list of terms. A search is trimmed, so the space never matches on its own.

-- A text that many products hold, and one of one or two characters, are found by walking the business's products
-- in name order until enough active ones hold it. The name index the product list pages through also carries the
-- active flag and the SKU, so that the walk never reads the products themselves.
DROP INDEX ix_products_business_name;
CREATE INDEX ix_products_business_name ON products (business_id, product_name, id, is_active, sku);

CREATE VIRTUAL TABLE product_search USING fts5 (product_name, sku, tokenize = 'trigram');

-- The index's distinct trigrams, in order.
CREATE VIRTUAL TABLE product_search_terms USING fts5vocab (product_search, 'row');

INSERT INTO product_search (rowid, product_name, sku)
SELECT id, product_name || ' ', sku || ' ' FROM products WHERE is_active = 1;

CREATE TRIGGER tr_product_search_insert AFTER INSERT ON products WHEN new.is_active = 1 BEGIN
    INSERT INTO product_search (rowid, product_name, sku) VALUES (new.id, new.product_name || ' ', new.sku || ' ');
END;

CREATE TRIGGER tr_product_search_update AFTER UPDATE OF id, product_name, sku, is_active ON products BEGIN
    DELETE FROM product_search WHERE rowid = old.id;
    INSERT INTO product_search (rowid, product_name, sku)
    SELECT new.id, new.product_name || ' ', new.sku || ' ' WHERE new.is_active = 1;
END;

CREATE TRIGGER tr_product_search_delete AFTER DELETE ON products BEGIN
    DELETE FROM product_search WHERE rowid = old.id;
END;
