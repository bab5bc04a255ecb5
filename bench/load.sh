#!/usr/bin/env bash
# Load benchmark: requests per second and p99 latency of Tavrio for each page listed in bench/urls.txt, side by
# side with a bare cpp-httplib server answering the very same bytes in the same run.
#
# Usage: bench/load.sh [BUILD_DIR]        (default build/release; `make bench` builds it and runs this)
# Settings from the environment: DURATION (5s per run), THREADS (4), CONNECTIONS (32), BARE_PORT (18001).
# Tavrio runs in server mode, which always listens on 127.0.0.1:8000, on a throw-away data folder.
set -euo pipefail

readonly build_dir=${1:-build/release}
readonly duration=${DURATION:-5s}
readonly threads=${THREADS:-4}
readonly connections=${CONNECTIONS:-32}
readonly bare_port=${BARE_PORT:-18001}
readonly tavrio_port=8000  # fixed by server mode
bench_dir=$(cd "$(dirname "$0")" && pwd)
readonly bench_dir
readonly urls_file="$bench_dir/urls.txt"
readonly tavrio_bin="$build_dir/tavrio"
readonly bare_bin="$build_dir/bench/bare_server"
readonly startup_timeout_seconds=30
readonly stop_timeout_seconds=10

tavrio_pid=""
bare_pid=""
work_dir=""

die() {
  echo "load.sh: $*" >&2
  exit 1
}

# --- processes ------------------------------------------------------------------------------------------------

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

require_free_port() {
  local -r port=$1 advice=$2
  ! port_in_use "$port" || die "port $port is in use; $advice"
}

# Sends SIGTERM to one of our children, then SIGKILL if it has not ended within the grace period.
stop_process() {
  local -r pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  local -r deadline=$((SECONDS + stop_timeout_seconds))
  while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  stop_process "$bare_pid"
  stop_process "$tavrio_pid"
  [ -z "$work_dir" ] || rm -rf "$work_dir"
}

# Waits until the server on PORT answers any HTTP request; fails if process PID ends or the time runs out.
# A process still alive after the answer also rules out a stranger having taken the port meanwhile.
wait_until_answering() {
  local -r pid=$1 port=$2 timeout_seconds=$3
  local -r deadline=$((SECONDS + timeout_seconds))
  until curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/"; do
    kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null
}

start_tavrio() {
  require_free_port "$tavrio_port" "Tavrio's server mode always listens there, so stop that program and retry"
  mkdir -p "$work_dir/home"
  HOME="$work_dir/home" DEV_MODE=true "$tavrio_bin" >"$work_dir/tavrio.log" 2>&1 &
  tavrio_pid=$!
  if ! wait_until_answering "$tavrio_pid" "$tavrio_port" "$startup_timeout_seconds"; then
    echo "load.sh: Tavrio did not answer on 127.0.0.1:$tavrio_port within ${startup_timeout_seconds}s;" \
         "the end of its log:" >&2
    tail -n 20 "$work_dir/tavrio.log" >&2
    exit 1
  fi
}

start_bare_server() {
  local -r body_file=$1 status=$2
  require_free_port "$bare_port" "set BARE_PORT to a free one"
  "$bare_bin" "$bare_port" "$body_file" "$status" >/dev/null 2>&1 &
  bare_pid=$!
  wait_until_answering "$bare_pid" "$bare_port" 5 ||
    die "the bare server did not start on 127.0.0.1:$bare_port"
}

stop_bare_server() {
  stop_process "$bare_pid"
  bare_pid=""
}

# --- measuring ------------------------------------------------------------------------------------------------

# Prints "REQUESTS_PER_SECOND P99_MS" for one wrk run against PORT and PATH; warns about socket errors, since wrk
# leaves timed-out requests out of its latency figures.
measure() {
  local -r port=$1 path=$2 label=$3
  wrk --latency --duration "$duration" --threads "$threads" --connections "$connections" \
      "http://127.0.0.1:$port$path" |
    awk -v label="$label" '
      function to_ms(text,   unit) {
        unit = text
        sub(/^[0-9.]+/, "", unit)
        return text * ms_per[unit]
      }
      BEGIN { ms_per["us"] = 0.001; ms_per["ms"] = 1; ms_per["s"] = 1000; ms_per["m"] = 60000; ms_per["h"] = 3600000 }
      /^Requests\/sec:/ { rps = $2 }
      $1 == "99%" { p99 = to_ms($2) }
      /Socket errors:/ { sub(/^ */, ""); print "load.sh: warning, " label ": " $0 > "/dev/stderr" }
      END {
        if (rps == "" || p99 == "") { print "load.sh: could not read the wrk output for " label > "/dev/stderr"; exit 1 }
        printf "%s %s\n", rps, p99
      }'
}

