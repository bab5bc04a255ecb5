#!/usr/bin/env bash
# Load benchmark: requests per second and p99 latency of Tavrio for each page listed in bench/urls.txt, side by
# side with a bare cpp-httplib server answering the very same bytes in the same run. Before measuring, the script
# gives the throw-away installation a business and its owner and signs in, for the pages measured signed in.
#
# Usage: bench/load.sh [BUILD_DIR]        (default build/release; `make bench` builds it and runs this)
# Settings from the environment: DURATION (5s per run), THREADS (4), CONNECTIONS (32), BARE_PORT (18001), URLS_FILE
# (bench/urls.txt: the pages to measure) and TAVRIO_PRELOAD (none): a shared library preloaded into the Tavrio
# process only, to try another allocator.
# Tavrio runs in server mode, which always listens on 127.0.0.1:8000, on a throw-away data folder. After the runs
# the script prints Tavrio's resident memory, now and at its peak, and then the till's product search over 50,000
# products from its own benchmark program (catalogue_search_bench, in its own process and without a port).
set -euo pipefail

readonly build_dir=${1:-build/release}
readonly duration=${DURATION:-5s}
readonly threads=${THREADS:-4}
readonly connections=${CONNECTIONS:-32}
readonly bare_port=${BARE_PORT:-18001}
readonly tavrio_preload=${TAVRIO_PRELOAD:-}
readonly tavrio_port=8000  # fixed by server mode
bench_dir=$(cd "$(dirname "$0")" && pwd)
readonly bench_dir
readonly urls_file=${URLS_FILE:-"$bench_dir/urls.txt"}
readonly status_script="$bench_dir/status_check.lua"
readonly tavrio_bin="$build_dir/tavrio"
readonly bare_bin="$build_dir/bench/bare_server"
readonly till_search_bin="$build_dir/bench/catalogue_search_bench"
readonly sale_bin="$build_dir/bench/sale_bench"
readonly startup_timeout_seconds=30
readonly stop_timeout_seconds=10
readonly owner_username=bench-owner
readonly owner_password=bench-password
readonly owner_notifications=20000
readonly till_token=bench-till-token
# Every page's rate is also shown against this static file's, measured from Tavrio in the same run.
readonly static_reference=/static/css/tavrio.css
# A bcrypt hash (cost 4) of the throw-away password above; sign-in accepts plain bcrypt hashes.
# shellcheck disable=SC2016  # the dollar signs belong to the hash
readonly owner_password_hash='$2b$04$t813wtzo7DR0FUbQHSJ..edF2z6La31FCHzv1ZCBE2n4m7etYDAoi'

tavrio_pid=""
bare_pid=""
work_dir=""
signed_in_cookie=""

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

# The preloaded library must really be in the process: the dynamic loader only warns about one it cannot load,
# on the first line of the process's output.
require_preload_loaded() {
  [ -n "$tavrio_preload" ] || return 0
  grep -qF "$(readlink -f "$tavrio_preload")" "/proc/$tavrio_pid/maps" ||
    die "Tavrio runs without $tavrio_preload: $(head -n 1 "$work_dir/tavrio.log")"
}

start_tavrio() {
  require_free_port "$tavrio_port" "Tavrio's server mode always listens there, so stop that program and retry"
  mkdir -p "$work_dir/home"
  local preload=()
  [ -z "$tavrio_preload" ] || preload=("LD_PRELOAD=$tavrio_preload")
  # env replaces itself with Tavrio, so the process id is Tavrio's.
  env HOME="$work_dir/home" DEV_MODE=true "${preload[@]}" "$tavrio_bin" >"$work_dir/tavrio.log" 2>&1 &
  tavrio_pid=$!
  if ! wait_until_answering "$tavrio_pid" "$tavrio_port" "$startup_timeout_seconds"; then
    echo "load.sh: Tavrio did not answer on 127.0.0.1:$tavrio_port within ${startup_timeout_seconds}s;" \
         "the end of its log:" >&2
    tail -n 20 "$work_dir/tavrio.log" >&2
    exit 1
  fi
  require_preload_loaded
}

