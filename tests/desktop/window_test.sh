#!/usr/bin/env bash
# The desktop window end to end, under a virtual X server of its own: `tavrio` opens a 1280x800 window titled
# "Tavrio" on the start page, shows the application once its in-process server answers, and ends within the
# shutdown grace period plus 3 seconds of the window being closed, a hanging background pass notwithstanding.
#
# Usage: window_test.sh TAVRIO_BINARY SCENARIO
#   opens-and-closes    the window, its size and title, the application page, a timely end
#   pass-hangs          another writer holds the database, so a background pass hangs; the close is still timely
#   failed-start-up     the start page, then the failure page once the 30-second deadline passes, and a
#                       non-zero status with a sentence saying why
#   unusable-data-folder  a data folder that cannot be made: the failure page at once, a non-zero status and
#                       the sentence naming the folder
#   sharing-on          sharing on with its port free: the server listens on every interface on that port
#   sharing-port-taken  sharing on with its port taken: loopback on another port, and the warning
#   server-mode         DEV_MODE: no window and no display, served on 127.0.0.1:8000
# Exits 77 (skipped) only when no virtual X server can run here. Screenshots and the process's output are left
# in ./desktop-shots.
set -euo pipefail

readonly TAVRIO=$(realpath "$1")
readonly SCENARIO=$2
readonly HERE=$(cd "$(dirname "$0")" && pwd)
readonly GRACE_SECONDS=2
# The process decides to end (its last log line) within the grace period plus 3 seconds of the close, and a second
# of slack. Its going from the system's table then takes what the computer needs (a sanitizer build tears down a
# large address space): up to a minute on a busy one.
readonly CLOSE_LIMIT_MS=$(((GRACE_SECONDS + 3 + 1) * 1000))
readonly GONE_SECONDS=60
readonly SHOTS="$PWD/desktop-shots"

WORK=$(mktemp -d)
readonly WORK
readonly HOME_DIR="$WORK/home"
readonly DATA_DIR="$HOME_DIR/.tavrio"
readonly LOG_FILE="$DATA_DIR/logs/tavrio.log"
mkdir -p "$HOME_DIR" "$SHOTS"

XVFB_PID=""
TAVRIO_PID=""
HELPER_PID=""
cleanup() {
  for pid in "$TAVRIO_PID" "$HELPER_PID" "$XVFB_PID"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  [ -f "$WORK/tavrio.out" ] && cp "$WORK/tavrio.out" "$SHOTS/$SCENARIO-output.txt"
  rm -rf "$WORK"
}
trap cleanup EXIT

readonly TEST_NAME="window_test [$SCENARIO]"
readonly OUTPUT_FILE="$WORK/tavrio.out"
# shellcheck source=helpers.sh
source "$HERE/helpers.sh"

# Xvfb writes its display number, newline-terminated, once it listens; the display must then also answer, since a
# window opened a moment too early finds no display at all.
display_number() { tr -d '[:space:]' <"$WORK/display"; }
display_answers() { [ "$(tail -c 1 "$WORK/display" 2>/dev/null)" = "" ] && [ -s "$WORK/display" ] &&
  xdpyinfo -display ":$(display_number)" >/dev/null 2>&1; }
display_ready_or_server_gone() { display_answers || ! kill -0 "$XVFB_PID" 2>/dev/null; }

start_virtual_display() {
  command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.out" 2>&1 &
  XVFB_PID=$!
  wait_for 15 display_ready_or_server_gone || true
  if ! display_answers; then
    echo "SKIP: Xvfb could not start here: $(tail -n 3 "$WORK/xvfb.out")"
    exit 77
  fi
  export DISPLAY=":$(display_number)"
}

