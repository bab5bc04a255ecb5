-- The wrk script of bench/load.sh: counts the answers whose status is not the page's expected one (the script's
-- first argument) and, when the run is done, prints one line the load script reads:
--   Unexpected statuses: 0
--   Unexpected statuses: 36 (500 x34, 503 x2)

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  expected = tonumber(args[1])
  unexpected = {}
end

function response(status, headers, body)
  if status ~= expected then
    unexpected[status] = (unexpected[status] or 0) + 1
  end
end

function done(summary, latency, requests)
  local counts = {}
  for _, thread in ipairs(threads) do
    for status, count in pairs(thread:get("unexpected")) do
      counts[status] = (counts[status] or 0) + count
    end
  end
  local statuses, total = {}, 0
  for status, count in pairs(counts) do
    table.insert(statuses, status)
    total = total + count
  end
  table.sort(statuses)
  local parts = {}
  for _, status in ipairs(statuses) do
    table.insert(parts, string.format("%d x%d", status, counts[status]))
  end
  local detail = #parts > 0 and " (" .. table.concat(parts, ", ") .. ")" or ""
  io.write(string.format("Unexpected statuses: %d%s\n", total, detail))
end
