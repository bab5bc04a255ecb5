-- Each person's inbox version, raised by the database itself in the transaction of every change to the person's
-- rows, whichever code makes it (a row added, read, snoozed, changed or removed), so that the inbox screens can
-- keep what they read of an inbox between requests and read one row to know it still stands. A person without a
-- row has version 0; no row is removed with its person, so a version never goes back to a value it had.
CREATE TABLE notification_inbox_versions (
    user_id INTEGER PRIMARY KEY,
    version INTEGER NOT NULL
);

INSERT INTO notification_inbox_versions (user_id, version) SELECT DISTINCT user_id, 1 FROM notifications;

CREATE TRIGGER tr_notification_inbox_version_insert AFTER INSERT ON notifications BEGIN
    INSERT INTO notification_inbox_versions (user_id, version) VALUES (NEW.user_id, 1)
        ON CONFLICT (user_id) DO UPDATE SET version = version + 1;
END;

CREATE TRIGGER tr_notification_inbox_version_update AFTER UPDATE ON notifications BEGIN
    INSERT INTO notification_inbox_versions (user_id, version) VALUES (NEW.user_id, 1)
        ON CONFLICT (user_id) DO UPDATE SET version = version + 1;
    INSERT INTO notification_inbox_versions (user_id, version) SELECT OLD.user_id, 1 WHERE OLD.user_id != NEW.user_id
        ON CONFLICT (user_id) DO UPDATE SET version = version + 1;
END;

CREATE TRIGGER tr_notification_inbox_version_delete AFTER DELETE ON notifications BEGIN
    INSERT INTO notification_inbox_versions (user_id, version) VALUES (OLD.user_id, 1)
        ON CONFLICT (user_id) DO UPDATE SET version = version + 1;
END;
