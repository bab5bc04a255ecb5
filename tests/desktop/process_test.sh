#!/usr/bin/env bash
# The process entry of the real executable, with no window: server mode stops cleanly on SIGTERM however
# soon it comes, and a start that fails ends with a sentence and a non-zero status, never an abort.
#
# Usage: process_test.sh TAVRIO_BINARY SCENARIO [ARGUMENT]
#   sigterm-after SECONDS     server mode gets SIGTERM that long after it was started: it logs its shutdown
#                             and ends with status 0
#   unusable-folder KIND      server mode with a data folder, logs folder, log file or backups folder that
#                             cannot be made (KIND: data-folder-under-a-file, logs-folder-is-a-file,
#                             log-file-is-a-folder, backups-folder-is-a-file)
#   desktop-without-display   desktop mode loads its window module and says that there is no display
#   read-only-database        server mode with a database file it may read but not write, in a folder it may
#                             write: the start ends with a sentence naming the file
#   backup-killed             server mode killed (SIGKILL) during its start-up backup leaves the partial copy,
#                             which nobody holds; the next start removes it, backs up again and serves
# The unusable folders are made by putting a regular file (or a folder) where a folder (or a file) belongs,
# which stops root as well as anyone else: permission bits do not.
set -euo pipefail

readonly TAVRIO=$(realpath "$1")
readonly SCENARIO=$2
readonly ARGUMENT=${3:-}
readonly HERE=$(cd "$(dirname "$0")" && pwd)

WORK=$(mktemp -d)
readonly WORK
readonly HOME_DIR="$WORK/home"
readonly DATA_DIR="$HOME_DIR/.tavrio"
readonly LOG_FILE="$DATA_DIR/logs/tavrio.log"
mkdir -p "$HOME_DIR"

readonly TEST_NAME="process_test [$SCENARIO $ARGUMENT]"
readonly OUTPUT_FILE="$WORK/tavrio.out"
# shellcheck source=helpers.sh
source "$HERE/helpers.sh"

