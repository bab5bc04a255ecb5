-- The till's search keeps a copy of the active products' names and SKUs in memory, in name order, for a text that
-- many products hold. This number tells a server whether its copy is still the products' own: every change to
-- what the copy holds (a product added or deleted, renamed, given another SKU, moved to another business,
-- deactivated or reactivated) counts it up in the transaction that makes the change, whichever process makes it.
CREATE TABLE product_name_changes (
    id      INTEGER PRIMARY KEY CHECK (id = 1),
    changes INTEGER NOT NULL
);
INSERT INTO product_name_changes (id, changes) VALUES (1, 0);

CREATE TRIGGER tr_product_name_changes_insert AFTER INSERT ON products BEGIN
    UPDATE product_name_changes SET changes = changes + 1 WHERE id = 1;
END;

CREATE TRIGGER tr_product_name_changes_update AFTER UPDATE OF id, business_id, product_name, sku, is_active
ON products BEGIN
    UPDATE product_name_changes SET changes = changes + 1 WHERE id = 1;
END;

CREATE TRIGGER tr_product_name_changes_delete AFTER DELETE ON products BEGIN
    UPDATE product_name_changes SET changes = changes + 1 WHERE id = 1;
END;