# Prints Tavrio's resident memory now (VmRSS) and at its peak (VmHWM), in MB of 1024 KiB as /proc counts them.
print_tavrio_memory() {
  awk '/^VmRSS:/ { now = $2 } /^VmHWM:/ { peak = $2 }
       END {
         if (now == "" || peak == "") exit 1
         printf "\nTavrio resident memory after the runs: %.1f MB now (VmRSS), %.1f MB at the peak (VmHWM)\n",
                now / 1024, peak / 1024
       }' "/proc/$tavrio_pid/status" || die "could not read Tavrio's memory from /proc/$tavrio_pid/status"
}

# The till's product search: the median and 99th percentile of each search at one and at 32 callers, with the raw
# index queries beside them.
print_till_search() {
  echo
  echo "Till product search over 50,000 products ($till_search_bin):"
  "$till_search_bin" 2>/dev/null | grep -E '^(catalogue search|  raw index query)' ||
    die "the till search benchmark printed no figures"
}

# Sales at 32 tills: the rates against raw commits of the same rows, and each sale's median and 99th percentile.
print_sales() {
  echo
  echo "Sales at 32 tills ($sale_bin):"
  "$sale_bin" 2>/dev/null | grep -E '^(sales/s|completed through|BM_[A-Za-z]+:|BM_[A-Za-z]+ (p99|statements))' ||
    die "the sale benchmark printed no figures"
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

# --- the shop and its owner -----------------------------------------------------------------------------------

# What the setup wizard would leave behind: a business with its head office, the usual modules of a shop, the
# Owner role and its owner; the owner's notifications, one month of the books with two accounts of the chart, a
# second branch and a transfer to it, and a stock take of the head office.
seed_shop() {
  local -r database="$work_dir/home/.tavrio/tavrio.db"
  [ -f "$database" ] || die "Tavrio's database was not found at $database"
  sqlite3 "$database" >/dev/null <<SQL || die "could not add the benchmark's business to $database"
.timeout 10000
BEGIN IMMEDIATE;
INSERT INTO businesses (id, business_name, country) VALUES (1, 'Benchmark Hardware', 'Uganda');
INSERT INTO branches (business_id, branch_code, branch_name, is_head_office) VALUES (1, 'HQ', 'Head Office', 1);
INSERT INTO enabled_modules (business_id, key)
  VALUES (1, 'crm'), (1, 'inventory'), (1, 'sales'), (1, 'purchasing'), (1, 'accounting'), (1, 'reports'), (1, 'assets'),
         (1, 'hr'), (1, 'payroll'), (1, 'procurement');
INSERT INTO roles (id, business_id, role_name, is_system_role) VALUES (1, 1, 'Owner', 1);
-- Every code as the role's own rows, as the setup wizard gives the Owner (the procurement screens count only those).
INSERT OR IGNORE INTO role_permissions (role_id, permission_id) SELECT 1, id FROM permissions;
INSERT INTO users (business_id, first_name, last_name, username, password_hash, role_id)
  VALUES (1, 'Bench', 'Owner', '$owner_username', '$owner_password_hash', 1);
-- A long-serving owner's inbox: $owner_notifications notifications, every other one read.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $owner_notifications)
INSERT INTO notifications (business_id, user_id, type, title, message, severity, read_at, created_at, updated_at)
  SELECT 1, (SELECT id FROM users WHERE username = '$owner_username'), 'low_stock', 'Low stock ' || i,
         'Cement 50kg, Roofing nails 3 inch', 'warning', CASE WHEN i % 2 = 0 THEN '2026-01-15 12:00:00' END,
         datetime('2025-01-01', '+' || i || ' minutes'), CURRENT_TIMESTAMP
    FROM n;
INSERT INTO fiscal_periods (id, business_id, period_name, start_date, end_date, status)
  VALUES (1, 1, '2026-01', '2026-01-01', '2026-01-31', 'open');
-- Two accounts of the chart, so that the chart and an account's form have something to show.
INSERT INTO chart_of_accounts (id, business_id, account_code, account_name, account_type)
  VALUES (1, 1, '1000', 'Cash', 'asset'), (2, 1, '4000', 'Sales', 'income');
-- One transfer of one product to a second branch, still in draft.
INSERT INTO branches (business_id, branch_code, branch_name, is_head_office) VALUES (1, 'WDG', 'Wandegeya', 0);
INSERT INTO products (business_id, product_name) VALUES (1, 'Transfer cement 50kg');
INSERT INTO stock_transfers (id, business_id, transfer_number, from_branch_id, to_branch_id)
  VALUES (1, 1, 'TRF-HQ-2026-0001', (SELECT id FROM branches WHERE business_id = 1 AND branch_code = 'HQ'),
          (SELECT id FROM branches WHERE business_id = 1 AND branch_code = 'WDG'));
INSERT INTO stock_transfer_items (transfer_id, product_id, quantity_sent)
  VALUES (1, (SELECT id FROM products WHERE product_name = 'Transfer cement 50kg'), 10);
-- One asset in the register.
INSERT INTO assets (id, business_id, asset_code, asset_name, purchase_date, purchase_cost, current_book_value)
  VALUES (1, 1, 'AST-HQ-2026-0001', 'Bench generator', '2026-01-10', 1200000, 1200000);
-- Manufacturing: a loaf made of two components, a work centre and one order of it in progress.
INSERT INTO enabled_modules (business_id, key) VALUES (1, 'manufacturing');
INSERT INTO products (business_id, product_name, cost_price) VALUES (1, 'Bench flour', 1000), (1, 'Bench yeast', 300);
INSERT INTO products (business_id, product_name) VALUES (1, 'Bench loaf');
INSERT INTO bills_of_materials (id, business_id, product_id, version, output_quantity)
  VALUES (1, 1, (SELECT id FROM products WHERE product_name = 'Bench loaf'), '1', '4.000');
INSERT INTO bom_items (bom_id, component_product_id, quantity, wastage_percent)
  VALUES (1, (SELECT id FROM products WHERE product_name = 'Bench flour'), '2.000', '10.00'),
         (1, (SELECT id FROM products WHERE product_name = 'Bench yeast'), '1.000', NULL);
INSERT INTO work_centres (id, business_id, name, cost_per_hour) VALUES (1, 1, 'Bench oven', 1000);
INSERT INTO production_orders (id, business_id, branch_id, order_number, product_id, bom_id, quantity_planned,
                               status, start_date, work_centre_id, labour_hours)
  VALUES (1, 1, (SELECT id FROM branches WHERE business_id = 1 AND branch_code = 'HQ'), 'MFG-HQ-2026-0001',
          (SELECT id FROM products WHERE product_name = 'Bench loaf'), 1, '4.000', 'in_progress', '2026-01-12', 1,
          '1.500');
-- One requisition of the transfer's cement, sent to one supplier as an RFQ.
INSERT INTO suppliers (id, business_id, company_name) VALUES (1, 1, 'Bench Supplies');
INSERT INTO requisitions (id, business_id, requisition_number, date, status)
  VALUES (1, 1, 'REQ-HQ-2026-0001', '2026-01-10', 'rfq_sent');
INSERT INTO requisition_items (id, requisition_id, product_id, description, quantity)
  VALUES (1, 1, (SELECT id FROM products WHERE product_name = 'Transfer cement 50kg'), 'Cement', '10');
INSERT INTO rfqs (id, business_id, rfq_number, requisition_id, date_sent, status)
  VALUES (1, 1, 'RFQ-HQ-2026-0001', 1, '2026-01-10', 'sent');
INSERT INTO rfq_suppliers (rfq_id, supplier_id) VALUES (1, 1);
-- One approved order of ten bags of that cement from the supplier, still to be received.
INSERT INTO purchase_orders (id, business_id, branch_id, po_number, supplier_id, order_date, expected_date, subtotal,
                             total, status)
  VALUES (1, 1, (SELECT id FROM branches WHERE business_id = 1 AND branch_code = 'HQ'), 'PO-HQ-2026-0001', 1,
          '2026-01-09', '2026-01-16', 300000, 300000, 'approved');
INSERT INTO purchase_order_items (po_id, product_id, quantity_ordered, unit_cost, line_total)
  VALUES (1, (SELECT id FROM products WHERE product_name = 'Transfer cement 50kg'), '10.000', 30000, 300000);
-- One receipt of that cement from the supplier, without an order, billed on one open invoice.
INSERT INTO goods_received_notes (id, business_id, branch_id, grn_number, supplier_id, received_at)
  VALUES (1, 1, (SELECT id FROM branches WHERE business_id = 1 AND branch_code = 'HQ'), 'GRN-HQ-2026-0001', 1,
          '2026-01-11 08:00:00');
INSERT INTO goods_received_items (grn_id, product_id, quantity_received, unit_cost, landed_unit_cost)
  VALUES (1, (SELECT id FROM products WHERE product_name = 'Transfer cement 50kg'), '10.000', 30000, 30000);
INSERT INTO supplier_invoices (business_id, invoice_number, supplier_id, grn_id, subtotal, total, balance_due,
                               invoice_date, status)
  VALUES (1, 'SINV-HQ-2026-0001', 1, 1, 300000, 300000, 300000, '2026-01-12', 'unpaid');
-- One customer who owes on one invoice, with a note and an open follow-up.
INSERT INTO customers (id, business_id, business_name, phone) VALUES (1, 1, 'Bench Customer', '+256772000001');
INSERT INTO sales_invoices (business_id, customer_id, invoice_number, sale_date, total, balance_due)
  VALUES (1, 1, 'INV-HQ-2026-0001', '2026-01-10', 50000, 50000);
INSERT INTO customer_notes (customer_id, note) VALUES (1, 'Pays at the end of the month');
-- One end-of-day close of the head office that matched its count.
INSERT INTO till_closes (id, business_id, branch_id, close_number, opened_at, closed_at, expected_by_method,
                         expected_cash, counted_cash, base_amount)
  VALUES (1, 1, (SELECT id FROM branches WHERE business_id = 1 AND branch_code = 'HQ'), 'EOD-HQ-2026-0001',
          '2026-01-14 21:00:00.000000', '2026-01-15 15:00:00.000000', '{"cash": 50000}', 50000, 50000, 50000);
INSERT INTO customer_follow_ups (business_id, customer_id, owner_id, subject, due_date)
  VALUES (1, 1, (SELECT id FROM users WHERE username = '$owner_username'), 'Call about the balance', '2026-01-20');
-- One stock take of the head office, still counting, with its one line counted.
INSERT INTO stock_takes (id, business_id, branch_id, stocktake_number, status, started_at)
  VALUES (1, 1, (SELECT id FROM branches WHERE business_id = 1 AND branch_code = 'HQ'), 'STK-HQ-2026-0001',
          'counting', '2026-01-15 08:00:00');
INSERT INTO stock_take_items (stocktake_id, product_id, system_quantity, counted_quantity, variance)
  VALUES (1, (SELECT id FROM products WHERE product_name = 'Transfer cement 50kg'), 0, 4, 4);
-- One stored document (its file is not needed for its page).
INSERT INTO documents (id, business_id, file_name, file_path, file_size, mime_type)
  VALUES (1, 1, 'Trading licence.pdf', 'general/2026/01/00000000000000000000000000000001.pdf', 1024,
          'application/pdf');
-- One employee of the head office with the first two tasks of an onboarding list.
INSERT INTO employees (id, business_id, branch_id, employee_number, first_name, last_name, phone, hire_date)
  VALUES (1, 1, (SELECT id FROM branches WHERE business_id = 1 AND branch_code = 'HQ'), 'EMP-2026-0001', 'Bench',
          'Employee', '+256772000002', '2026-01-05');
INSERT INTO employee_checklist_items (business_id, employee_id, kind, sequence, task)
  VALUES (1, 1, 'onboarding', 1, 'Signed contract and job description on file'),
         (1, 1, 'onboarding', 2, 'National ID copy and next-of-kin details recorded');
-- Quotations: one draft of two lines, and one lead; the integrations screens are on too.
INSERT INTO enabled_modules (business_id, key) VALUES (1, 'quotations'), (1, 'jobs'), (1, 'costing'), (1, 'integrations');
INSERT INTO quotations (id, business_id, quotation_number, date, subtotal, total, status)
  VALUES (1, 1, 'QUO-HQ-2026-0001', '2026-01-12', 450000, 450000, 'draft');
INSERT INTO quotation_items (quotation_id, product_id, description, quantity, unit_price, line_total)
  VALUES (1, (SELECT id FROM products WHERE product_name = 'Transfer cement 50kg'), 'Cement', '10.0000', 40000, 400000),
         (1, NULL, 'Delivery to site', '1.0000', 50000, 50000);
INSERT INTO leads (business_id, date, description, estimated_value, status)
  VALUES (1, '2026-01-11', 'School roofing', 4000000, 'new');
-- The till the owner's browser sells at, seen just now (its cookie goes with every signed-in request): a till
-- that opens the sale screen writes nothing, as a shop's tills do between their quarter-hourly visits.
INSERT INTO tills (business_id, token, till_name, print_mode, last_seen_at)
  VALUES (1, '$till_token', 'Till 1', 'browser', CURRENT_TIMESTAMP);
COMMIT;
SQL
}

# The value of a cookie in a curl cookie jar ("" when absent).
cookie_from_jar() {
  local -r jar=$1 name=$2
  awk -v name="$name" '$6 == name { value = $7 } END { print value }' "$jar"
}

# Signs in as the owner the way a browser does (the sign-in page first, for its CSRF cookie) and keeps the
# cookies for the pages listed as signed in.
sign_in_owner() {
  local -r jar="$work_dir/cookies" base="http://127.0.0.1:$tavrio_port"
  curl -s --max-time 10 -c "$jar" -o /dev/null "$base/login" || die "could not fetch /login"
  local csrf session status
  csrf=$(cookie_from_jar "$jar" tavrio_csrf)
  [ -n "$csrf" ] || die "/login set no tavrio_csrf cookie"
  status=$(curl -s --max-time 10 -b "$jar" -c "$jar" -o /dev/null -w '%{http_code}' \
                --data-urlencode "username=$owner_username" --data-urlencode "password=$owner_password" \
                --data-urlencode "csrf_token=$csrf" "$base/login") || die "could not post the sign-in form"
  [ "$status" = 303 ] || die "signing in as the benchmark's owner answered $status"
  session=$(cookie_from_jar "$jar" tavrio_session)
  [ -n "$session" ] || die "signing in set no tavrio_session cookie"
  signed_in_cookie="tavrio_session=$session; tavrio_csrf=$csrf; tavrio_till=$till_token"
}

# 50 approval rules in five stages and 10,000 pending requests waiting on the owner's role, made by a clerk: the
# rail's "Needs my approval" badge counts them on every signed-in page.
readonly pending_approvals=10000
readonly approval_rules=50
seed_pending_approvals() {
  local -r database="$work_dir/home/.tavrio/tavrio.db"
  sqlite3 "$database" >/dev/null <<SQL || die "could not add the pending approvals to $database"
.timeout 10000
BEGIN IMMEDIATE;
INSERT INTO users (business_id, first_name, last_name, username, password_hash, role_id)
  VALUES (1, 'Bench', 'Clerk', 'bench-clerk', 'not a hash', NULL);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $approval_rules - 1)
INSERT INTO approval_rules (business_id, entity_type, condition_field, operator, threshold_value, approver_role_id,
                            sequence)
  SELECT 1, 'bench_document', 'amount', '>', (i / 5) * 100000, 1, i % 5 + 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $pending_approvals - 1)
