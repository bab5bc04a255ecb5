-- What the customer handed over for a sale: the sum of the tenders as the till took them, before the change was
-- taken off (the payments keep only what stayed in the till). The receipt shows it with the change, on the first
-- print and on every reprint. Sales made before this column existed have none, and their receipts show no change.
ALTER TABLE sales_invoices ADD COLUMN amount_tendered INTEGER;
