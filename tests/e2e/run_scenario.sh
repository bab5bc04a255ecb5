#!/usr/bin/env bash
# Starts the built server in server mode on a fresh data folder and runs one browser scenario against it. When the
# scenario has a fixture (tests/e2e/SCENARIO.sql), the fixture is applied to the database once the server answers,
# before the scenario starts.
# Usage: run_scenario.sh TAVRIO_BINARY SOURCE_DIR SCENARIO
set -euo pipefail
tavrio=$1
source_dir=$2
scenario=$3
port=8000
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if ! command -v chromium >/dev/null 2>&1; then
  echo "chromium is not installed (scripts/install-deps installs it)"
  exit 1
fi
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "port $port is taken; the browser test needs it for server mode"
  exit 1
fi

mkdir -p "$work/home"
HOME="$work/home" DEV_MODE=true "$tavrio" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 300); do
  if curl -s -o /dev/null "http://127.0.0.1:$port/static/css/tavrio.css"; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then cat "$work/server.log"; exit 1; fi
  sleep 0.1
done

cd "$source_dir"
fixture="tests/e2e/$scenario.sql"
if [ -f "$fixture" ]; then
  sqlite3 -bail -cmd ".timeout 10000" "$work/home/.tavrio/tavrio.db" <"$fixture"
fi
if ! node "tests/e2e/$scenario.mjs" "http://127.0.0.1:$port" "$work/$scenario.png"; then
  echo "--- server log ---"
  tail -n 40 "$work/server.log"
  exit 1
fi
mkdir -p "$source_dir/build/e2e" 2>/dev/null && cp "$work/$scenario.png" "$source_dir/build/e2e/" 2>/dev/null || true
