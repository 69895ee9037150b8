-- wrk scenario: sends the device token; WL_PATH is the target. With WL_WRITE set, it
-- alternates POST of a stop and DELETE of the stop just created (one add+delete pair). With
-- WL_COLD set, every read carries a query parameter of its own, so no answer is ever asked
-- for twice (what a read costs when the server cannot replay an earlier answer).
local token = os.getenv("WL_TOKEN")
local path = os.getenv("WL_PATH")
local write = os.getenv("WL_WRITE") == "1"
local cold = os.getenv("WL_COLD") == "1"
local sent = 0
local place_ids = {}
local next_place = 0
local pending = {}
-- Answers other than the scenario's own (a read's 200; a write's 201 with the stop's id, or
-- 204): counted with the failures, so that no figure rests on answers we did not expect.
unexpected = 0
local threads = {}

function setup(thread)
  thread:set("tid", tostring(math.random(1, 1000000)))
  threads[#threads + 1] = thread
end

function init(args)
  wrk.headers["Authorization"] = "Bearer " .. token
  if write then
    wrk.headers["Content-Type"] = "application/json"
    for id in string.gmatch(os.getenv("WL_PLACES") or "", "[^,]+") do
      place_ids[#place_ids + 1] = id
    end
    next_place = math.random(1, #place_ids)
  end
end

function request()
  if not write then
    if not cold then return wrk.format("GET", path) end
    sent = sent + 1
    local sep = string.find(path, "?", 1, true) and "&" or "?"
    return wrk.format("GET", path .. sep .. "wlcold=" .. tid .. "-" .. sent)
  end
  if #pending > 0 then
    local id = table.remove(pending)
    return wrk.format("DELETE", path .. "/" .. id)
  end
  next_place = next_place % #place_ids + 1
  local body = '{"place_id":"' .. place_ids[next_place] .. '","day_number":3,"order":0}'
  return wrk.format("POST", path, nil, body)
end

function response(status, headers, body)
  if status >= 400 then return end  -- wrk counts these itself
  if not write then
    if status ~= 200 then unexpected = unexpected + 1 end
    return
  end
  if status == 201 then
    local id = string.match(body, '"id"%s*:%s*"([^"]+)"')
    if id then pending[#pending + 1] = id else unexpected = unexpected + 1 end
  elseif status ~= 204 then
    unexpected = unexpected + 1
  end
end

function done(summary, latency, requests)
  -- errors.status counts answers with a status of 400 or more, to which the unexpected ones
  -- below 400 are added; the rest are socket errors.
  local e = summary.errors
  local odd = 0
  for _, t in ipairs(threads) do
    local n = t:get("unexpected") or 0
    odd = odd + n
  end
  io.write(string.format("WLRESULT %f %d %d %d %d %d\n",
    summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(99), summary.requests, e.status + odd,
    e.connect + e.read + e.write + e.timeout))
end
