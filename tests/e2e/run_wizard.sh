#!/usr/bin/env bash
# Starts the built server in server mode on a fresh data folder and runs the wizard browser test against it.
# Usage: run_wizard.sh TAVRIO_BINARY SOURCE_DIR
set -euo pipefail
tavrio=$1
source_dir=$2
# shellcheck source=tests/e2e/serve.sh
source "$source_dir/tests/e2e/serve.sh"
start_server "$tavrio"

cd "$source_dir"
if ! node tests/e2e/wizard.mjs "$base_url" "$work/dashboard.png"; then
  show_server_log
  exit 1
fi
mkdir -p "$source_dir/build/e2e" 2>/dev/null && cp "$work/dashboard.png" "$source_dir/build/e2e/" 2>/dev/null || true
