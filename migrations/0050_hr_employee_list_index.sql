-- The employee list shows a business's people by last name, then first name, at most 500 of them. With this index
-- it reads the first 500 in that order and stops, instead of sorting every employee of the business first.
CREATE INDEX ix_employees_business_name ON employees (business_id, last_name, first_name);