TAVRIO_PID=""
# A command that runs the executable (see without_permission_override); plain by default.
LAUNCH=()
cleanup() {
  [ -n "$TAVRIO_PID" ] && kill -KILL "$TAVRIO_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# Runs the executable in the background with HOME at the folder given, in the temporary home (so that no .env
# of the source tree is read), without a display, and with the environment given.
start_tavrio() {
  local home=$1
  shift
  (cd "$HOME_DIR" && exec "${LAUNCH[@]}" env -u DISPLAY -u WAYLAND_DISPLAY -u DEV_MODE HOME="$home" "$@" \
    LSAN_OPTIONS="$LSAN_OPTIONS_FOR_TAVRIO" "$TAVRIO" >"$OUTPUT_FILE" 2>&1) &
  TAVRIO_PID=$!
}

# Root writes any file whatever its permission bits say: a run that is to meet them runs without that power.
without_permission_override() {
  if [ "$(id -u)" -eq 0 ]; then
    LAUNCH=(setpriv --inh-caps=-dac_override --bounding-set=-dac_override --)
  fi
}

STATUS=""
await_end() {
  STATUS=0
  wait "$TAVRIO_PID" || STATUS=$?
  TAVRIO_PID=""
}

# How many starts so far could not listen because another program took port 8000 first (a program on this computer
# that does not take the port's lock): such a start proves nothing either way, and is run again.
readonly LOST_PORT_LINE="Could not listen on 127.0.0.1:8000"
starts_that_lost_the_port() {
  local count
  count=$(grep -cF "$LOST_PORT_LINE" "$LOG_FILE" 2>/dev/null) || true
  echo "${count:-0}"
}

serves() { process_listens_on "$TAVRIO_PID" 127.0.0.1:8000; }
serves_or_has_ended() { serves || ! kill -0 "$TAVRIO_PID" 2>/dev/null; }

# Starts server mode once port 8000 is free and waits for this process's own listener on it; a start that another
# program beat to the port is run again, at most three times in all.
start_server_mode() {
  local attempt lost
  for attempt in 1 2 3; do
    wait_for 120 eval '! port_is_listened_on 127.0.0.1:8000' || fail "port 8000 stays taken by another program"
    lost=$(starts_that_lost_the_port)
    start_tavrio "$HOME_DIR" DEV_MODE=true
    wait_for 180 serves_or_has_ended || fail "the start neither serves nor ends"
    serves && return 0
    await_end
    [ "$(starts_that_lost_the_port)" -gt "$lost" ] || fail "the start ended with status $STATUS before it served"
    echo "$TEST_NAME: another program took port 8000 (attempt $attempt); starting again" >&2
  done
  fail "another program kept taking port 8000"
}

# The status of GET path from this instance, with where it sends the browser (it listens on the port, so nobody
# else answers there).
answer_to() { curl -s -o /dev/null -w '%{http_code} %{redirect_url}' --max-time 60 "http://127.0.0.1:8000$1" || true; }

expect_a_failed_start() {
  [ "$STATUS" -ne 0 ] && [ "$STATUS" -lt 128 ] || fail "the failed start ended with status $STATUS"
  ! grep -q "terminate called" "$OUTPUT_FILE" || fail "the failed start aborted"
}

# The moment is counted from when the process has blocked its stop signals, its first act: a signal sent before
# that (a busy computer may take a while to load the executable) would end the shell or the loader instead.
scenario_sigterm_after() {
  local attempt lost
  for attempt in 1 2 3; do
    wait_for 120 eval '! port_is_listened_on 127.0.0.1:8000' || fail "port 8000 stays taken by another program"
    lost=$(starts_that_lost_the_port)
    start_tavrio "$HOME_DIR" DEV_MODE=true
    wait_for 120 blocks_stop_signals "$TAVRIO_PID" "$TAVRIO" || fail "the process never blocked its stop signals"
    sleep "$ARGUMENT"
    kill -TERM "$TAVRIO_PID"
    await_end
    [ "$(starts_that_lost_the_port)" -gt "$lost" ] || break
    echo "$TEST_NAME: another program took port 8000 (attempt $attempt); starting again" >&2
    [ "$attempt" -lt 3 ] || fail "another program kept taking port 8000"
  done
  [ "$STATUS" -eq 0 ] || fail "server mode ended with status $STATUS"
  # The start is logged before its shutdown, whichever step of the start the signal met (the last start's lines,
  # after any that another program beat to the port).
  local start_line shutdown_line
  start_line=$(grep -n "INFO     tavrio.main: Server mode: Tavrio will answer" "$LOG_FILE" | tail -n 1 | cut -d: -f1)
  [ -n "$start_line" ] || fail "no start of server mode in the log"
  shutdown_line=$(grep -n -E "INFO     tavrio.main: All background tasks stopped cleanly.|WARNING  tavrio.main: Shutdown grace period" \
    "$LOG_FILE" | tail -n 1 | cut -d: -f1)
  [ -n "$shutdown_line" ] || fail "no shutdown in the log"
  [ "$start_line" -lt "$shutdown_line" ] || fail "the shutdown was logged before the start"
}

scenario_unusable_folder() {
  local home=$HOME_DIR unusable
  case "$ARGUMENT" in
    data-folder-under-a-file)
      touch "$WORK/a-file"
      home="$WORK/a-file/home"
      unusable="$home/.tavrio"
      ;;
    logs-folder-is-a-file)
      mkdir -p "$DATA_DIR"
      touch "$DATA_DIR/logs"
      unusable="$DATA_DIR/logs"
      ;;
    log-file-is-a-folder)
      mkdir -p "$LOG_FILE"
      unusable="$LOG_FILE"
      ;;
    backups-folder-is-a-file)
      mkdir -p "$DATA_DIR"
      touch "$DATA_DIR/backups"
      unusable="$DATA_DIR/backups"
      ;;
    *) fail "unknown kind of unusable folder" ;;
  esac
  start_tavrio "$home" DEV_MODE=true
  await_end
  expect_a_failed_start
  grep -qxF "Tavrio cannot start: $unusable cannot be used: Not a directory" "$OUTPUT_FILE" ||
    grep -qxF "Tavrio cannot start: $unusable cannot be used: Is a directory" "$OUTPUT_FILE" ||
    fail "no sentence naming $unusable"
}

scenario_desktop_without_display() {
  start_tavrio "$HOME_DIR"
  await_end
  expect_a_failed_start
  grep -qF "Tavrio cannot open its window: no display is available." "$OUTPUT_FILE" ||
    fail "desktop mode did not say that there is no display"
}

