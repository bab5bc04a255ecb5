-- The customer statement's range reads: a customer's invoices by sale date and its payments by the instant they
-- were received, each read in order from the index instead of sorting every row of the customer.
CREATE INDEX ix_sales_invoices_customer_sale_date ON sales_invoices (customer_id, sale_date);
CREATE INDEX ix_payments_customer_received_at ON payments (customer_id, received_at);
-- The customer list's pages by name: with the id as the tie-break, read in index order rather than sorted whole.
CREATE INDEX ix_customers_business_name_id ON customers (business_id, business_name, id);
