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

# For a sanitizer build: the suppressions of the libraries' own memory, and no interception of __tls_get_addr.
# The window module brings GTK and WebKitGTK in with dlopen, so their thread-local storage is dynamic, and the
# leak checker of GCC 12 misreads dynamic thread-local storage under glibc 2.36 (its tracer crashes).
readonly LSAN_OPTIONS_FOR_TAVRIO="suppressions=$HERE/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0"
