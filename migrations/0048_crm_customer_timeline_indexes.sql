-- A customer's page reads the latest of the customer's returns, quotations and delivery notes. Without an index on
-- the customer those reads walked every return, quotation and delivery note of the business on every visit.
CREATE INDEX ix_sales_returns_customer_id ON sales_returns (customer_id);
CREATE INDEX ix_quotations_customer_id ON quotations (customer_id);
CREATE INDEX ix_delivery_notes_customer_id ON delivery_notes (customer_id);