INSERT INTO approval_requests (business_id, entity_type, entity_id, rule_id, status, requested_by, requested_at,
                               current_stage, title, amount)
  SELECT 1, 'bench_document', i + 1, r.id, 'pending', (SELECT id FROM users WHERE username = 'bench-clerk'),
         datetime('2026-01-01', '+' || i || ' minutes'), r.sequence, 'Document ' || (i + 1), 2000000
    FROM n JOIN approval_rules r ON r.id = (SELECT MIN(id) FROM approval_rules) + i % $approval_rules;
COMMIT;
SQL
}

# --- measuring ------------------------------------------------------------------------------------------------

# Sets `visitor_headers` to the request headers of a page's visitor: none for anonymous, the owner's cookies for
# signed-in.
visitor_headers=()
set_visitor_headers() {
  visitor_headers=()
  [ "$1" != signed-in ] || visitor_headers=(-H "Cookie: $signed_in_cookie")
}

# Prints "REQUESTS_PER_SECOND P99_MS" for one wrk run against PORT and PATH; warns about socket errors, since wrk
# leaves timed-out requests out of its latency figures. Fails when any answer's status was not EXPECTED_STATUS
# (counted by the wrk script status_check.lua): a run that met errors must not pass for a measurement.
measure() {
  local -r port=$1 path=$2 expected_status=$3 visitor=$4 label=$5
  set_visitor_headers "$visitor"
  wrk --latency --duration "$duration" --threads "$threads" --connections "$connections" "${visitor_headers[@]}" \
      --script "$status_script" "http://127.0.0.1:$port$path" -- "$expected_status" |
    awk -v label="$label" -v expected="$expected_status" '
      function to_ms(text,   unit) {
        unit = text
        sub(/^[0-9.]+/, "", unit)
        return text * ms_per[unit]
      }
      BEGIN { ms_per["us"] = 0.001; ms_per["ms"] = 1; ms_per["s"] = 1000; ms_per["m"] = 60000; ms_per["h"] = 3600000 }
      /^Requests\/sec:/ { rps = $2 }
      $1 == "99%" { p99 = to_ms($2) }
      /Socket errors:/ { sub(/^ */, ""); print "load.sh: warning, " label ": " $0 > "/dev/stderr" }
      /^Unexpected statuses:/ { unexpected = $3; detail = $0; sub(/^Unexpected statuses: [0-9]+ */, "", detail) }
      END {
        if (rps == "" || p99 == "" || unexpected == "") {
          print "load.sh: could not read the wrk output for " label > "/dev/stderr"; exit 1
        }
        if (unexpected > 0) {
          message = label ": " unexpected " answers had another status than " expected " " detail
          print "load.sh: " message > "/dev/stderr"
          exit 1
        }
        printf "%s %s\n", rps, p99
      }'
}

