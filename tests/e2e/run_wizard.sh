#!/usr/bin/env bash
# Starts the built server in server mode on a fresh data folder and runs the wizard browser test against it.
# Usage: run_wizard.sh TAVRIO_BINARY SOURCE_DIR
set -euo pipefail
exec "$(dirname "$0")/run_scenario.sh" "$1" "$2" wizard