scenario_read_only_database() {
  local database="$DATA_DIR/tavrio.db"
  mkdir -p "$DATA_DIR"
  sqlite3 "$database" "CREATE TABLE kept (id INTEGER PRIMARY KEY)"
  chmod 0400 "$database"
  without_permission_override
  start_tavrio "$HOME_DIR" DEV_MODE=true
  await_end
  expect_a_failed_start
  grep -qxF "Tavrio cannot start: $database cannot be used: Permission denied" "$OUTPUT_FILE" ||
    fail "no sentence naming the read-only database"
  [ "$(grep -c "^Tavrio cannot start" "$OUTPUT_FILE")" -eq 1 ] || fail "not one sentence"
  [ "$(stat -c %a "$database")" = 400 ] && [ ! -e "$database-wal" ] || fail "the database was touched"
}

first_partial_copy() { compgen -G "$DATA_DIR/backups/.tavrio_*.db.partial" | head -n 1 || true; }

# Whether the process holds an exclusive flock on the file (a line of /proc/locks names the holder and the inode).
holds_lock() {
  local pid=$1 file=$2 inode
  inode=$(stat -c %i "$file") || return 1
  grep -qE "FLOCK +ADVISORY +WRITE +$pid +[0-9a-f]+:[0-9a-f]+:$inode " /proc/locks
}

scenario_backup_killed() {
  wait_for 120 eval '! port_is_listened_on 127.0.0.1:8000' || fail "port 8000 stays taken by another program"
  mkdir -p "$DATA_DIR/backups"
  # A database without a schema revision counts as behind, so a start backs it up before it migrates; its ballast
  # makes the copy last long enough to be interrupted.
  sqlite3 "$DATA_DIR/tavrio.db" "CREATE TABLE ballast (b BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1
    FROM n WHERE i < 192) INSERT INTO ballast SELECT randomblob(1048576) FROM n;"
  start_tavrio "$HOME_DIR" DEV_MODE=true
  local partial="" until=$(($(now_ms) + 120000))
  while [ -z "$partial" ]; do
    kill -0 "$TAVRIO_PID" 2>/dev/null || fail "ended before its backup began"
    [ "$(now_ms)" -lt "$until" ] || fail "no backup began"
    partial=$(first_partial_copy)
  done
  wait_for 120 holds_lock "$TAVRIO_PID" "$partial" || fail "the running backup does not hold its copy $partial"
  kill -KILL "$TAVRIO_PID"
  await_end
  [ -f "$partial" ] || fail "the interrupted backup left nothing to clean up"

  # The next start: its own listener on the port, and an answer from it.
  start_server_mode
  # A database without a business sends every page to the set-up.
  local answer
  answer=$(answer_to /login)
  [[ "$answer" =~ ^30[2-3]\ .*/setup$ ]] || fail "the next start answers its sign-in page with $answer"
  [ -z "$(first_partial_copy)" ] || fail "a partial copy is left: $(first_partial_copy)"
  # The copy was removed by the next start (its start-up runs before it listens), not by the killed one.
  local removed_line next_start_line
  removed_line=$(grep -n -m1 -F "Removed the partial copy of an interrupted backup: $(basename "$partial")" \
    "$LOG_FILE" | cut -d: -f1) || fail "no log line for the removed copy"
  next_start_line=$(grep -n -F "Server mode: Tavrio will answer" "$LOG_FILE" | sed -n 2p | cut -d: -f1)
  [ -n "$next_start_line" ] || fail "no next start of server mode in the log"
  [ "$next_start_line" -lt "$removed_line" ] || fail "the copy was removed before the next start"
  compgen -G "$DATA_DIR/backups/tavrio_*.db" >/dev/null || fail "the next start took no backup"
  kill -TERM "$TAVRIO_PID"
  await_end
  [ "$STATUS" -eq 0 ] || fail "server mode ended with status $STATUS"
}

case "$SCENARIO" in
  sigterm-after) scenario_sigterm_after ;;
  unusable-folder) scenario_unusable_folder ;;
  desktop-without-display) scenario_desktop_without_display ;;
  read-only-database) scenario_read_only_database ;;
  backup-killed) scenario_backup_killed ;;
  *) fail "unknown scenario" ;;
esac
echo "$TEST_NAME: passed"
