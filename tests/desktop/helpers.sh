# Helpers shared by the tests that run the real executable. Sourced; the sourcing script sets TEST_NAME and
# OUTPUT_FILE (where the process's output goes) before calling fail.

# Reports the failure with the last lines of the process's output, and ends the test.
fail() {
  echo "$TEST_NAME: $*" >&2
  if [ -f "$OUTPUT_FILE" ]; then
    echo "---- tavrio's output (last lines) ----" >&2
    tail -n 40 "$OUTPUT_FILE" >&2
  fi
  exit 1
}

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# Runs the command every 100 ms until it succeeds or the seconds have passed.
wait_for() {
  local seconds=$1
  shift
  local until=$(($(now_ms) + seconds * 1000))
  until "$@"; do
    [ "$(now_ms)" -lt "$until" ] || return 1
    sleep 0.1
  done
}

port_is_listened_on() { [[ "$(ss -Hltn)" == *" $1 "* ]]; }
# Whether the process with the id listens on the address, e.g. 127.0.0.1:8000 (not another program on that port).
process_listens_on() { ss -Hltnp | awk -v address="$2" -v owner="pid=$1," '$4 == address && index($0, owner) { found = 1 } END { exit !found }'; }

# Whether the process is the executable given and has blocked SIGINT and SIGTERM (bits 2 and 15 of SigBlk in
# /proc), so that a stop signal sent from now on waits for it instead of killing it. Until the executable runs
# and has blocked them, the process may still be the shell starting it or the loader.
blocks_stop_signals() {
  local pid=$1 executable=$2 mask
  [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$executable" ] || return 1
  mask=$(awk '/^SigBlk:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) || return 1
  [ -n "$mask" ] && (((16#$mask & 0x4002) == 0x4002))
}

# For a sanitizer build: the suppressions of the libraries' own memory, and no interception of __tls_get_addr.
# The window module brings GTK and WebKitGTK in with dlopen, so their thread-local storage is dynamic, and the
# leak checker of GCC 12 misreads dynamic thread-local storage under glibc 2.36 (its tracer crashes).
readonly LSAN_OPTIONS_FOR_TAVRIO="suppressions=$HERE/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0"
