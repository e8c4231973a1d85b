-- wrk script: POST /print with a small receipt; the program chooses each id.
-- Counts the replies that do not say "ok":true (the program answers
-- refusals with status 200, which wrk alone would count as successes).
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"lines":["S,1,______,_,__;Paine;1;2,50","S,1,______,_,__;Lapte;1;4,20","T,1,______,_,__;;6,70"]}'

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  failed = 0
end

function response(status, headers, body)
  if not string.find(body, '"ok":true', 1, true) then
    failed = failed + 1
  end
end

function done(summary, latency, requests)
  local total = 0
  for _, t in ipairs(threads) do
    total = total + t:get("failed")
  end
  io.write(string.format("failed prints: %d\n", total))
end
