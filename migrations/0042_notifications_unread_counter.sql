-- Each person's count of unread rows (snoozed ones included), kept by the database itself in the transaction of
-- every change to the rows, whichever code makes it, so that the bell reads one row instead of counting the
-- inbox. The bell takes the unread rows snoozed into the future away, a range of the snooze index.
CREATE TABLE notification_unread_counts (
    user_id INTEGER PRIMARY KEY REFERENCES users (id) ON DELETE CASCADE,
    unread  INTEGER NOT NULL DEFAULT 0
);

INSERT INTO notification_unread_counts (user_id, unread)
SELECT user_id, count(*) FROM notifications WHERE read_at IS NULL GROUP BY user_id;

CREATE TRIGGER tr_notification_unread_insert AFTER INSERT ON notifications WHEN NEW.read_at IS NULL BEGIN
    INSERT INTO notification_unread_counts (user_id, unread) VALUES (NEW.user_id, 1)
        ON CONFLICT (user_id) DO UPDATE SET unread = unread + 1;
END;

CREATE TRIGGER tr_notification_unread_delete AFTER DELETE ON notifications WHEN OLD.read_at IS NULL BEGIN
    UPDATE notification_unread_counts SET unread = unread - 1 WHERE user_id = OLD.user_id;
END;

CREATE TRIGGER tr_notification_unread_update AFTER UPDATE OF read_at, user_id ON notifications
WHEN (OLD.read_at IS NULL) != (NEW.read_at IS NULL) OR OLD.user_id != NEW.user_id BEGIN
    UPDATE notification_unread_counts SET unread = unread - 1
     WHERE user_id = OLD.user_id AND OLD.read_at IS NULL;
    INSERT INTO notification_unread_counts (user_id, unread) SELECT NEW.user_id, 1 WHERE NEW.read_at IS NULL
        ON CONFLICT (user_id) DO UPDATE SET unread = unread + 1;
END;
