-- What a till close takes off the cash received before it compares the count: the returns refunded in cash and
-- the owner's drawings paid in cash at the branch within the close's window. The expected cash of a close is then
-- the cash received less these two, as the daily summary's cash expected in the till is. Closes made before this
-- took nothing off, which these columns' 0 records truthfully.

ALTER TABLE till_closes ADD COLUMN cash_refunded INTEGER NOT NULL DEFAULT 0;
ALTER TABLE till_closes ADD COLUMN cash_drawings INTEGER NOT NULL DEFAULT 0;
