-- The page frame of every signed-in page (the rail, the modules and codes a role holds, the branches) is kept
-- in memory between requests, keyed by this version of the business. Every change the frame is drawn from bumps
-- it in the same transaction, whichever code makes the change, so a kept frame is never shown after its data
-- changed.
ALTER TABLE businesses ADD COLUMN frame_version INTEGER NOT NULL DEFAULT 0;

CREATE TRIGGER tr_frame_enabled_modules_insert AFTER INSERT ON enabled_modules BEGIN
    UPDATE businesses SET frame_version = frame_version + 1 WHERE id = NEW.business_id;
END;
CREATE TRIGGER tr_frame_enabled_modules_delete AFTER DELETE ON enabled_modules BEGIN
    UPDATE businesses SET frame_version = frame_version + 1 WHERE id = OLD.business_id;
END;
CREATE TRIGGER tr_frame_enabled_modules_update AFTER UPDATE ON enabled_modules BEGIN
    UPDATE businesses SET frame_version = frame_version + 1 WHERE id IN (OLD.business_id, NEW.business_id);
END;

CREATE TRIGGER tr_frame_role_permissions_insert AFTER INSERT ON role_permissions BEGIN
    UPDATE businesses SET frame_version = frame_version + 1
     WHERE id = (SELECT business_id FROM roles WHERE id = NEW.role_id);
END;
CREATE TRIGGER tr_frame_role_permissions_delete AFTER DELETE ON role_permissions BEGIN
    UPDATE businesses SET frame_version = frame_version + 1
     WHERE id = (SELECT business_id FROM roles WHERE id = OLD.role_id);
END;
CREATE TRIGGER tr_frame_role_permissions_update AFTER UPDATE ON role_permissions BEGIN
    UPDATE businesses SET frame_version = frame_version + 1
     WHERE id IN (SELECT business_id FROM roles WHERE id IN (OLD.role_id, NEW.role_id));
END;

CREATE TRIGGER tr_frame_roles_update AFTER UPDATE ON roles BEGIN
    UPDATE businesses SET frame_version = frame_version + 1 WHERE id IN (OLD.business_id, NEW.business_id);
END;
CREATE TRIGGER tr_frame_roles_delete AFTER DELETE ON roles BEGIN
    UPDATE businesses SET frame_version = frame_version + 1 WHERE id = OLD.business_id;
END;

CREATE TRIGGER tr_frame_branches_insert AFTER INSERT ON branches BEGIN
    UPDATE businesses SET frame_version = frame_version + 1 WHERE id = NEW.business_id;
END;
CREATE TRIGGER tr_frame_branches_update AFTER UPDATE ON branches BEGIN
    UPDATE businesses SET frame_version = frame_version + 1 WHERE id IN (OLD.business_id, NEW.business_id);
END;
CREATE TRIGGER tr_frame_branches_delete AFTER DELETE ON branches BEGIN
    UPDATE businesses SET frame_version = frame_version + 1 WHERE id = OLD.business_id;
END;

-- The catalogue belongs to no business: a code added or taken away changes every business's frame.
CREATE TRIGGER tr_frame_permissions_insert AFTER INSERT ON permissions BEGIN
    UPDATE businesses SET frame_version = frame_version + 1;
END;
CREATE TRIGGER tr_frame_permissions_delete AFTER DELETE ON permissions BEGIN
    UPDATE businesses SET frame_version = frame_version + 1;
END;
