-- The reads of the daily sales summary and of the sales and receivables reports, each a range of one business's
-- rows in index order instead of a pass over every business's rows.

-- A business's invoices of a sale day (the summary, and the invoice window of the reports).
CREATE INDEX ix_sales_invoices_business_sale_date ON sales_invoices (business_id, sale_date);
-- The invoices voided within a day or a window.
CREATE INDEX ix_sales_invoices_business_voided ON sales_invoices (business_id, voided_at) WHERE voided_at IS NOT NULL;
-- The open invoices by due date (the sale date when there is none) and id, carrying what they owe: the debtors'
-- buckets are range sums read from this index alone, and its first rows are the oldest, in the order listed.
CREATE INDEX ix_sales_invoices_open_due
    ON sales_invoices (business_id, COALESCE(due_date, sale_date), id, balance_due)
    WHERE balance_due > 0 AND voided_at IS NULL;
-- The lines whose price was overridden.
CREATE INDEX ix_sales_invoice_items_overridden ON sales_invoice_items (invoice_id) WHERE override_by IS NOT NULL;
-- Returns and drawings by the instant they were made.
CREATE INDEX ix_sales_returns_business_created ON sales_returns (business_id, created_at);
CREATE INDEX ix_cash_drawings_business_drawn ON cash_drawings (business_id, drawn_at);
