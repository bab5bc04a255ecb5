#!/usr/bin/env bash
# Starts the built server in server mode on a fresh data folder and runs one browser walk against it.
# Usage: run_wizard.sh TAVRIO_BINARY SOURCE_DIR [SCENARIO]   (SCENARIO: a script in tests/e2e, wizard when not given)
# A walk that exits 77 could not finish for want of something on this machine (CTest reports it skipped).
# A walk with a fixture (tests/e2e/SCENARIO.sql) has it applied to the database once the server answers.
set -euo pipefail
tavrio=$1
source_dir=$2
scenario=${3:-wizard}
# shellcheck source=tests/e2e/serve.sh
source "$source_dir/tests/e2e/serve.sh"
start_server "$tavrio"

cd "$source_dir"
if [ -f "tests/e2e/$scenario.sql" ]; then
  sqlite3 -bail -cmd ".timeout 60000" "$database" <"tests/e2e/$scenario.sql"
fi
mkdir -p "$work/screenshots"
status=0
TAVRIO_E2E_DATABASE="$database" node "tests/e2e/$scenario.mjs" "$base_url" "$work/screenshots" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
  show_server_log
fi
mkdir -p "$source_dir/build/e2e/$scenario" 2>/dev/null && cp "$work/screenshots/"*.png "$source_dir/build/e2e/$scenario/" 2>/dev/null || true
exit "$status"
