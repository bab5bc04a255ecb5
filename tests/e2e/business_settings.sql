-- The business-wide employee counter as a year's first hires left it: EMP-{this year}-0001 to -0004 handed out.
INSERT INTO document_sequences (key, year, branch_id, prefix, next_number)
VALUES ('employee', CAST(strftime('%Y', 'now', 'localtime') AS INTEGER), NULL, 'EMP', 5);
