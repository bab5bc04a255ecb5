#!/usr/bin/env bash
# Starts the built server in server mode, gives it a shop whose owner has three notifications waiting, and runs the
# notifications browser test against it.
# Usage: run_notifications.sh TAVRIO_BINARY SOURCE_DIR
set -euo pipefail
tavrio=$1
source_dir=$2
# shellcheck source=tests/e2e/serve.sh
source "$source_dir/tests/e2e/serve.sh"
start_server "$tavrio"

# The owner signs in with "secret-till-1" (a bcrypt hash of cost 4; sign-in accepts plain bcrypt hashes).
# shellcheck disable=SC2016  # the dollar signs belong to the hash
owner_hash='$2b$04$SB7MVgqbDTdCCy0Pyf07q.0zfV26seA5tQJ2LAXW9Z5TrvBbNr4Um'
sqlite3 "$database" >/dev/null <<SQL
.timeout 60000
BEGIN IMMEDIATE;
INSERT INTO businesses (id, business_name, country) VALUES (1, 'Kato Hardware', 'Uganda');
INSERT INTO branches (business_id, branch_code, branch_name, is_head_office) VALUES (1, 'HQ', 'Head Office', 1);
INSERT INTO roles (id, business_id, role_name, is_system_role) VALUES (1, 1, 'Owner', 1);
INSERT INTO users (id, business_id, first_name, last_name, username, password_hash, role_id)
  VALUES (1, 1, 'Amina', 'Nakato', 'amina', '$owner_hash', 1);
INSERT INTO notifications (business_id, user_id, type, title, message, severity, link, created_at) VALUES
  (1, 1, 'low_stock', '3 product(s) at or below reorder level — Head Office',
   'Cement 50kg, Roofing nails 3 inch, Binding wire', 'warning', '/core/audit-log', '2026-01-15 07:00:00'),
  (1, 1, 'payroll_deadline', 'Statutory returns for December 2025 due 15 Jan',
   'PAYE, NSSF and LST for the month must be filed and paid; export the schedules from the approved payroll run.',
   'warning', '/payroll/runs', '2026-01-15 06:00:00'),
  (1, 1, 'backup_failed', 'Backup needs attention', 'the scheduled backup was missed', 'danger', NULL,
   '2026-01-14 18:00:00');
COMMIT;
SQL

cd "$source_dir"
mkdir -p "$work/screenshots"
if ! node tests/e2e/notifications.mjs "$base_url" "$work/screenshots"; then
  show_server_log
  exit 1
fi
mkdir -p "$source_dir/build/e2e" 2>/dev/null && cp "$work"/screenshots/*.png "$source_dir/build/e2e/" 2>/dev/null ||
  true
