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
  (cd "$HOME_DIR" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u DEV_MODE HOME="$home" "$@" \
    LSAN_OPTIONS="$LSAN_OPTIONS_FOR_TAVRIO" "$TAVRIO" >"$OUTPUT_FILE" 2>&1) &
  TAVRIO_PID=$!
}

STATUS=""
await_end() {
  STATUS=0
  wait "$TAVRIO_PID" || STATUS=$?
  TAVRIO_PID=""
}

expect_a_failed_start() {
  [ "$STATUS" -ne 0 ] && [ "$STATUS" -lt 128 ] || fail "the failed start ended with status $STATUS"
  ! grep -q "terminate called" "$OUTPUT_FILE" || fail "the failed start aborted"
}

scenario_sigterm_after() {
  wait_for 60 eval '! port_is_listened_on 127.0.0.1:8000' || fail "port 8000 stays taken by another program"
  start_tavrio "$HOME_DIR" DEV_MODE=true
  sleep "$ARGUMENT"
  kill -TERM "$TAVRIO_PID"
  await_end
  [ "$STATUS" -eq 0 ] || fail "server mode ended with status $STATUS"
  grep -qE "INFO     tavrio.main: All background tasks stopped cleanly.|WARNING  tavrio.main: Shutdown grace period" \
    "$LOG_FILE" || fail "no shutdown in the log"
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

case "$SCENARIO" in
  sigterm-after) scenario_sigterm_after ;;
  unusable-folder) scenario_unusable_folder ;;
  desktop-without-display) scenario_desktop_without_display ;;
  *) fail "unknown scenario" ;;
esac
echo "$TEST_NAME: passed"