# Fetches PATH from Tavrio once: the body goes to BODY_FILE, the status is printed.
fetch_from_tavrio() {
  local -r path=$1 body_file=$2
  curl -s --max-time 10 -o "$body_file" -w '%{http_code}' "http://127.0.0.1:$tavrio_port$path"
}

# --- the URL list and the table -------------------------------------------------------------------------------

# Prints "PATH [EXPECTED_STATUS]" for every entry of the URL list, without comments and blank lines.
read_url_list() {
  local line path status rest
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    read -r path status rest <<<"$line" || true
    [ -n "$path" ] || continue
    [[ $path == /* ]] || die "$urls_file: '$path' does not start with /"
    [[ -z $status || $status =~ ^[1-5][0-9][0-9]$ ]] || die "$urls_file: '$status' after $path is not a status"
    [ -z "$rest" ] || die "$urls_file: unexpected '$rest' after $path"
    echo "$path${status:+ $status}"
  done <"$urls_file"
}

path_width=4

print_header() {
  echo "wrk: $threads threads, $connections connections, $duration per run; Tavrio on 127.0.0.1:$tavrio_port," \
       "bare cpp-httplib on 127.0.0.1:$bare_port"
  echo
  printf "%-${path_width}s  %12s  %12s  %6s  %11s  %11s\n" \
         "path" "tavrio req/s" "bare req/s" "ratio" "tavrio p99" "bare p99"
}

print_row() {
  local -r path=$1 tavrio_result=$2 bare_result=$3
  awk -v width="$path_width" -v path="$path" -v tavrio="$tavrio_result" -v bare="$bare_result" 'BEGIN {
    split(tavrio, t, " "); split(bare, b, " ")
    ratio = b[1] > 0 ? sprintf("%.2f", t[1] / b[1]) : "-"
    printf "%-" width "s  %12.0f  %12.0f  %6s  %8.2f ms  %8.2f ms\n", path, t[1], b[1], ratio, t[2], b[2]
  }'
}

print_reading_note() {
  cat <<'EOF'

ratio = tavrio req/s / bare req/s for the same bytes, same machine, same run. 1.00 means Tavrio serves the page
as fast as cpp-httplib can send those bytes; below that is the price of Tavrio's own work on the page (routing,
middleware, session, SQLite, templates, access log). Compare ratios rather than raw req/s across machines and
runs; a p99 far above the bare one points at stalls (locks, fsync) rather than steady per-request cost.
EOF
}

# Fetches every listed page from Tavrio once and checks its status against the list before anything is measured.
# Prints "PATH STATUS BODY_FILE" for each page; the body is kept in the work folder for the bare server.
fetch_answers() {
  local -r entries=$1
  local index=0 path expected_status status body_file
  while read -r path expected_status; do
    index=$((index + 1))
    body_file="$work_dir/body.$index"
    status=$(fetch_from_tavrio "$path" "$body_file") || die "could not fetch $path from Tavrio"
    [ -z "$expected_status" ] || [ "$status" = "$expected_status" ] ||
      die "$path answered $status, the URL list expects $expected_status"
    echo "$path $status $body_file"
  done <<<"$entries"
}

benchmark_page() {
  local -r path=$1 status=$2 body_file=$3
  local tavrio_result bare_result
  tavrio_result=$(measure "$tavrio_port" "$path" "tavrio $path")
  start_bare_server "$body_file" "$status"
  bare_result=$(measure "$bare_port" "$path" "bare $path")
  stop_bare_server
  print_row "$path" "$tavrio_result" "$bare_result"
}

main() {
  [ -x "$tavrio_bin" ] || die "$tavrio_bin not found; build it with 'make bench'"
  [ -x "$bare_bin" ] || die "$bare_bin not found; build it with 'make bench'"
  command -v wrk >/dev/null || die "wrk is not installed; run scripts/install-deps"
  command -v curl >/dev/null || die "curl is not installed; run scripts/install-deps"
  [ -f "$urls_file" ] || die "$urls_file not found"

  local entries
  entries=$(read_url_list)
  [ -n "$entries" ] || die "$urls_file lists no URL"
  path_width=$(awk -v width="$path_width" 'length($1) > width { width = length($1) } END { print width }' \
                 <<<"$entries")

  require_free_port "$bare_port" "set BARE_PORT to a free one"
  work_dir=$(mktemp -d "${TMPDIR:-/tmp}/tavrio-bench.XXXXXX")
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  start_tavrio

  local answers
  answers=$(fetch_answers "$entries")
  print_header
  local path status body_file
  # The pages come in on their own descriptor so that nothing run for a row can read from them.
  while read -r -u 3 path status body_file; do
    benchmark_page "$path" "$status" "$body_file"
  done 3<<<"$answers"
  print_reading_note
}

main