# Fetches PATH from Tavrio once as VISITOR: the body goes to BODY_FILE, the headers to HEADER_FILE, the status is
# printed.
fetch_from_tavrio() {
  local -r path=$1 visitor=$2 body_file=$3 header_file=$4
  set_visitor_headers "$visitor"
  curl -s --max-time 10 "${visitor_headers[@]}" -o "$body_file" -D "$header_file" -w '%{http_code}' \
       "http://127.0.0.1:$tavrio_port$path"
}

# "download" for an answer that names itself a file (a Content-Disposition header: the workbook, a PDF, a CSV),
# "page" for any other.
answer_kind() {
  local -r header_file=$1
  if grep -qi '^content-disposition:' "$header_file"; then echo download; else echo page; fi
}

# --- the URL list and the table -------------------------------------------------------------------------------

# Prints "PATH EXPECTED_STATUS VISITOR" for every entry of the URL list, without comments and blank lines; the
# status is "-" when the list gives none, the visitor "anonymous" or "signed-in".
read_url_list() {
  local line path status visitor rest
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    read -r path status visitor rest <<<"$line" || true
    [ -n "$path" ] || continue
    [[ $path == /* ]] || die "$urls_file: '$path' does not start with /"
    [[ -z $status || $status =~ ^[1-5][0-9][0-9]$ ]] || die "$urls_file: '$status' after $path is not a status"
    [[ -z $visitor || $visitor == signed-in ]] || die "$urls_file: '$visitor' after $path is not 'signed-in'"
    [ -z "$rest" ] || die "$urls_file: unexpected '$rest' after $path"
    echo "$path ${status:--} ${visitor:-anonymous}"
  done <"$urls_file"
}

path_width=4

print_header() {
  echo "wrk: $threads threads, $connections connections, $duration per run; Tavrio on 127.0.0.1:$tavrio_port," \
       "bare cpp-httplib on 127.0.0.1:$bare_port"
  [ -z "$tavrio_preload" ] || echo "Tavrio runs with $tavrio_preload preloaded"
  echo
  printf "%-${path_width}s  %12s  %12s  %6s  %9s  %11s  %11s\n" \
         "path" "tavrio req/s" "bare req/s" "ratio" "vs static" "tavrio p99" "bare p99"
}

# Tavrio's req/s for the static reference file, once it has been measured ("" before).
static_rps=""

print_row() {
  local -r path=$1 tavrio_result=$2 bare_result=$3
  awk -v width="$path_width" -v path="$path" -v tavrio="$tavrio_result" -v bare="$bare_result" \
      -v static_rps="$static_rps" 'BEGIN {
    split(tavrio, t, " "); split(bare, b, " ")
    ratio = b[1] > 0 ? sprintf("%.2f", t[1] / b[1]) : "-"
    vs_static = static_rps > 0 ? sprintf("%.2f", t[1] / static_rps) : "-"
    printf "%-" width "s  %12.0f  %12.0f  %6s  %9s  %8.2f ms  %8.2f ms\n",
           path, t[1], b[1], ratio, vs_static, t[2], b[2]
  }'
}

# "/dashboard" before and after the pending approvals are added, in the same run: the badge's price.
benchmark_pending_approvals() {
  local empty full
  empty=$(measure "$tavrio_port" /dashboard 200 signed-in "tavrio /dashboard without approvals")
  seed_pending_approvals
  full=$(measure "$tavrio_port" /dashboard 200 signed-in "tavrio /dashboard with $pending_approvals approvals")
  awk -v empty="$empty" -v full="$full" -v requests="$pending_approvals" -v rules="$approval_rules" 'BEGIN {
    split(empty, e, " "); split(full, f, " ")
    ratio = e[1] > 0 ? sprintf("%.2f", f[1] / e[1]) : "-"
    printf "\n/dashboard with %d pending approval requests and %d rules: %.0f req/s against %.0f req/s without," \
           " ratio %s (p99 %.2f ms against %.2f ms)\n", requests, rules, f[1], e[1], ratio, f[2], e[2]
  }'
}

print_reading_note() {
  cat <<'EOF'

ratio = tavrio req/s / bare req/s for the same bytes, same machine, same run. 1.00 means Tavrio serves the page
as fast as cpp-httplib can send those bytes; below that is the price of Tavrio's own work on the page (routing,
middleware, session, SQLite, templates, access log). Compare ratios rather than raw req/s across machines and
runs; a p99 far above the bare one points at stalls (locks, fsync) rather than steady per-request cost.
vs static = tavrio req/s / Tavrio's own req/s for /static/css/tavrio.css in the same run: the page's cost against
the cheapest answer Tavrio gives. The benchmark's owner has 20,000 notifications, half of them unread, which the
bell counts.
EOF
}

# Fetches every listed page from Tavrio once and checks its status against the list before anything is measured;
# every page that answers otherwise is named before the run stops. Prints "PATH STATUS VISITOR BODY_FILE KIND" for
# each page; the body is kept in the work folder for the bare server, KIND is answer_kind's.
fetch_answers() {
  local -r entries=$1
  local index=0 wrong=0 path expected_status visitor status body_file header_file
  while read -r path expected_status visitor; do
    index=$((index + 1))
    body_file="$work_dir/body.$index"
    header_file="$work_dir/headers.$index"
    status=$(fetch_from_tavrio "$path" "$visitor" "$body_file" "$header_file") ||
      die "could not fetch $path from Tavrio"
    if [ "$expected_status" != - ] && [ "$status" != "$expected_status" ]; then
      echo "load.sh: $path answered $status, the URL list expects $expected_status" >&2
      wrong=$((wrong + 1))
      continue
    fi
    echo "$path $status $visitor $body_file $(answer_kind "$header_file")"
  done <<<"$entries"
  [ "$wrong" -eq 0 ] || die "$wrong pages of $urls_file answered another status than the list expects"
}

# Each measured page's "RATIO PATH VISITOR KIND", for the ranking after the table.
ratios_file=""

benchmark_page() {
  local -r path=$1 status=$2 visitor=$3 body_file=$4 kind=$5
  local tavrio_result bare_result
  tavrio_result=$(measure "$tavrio_port" "$path" "$status" "$visitor" "tavrio $path")
  [ "$path" != "$static_reference" ] || static_rps=${tavrio_result%% *}
  start_bare_server "$body_file" "$status"
  bare_result=$(measure "$bare_port" "$path" "$status" "$visitor" "bare $path")
  stop_bare_server
  print_row "$path" "$tavrio_result" "$bare_result"
  awk -v path="$path" -v visitor="$visitor" -v kind="$kind" -v tavrio="$tavrio_result" -v bare="$bare_result" 'BEGIN {
    split(tavrio, t, " "); split(bare, b, " ")
    if (b[1] > 0) printf "%.4f %s %s %s\n", t[1] / b[1], path, visitor, kind
  }' >>"$ratios_file"
}

# The signed-in pages by ratio, worst first, with their median and the count below the goal; the downloads
# apart, since their own benchmarks measure them against their raw builders.
readonly ratio_goal=0.35
print_ranking() {
  sort -n "$ratios_file" | awk -v goal="$ratio_goal" -v width="$path_width" '
    # Ratios are compared as they are shown, to two decimals.
    $3 == "signed-in" && $4 == "page" {
      ratio[++pages] = sprintf("%.2f", $1) + 0; path[pages] = $2
      if (ratio[pages] < goal) ++below
    }
    $3 == "signed-in" && $4 == "download" { downloads = downloads sprintf("  %-" width "s  %6.2f\n", $2, $1) }
    END {
      if (pages == 0) exit
      median = pages % 2 ? ratio[(pages + 1) / 2] : (ratio[pages / 2] + ratio[pages / 2 + 1]) / 2
      printf "\nSigned-in pages by ratio, worst first (%d pages; median %.2f; %d below %.2f):\n", pages, median,
             below + 0, goal
      for (i = 1; i <= pages; ++i) printf "  %-" width "s  %6.2f%s\n", path[i], ratio[i], ratio[i] < goal ? "  *" : ""
      if (downloads != "") printf "Signed-in downloads (measured against their raw builders by their own benchmarks):\n%s", downloads
    }'
}

main() {
  [ -x "$tavrio_bin" ] || die "$tavrio_bin not found; build it with 'make bench'"
  [ -x "$bare_bin" ] || die "$bare_bin not found; build it with 'make bench'"
  [ -x "$till_search_bin" ] || die "$till_search_bin not found; build it with 'make bench'"
  [ -x "$sale_bin" ] || die "$sale_bin not found; build it with 'make bench'"
  command -v wrk >/dev/null || die "wrk is not installed; run scripts/install-deps"
  command -v curl >/dev/null || die "curl is not installed; run scripts/install-deps"
  command -v sqlite3 >/dev/null || die "sqlite3 is not installed; run scripts/install-deps"
  [ -f "$urls_file" ] || die "$urls_file not found"
  [ -f "$status_script" ] || die "$status_script not found"
  [ -z "$tavrio_preload" ] || [ -f "$tavrio_preload" ] || die "TAVRIO_PRELOAD: $tavrio_preload not found"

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
  seed_shop
  sign_in_owner

  local answers
  answers=$(fetch_answers "$entries")
  print_header
  local path status visitor body_file kind
  ratios_file="$work_dir/ratios"
  : >"$ratios_file"
  # The pages come in on their own descriptor so that nothing run for a row can read from them.
  while read -r -u 3 path status visitor body_file kind; do
    benchmark_page "$path" "$status" "$visitor" "$body_file" "$kind"
  done 3<<<"$answers"
  benchmark_pending_approvals
  print_tavrio_memory
  print_till_search
  print_sales
  print_reading_note
  print_ranking
}

main