# Starts desktop mode with HOME at the folder given (the temporary home by default).
START_HOME=""
start_tavrio() {
  local home=${1:-$HOME_DIR}
  START_HOME=$home
  # The working folder is the temporary home, so that no .env of the source tree is read.
  (cd "$HOME_DIR" && exec env -u DEV_MODE HOME="$home" SHUTDOWN_GRACE_SECONDS=$GRACE_SECONDS \
    LSAN_OPTIONS="$LSAN_OPTIONS_FOR_TAVRIO" "$TAVRIO" >"$WORK/tavrio.out" 2>&1) &
  TAVRIO_PID=$!
}

# "id geometry" of the window titled exactly "Tavrio", e.g. "0x20000e 1280x800+160+100".
window_line() { xwininfo -root -tree | awk '/"Tavrio": \(/ { print $1, $(NF - 1); exit }'; }
window_is_open() { [ -n "$(window_line)" ]; }

# The address the process listens on, e.g. "127.0.0.1:43215".
listening_address() { ss -Hltnp | awk -v owner="pid=$TAVRIO_PID," 'index($0, owner) { print $4; exit }'; }
is_listening() { [ -n "$(listening_address)" ]; }
answers_root() {
  [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "http://127.0.0.1:$PORT/")" = "303" ]
}
logged() { [ -f "$LOG_FILE" ] && grep -qF -- "$1" "$LOG_FILE"; }
# When the log's last entry was written, in milliseconds since the epoch (the log shows local time, as date reads
# it); the lines of a trace that follow an entry carry no time of their own.
last_logged_ms() {
  local stamp
  stamp=$(grep -oE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8},[0-9]{3}' "$LOG_FILE" | tail -n 1)
  [ -n "$stamp" ] && date -d "${stamp/,/.}" +%s%3N
}
# Whether a background pass runs: its thread carries the scheduler's name (cut to the system's 15 characters).
a_pass_runs() { cat /proc/"$TAVRIO_PID"/task/*/comm 2>/dev/null | grep -qx "tavrio-schedule"; }
no_connection_to_the_server() { [ -z "$(ss -Htn state established "( sport = :$PORT )")" ]; }

WINDOW_ID=""
WINDOW_X=0
WINDOW_Y=0
window_or_no_display() { window_is_open || ! kill -0 "$TAVRIO_PID" 2>/dev/null; }
found_no_display() { ! window_is_open && grep -qF "no display is available" "$OUTPUT_FILE"; }
# On a heavily loaded computer the virtual display now and then refuses the first connection of a process that
# connects right after it answered the test: the display is then asked again, and Tavrio started once more. A
# display that no longer answers at all is this computer's fault, not Tavrio's, and skips the scenario.
await_window() {
  wait_for 30 window_or_no_display || true
  if found_no_display; then
    wait_for 15 display_answers ||
      { echo "SKIP: the virtual display stopped answering: $(tail -n 3 "$WORK/xvfb.out")"; exit 77; }
    echo "$TEST_NAME: the display refused Tavrio's first connection; starting it again" >&2
    wait "$TAVRIO_PID" 2>/dev/null || true
    start_tavrio "$START_HOME"
  fi
  wait_for 30 window_is_open || fail "no window titled \"Tavrio\" appeared"
  local line geometry
  line=$(window_line)
  WINDOW_ID=${line%% *}
  geometry=${line#* }
  [ "${geometry%%+*}" = "1280x800" ] || fail "the window is $geometry, not 1280x800"
  WINDOW_X=$(xwininfo -id "$WINDOW_ID" | awk '/Absolute upper-left X/ { print $NF }')
  WINDOW_Y=$(xwininfo -id "$WINDOW_ID" | awk '/Absolute upper-left Y/ { print $NF }')
  [[ "$(xprop -id "$WINDOW_ID" WM_NORMAL_HINTS)" == *"minimum size: 500 by 480"* ]] ||
    fail "the window does not ask for a minimum size of 500 by 480"
}

PORT=""
await_server() {
  wait_for 60 is_listening || fail "the process never listened"
  PORT=$(listening_address)
  PORT=${PORT##*:}
  wait_for 30 answers_root || fail "the server on port $PORT never answered GET /"
}

screenshot() {
  local name=$1
  xwd -root -silent >"$WORK/$name.xwd"
  convert "$WORK/$name.xwd" "$SHOTS/$SCENARIO-$name.png"
  SHOT="$SHOTS/$SCENARIO-$name.png"
}
# The colour of a pixel of the window, as "RRGGBB".
pixel() { convert "$SHOT" -format "%[hex:p{$((WINDOW_X + $1)),$((WINDOW_Y + $2))}]" info:; }
# Whether the start page's mark, a solid navy square of 58 by 58 pixels, is in the middle of the window: the
# 200 by 200 pixels around the middle hold more navy than any text would.
shows_the_mark() {
  local navy
  navy=$(convert "$SHOT" -crop "200x200+$((WINDOW_X + 540))+$((WINDOW_Y + 240))" +repage txt:- | grep -c "#17324D" || true)
  [ "$navy" -gt 2000 ]
}

expect_start_page() {
  [ "$(pixel 20 20)" = "F3F5F8" ] || fail "the start page's background is #$(pixel 20 20), not #f3f5f8"
  shows_the_mark || fail "the start page's mark is not in the middle of the window"
}
expect_application_page() {
  [ "$(pixel 20 20)" = "F3F5F8" ] || fail "the application page's background is #$(pixel 20 20), not #f3f5f8"
  ! shows_the_mark || fail "the window still shows the start page"
  ! logged "Could not replace the startup screen" || fail "the loader could not replace the start page"
}
expect_failure_page() {
  [ "$(pixel 20 20)" = "F3F5F8" ] || fail "the failure page's background is #$(pixel 20 20), not #f3f5f8"
  [ "$(pixel 640 400)" = "FFFFFF" ] || fail "no white card in the middle of the failure page"
  ! shows_the_mark || fail "the window still shows the start page"
}
# Each screenshots the window until its page has been drawn, for up to a minute (a busy computer draws it late),
# then checks the last screenshot.
await_failure_page() {
  failure_page_drawn() { screenshot failure-page && [ "$(pixel 640 400)" = "FFFFFF" ] && ! shows_the_mark; }
  wait_for 60 failure_page_drawn || true
  expect_failure_page
}
await_application_page() {
  application_page_drawn() { screenshot application && [ "$(pixel 20 20)" = "F3F5F8" ] && ! shows_the_mark; }
  wait_for 60 application_page_drawn || true
  expect_application_page
}
# The start page stands until the 30-second deadline, so it is looked for well within it.
await_start_page() {
  start_page_drawn() { screenshot start-page && [ "$(pixel 20 20)" = "F3F5F8" ] && shows_the_mark; }
  wait_for 20 start_page_drawn || true
  expect_start_page
}

# Asks the window to close as its close button does, and expects the process to end in time: with status 0, or
# with a non-zero one (not a signal's) when the argument is "failed".
close_and_expect_a_timely_end() {
  local outcome=${1:-succeeded}
  local asked ended status=0  # ended: when the process logged its end
  # Counted from when the message has gone: starting Python to send it may take a while on a busy computer.
  python3 "$HERE/close_window.py" "$WINDOW_ID" || fail "could not send the window its close message"
  asked=$(now_ms)
  wait_for "$GONE_SECONDS" eval '! kill -0 "$TAVRIO_PID" 2>/dev/null' || fail "still running after the close"
  ended=$(now_ms)
  # A failed start may have no log at all (its data folder could not be made).
  if [ -f "$LOG_FILE" ]; then ended=$(last_logged_ms) || fail "the log has no entry with its time"; fi
  wait "$TAVRIO_PID" || status=$?
  TAVRIO_PID=""
  if [ "$outcome" = failed ]; then
    [ "$status" -ne 0 ] && [ "$status" -lt 128 ] || fail "the failed start ended with status $status"
  else
    [ "$status" -eq 0 ] || fail "the process ended with status $status"
  fi
  [ $((ended - asked)) -le "$CLOSE_LIMIT_MS" ] ||
    fail "the process logged its end $((ended - asked)) ms after the close, over $CLOSE_LIMIT_MS ms"
  echo "logged its end $((ended - asked)) ms after the close"
}

# Holds a write transaction on the database until killed, as another writer would, from the moment the start-up
# has written what it writes before serving: the helper is started before Tavrio and watches the log itself, so that it takes the lock well
# within the second before the first background pass, however busy the machine is.
hold_the_database_once_started() {
  python3 - "$DATA_DIR/tavrio.db" "$LOG_FILE" <<'EOF' &
import os, sqlite3, sys, time
database, log = sys.argv[1], sys.argv[2]
# Start-up's own writes (the migrations, the permission catalogue) are done once it starts the background tasks.
while not (os.path.exists(log) and "its queue worker was not started" in open(log, errors="replace").read()):
    time.sleep(0.01)
connection = sqlite3.connect(database, isolation_level=None, timeout=30)
connection.execute("BEGIN IMMEDIATE")
print("holding", flush=True)
time.sleep(600)
EOF
  HELPER_PID=$!
}

# Listens on every interface on the port until killed, as another program would.
take_port() {
  python3 - "$1" <<'EOF' &
import socket, sys, time
listener = socket.socket()
listener.bind(("0.0.0.0", int(sys.argv[1])))
listener.listen(1)
time.sleep(600)
EOF
  HELPER_PID=$!
}

# A port for sharing: free on every interface and below the range outgoing connections take their ports from, so
# that no client socket of a test running beside this one can take it first.
free_port() {
  python3 -c '
import random, socket
start = random.randrange(20000, 32000)
for i in range(12000):
    port = 20000 + (start - 20000 + i) % 12000
    s = socket.socket()
    try:
        s.bind(("0.0.0.0", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break'
}
share_on_port() {
  mkdir -p "$DATA_DIR"
  printf '{"enabled": true, "port": %s, "trust_proxy": false}' "$1" >"$DATA_DIR/sharing.json"
}

scenario_opens_and_closes() {
  start_virtual_display
  start_tavrio
  await_window
  await_server
  [ "$(listening_address)" = "127.0.0.1:$PORT" ] || fail "listening on $(listening_address), not on loopback"
  await_application_page
  close_and_expect_a_timely_end
}

scenario_pass_hangs() {
  start_virtual_display
  hold_the_database_once_started
  start_tavrio
  await_window
  wait_for 60 logged "Database migrations complete" || fail "the start-up never migrated the database"
  await_server
  # The report catalogue's seeding begins a second after start-up and waits for the database. By the close the web view's
  # idle connections have timed out, so that the server stops at once and the grace period is what is left. A busy
  # computer may get there later than these six seconds: the close waits for both.
  sleep 6
  wait_for 60 a_pass_runs || fail "no background pass began"
  wait_for 60 no_connection_to_the_server || fail "the web view's connections stayed open"
  close_and_expect_a_timely_end
  logged "Ending now, without waiting for 1 background pass(es) still running." ||
    fail "no background pass was left hanging"
}

scenario_failed_start_up() {
  mkdir -p "$DATA_DIR"
  echo "this is not a database, though it has the name of one" >"$DATA_DIR/tavrio.db"
  start_virtual_display
  local started
  started=$(now_ms)
  start_tavrio
  await_window
  await_start_page
  wait_for 60 logged "The desktop application server could not be built or started" ||
    fail "the failed start-up was not logged"
  # The failure is known long before the deadline, and the window keeps the start page until then.
  local waited=$((($(now_ms) - started) / 1000))
  if [ "$waited" -lt 25 ]; then
    screenshot start-page
    expect_start_page
  fi
  waited=$((($(now_ms) - started) / 1000))
  [ "$waited" -ge 32 ] || sleep $((32 - waited))
  await_failure_page
  close_and_expect_a_timely_end failed
  grep -q "^Tavrio cannot start: " "$WORK/tavrio.out" || fail "the failed start did not say why"
}

scenario_unusable_data_folder() {
  # A regular file where a folder above the data folder should be: no account, root included, can make it.
  touch "$WORK/a-file"
  start_virtual_display
  start_tavrio "$WORK/a-file/home"
  await_window
  await_failure_page
  close_and_expect_a_timely_end failed
  grep -qF "Tavrio cannot start: $WORK/a-file/home/.tavrio cannot be used: Not a directory" "$WORK/tavrio.out" ||
    fail "the failed start did not name the data folder"
}

scenario_sharing_on() {
  local port
  port=$(free_port)
  share_on_port "$port"
  start_virtual_display
  start_tavrio
  await_window
  await_server
  [ "$(listening_address)" = "0.0.0.0:$port" ] || fail "listening on $(listening_address), not on 0.0.0.0:$port"
  logged "Network sharing is on: serving on 0.0.0.0:$port as well as this machine." || fail "sharing was not logged"
  close_and_expect_a_timely_end
}

scenario_sharing_port_taken() {
  local port
  port=$(free_port)
  take_port "$port"
  share_on_port "$port"
  wait_for 10 port_is_listened_on "0.0.0.0:$port" || fail "the test could not take port $port"
  start_virtual_display
  start_tavrio
  await_window
  await_server
  [ "$(listening_address)" = "127.0.0.1:$PORT" ] && [ "$PORT" != "$port" ] ||
    fail "listening on $(listening_address), not on loopback on another port"
  logged "Network sharing is on but port $port is already in use; starting on loopback instead." ||
    fail "the warning about the taken port was not logged"
  close_and_expect_a_timely_end
}

# Each step waits for what it needs, however slowly a busy computer gets there: this process listening on port
# 8000 (not another program that took the port meanwhile), then its answer, then its end after the stop.
scenario_server_mode() {
  wait_for 120 eval '! port_is_listened_on 127.0.0.1:8000' || fail "port 8000 stays taken by another program"
  (cd "$HOME_DIR" && exec env -u DISPLAY -u WAYLAND_DISPLAY HOME="$HOME_DIR" DEV_MODE=true \
    LSAN_OPTIONS="$LSAN_OPTIONS_FOR_TAVRIO" "$TAVRIO" >"$WORK/tavrio.out" 2>&1) &
  TAVRIO_PID=$!
  PORT=8000
  listening_or_gone() { process_listens_on "$TAVRIO_PID" 127.0.0.1:8000 || ! kill -0 "$TAVRIO_PID" 2>/dev/null; }
  wait_for 180 listening_or_gone || fail "server mode never listened on 127.0.0.1:8000"
  process_listens_on "$TAVRIO_PID" 127.0.0.1:8000 || fail "server mode ended without listening on 127.0.0.1:8000"
  wait_for 60 answers_root || fail "server mode never answered on 127.0.0.1:8000"
  [ ! -e "$DATA_DIR/sharing.json" ] || fail "server mode wrote a sharing file"
  kill -TERM "$TAVRIO_PID"
  local status=0
  wait "$TAVRIO_PID" || status=$?
  TAVRIO_PID=""
  [ "$status" -eq 0 ] || fail "server mode ended with status $status"
  logged "All background tasks stopped cleanly." || logged "Shutdown grace period" || fail "no shutdown in the log"
}

case "$SCENARIO" in
  opens-and-closes) scenario_opens_and_closes ;;
  pass-hangs) scenario_pass_hangs ;;
  failed-start-up) scenario_failed_start_up ;;
  unusable-data-folder) scenario_unusable_data_folder ;;
  sharing-on) scenario_sharing_on ;;
  sharing-port-taken) scenario_sharing_port_taken ;;
  server-mode) scenario_server_mode ;;
  *) fail "unknown scenario" ;;
esac
echo "window_test [$SCENARIO]: passed"
