# Shared by the browser tests' runners (sourced): serves the built Tavrio in server mode on a fresh data folder
# in a work folder of its own, and stops it and removes the folder when the runner exits.
# After start_server: $work is the work folder, $database the database file, $base_url the server's address.
# shellcheck shell=bash

readonly port=8000
work=$(mktemp -d)
database="$work/home/.tavrio/tavrio.db"
base_url="http://127.0.0.1:$port"
server_pid=

stop_server() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop_server EXIT

# Prints the end of the server's log, for a runner whose test failed.
show_server_log() {
  echo "--- server log ---"
  tail -n 40 "$work/server.log"
}

# Usage: start_server TAVRIO_BINARY
start_server() {
  local -r tavrio=$1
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
  # A fresh data folder is migrated before the first answer: on a busy computer that may take minutes.
  local -r until=$((SECONDS + 240))
  while [ "$SECONDS" -lt "$until" ]; do
    if curl -s -o /dev/null "$base_url/static/css/tavrio.css"; then return 0; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then cat "$work/server.log"; exit 1; fi
    sleep 0.1
  done
  echo "Tavrio did not answer on $base_url"
  show_server_log
  exit 1
}
