-- wrk scenario for bench/cluster.py: the device token from WL_TOKEN, the trip WL_TRIP; with
-- WL_WRITE set each request renames the trip (one committed write), else it reads the trip.
local token = os.getenv("WL_TOKEN")
local trip = os.getenv("WL_TRIP")
local write = os.getenv("WL_WRITE") == "1"
local n = 0

function init(args)
  wrk.headers["Authorization"] = "Bearer " .. token
  wrk.headers["Content-Type"] = "application/json"
end

function request()
  if write then
    n = n + 1
    return wrk.format("PUT", "/api/trips/" .. trip, nil, '{"title":"bench ' .. n .. '"}')
  end
  return wrk.format("GET", "/api/trips/" .. trip)
end

function done(summary, latency, requests)
  local bad = summary.errors.status
  io.write(string.format("WRK %d %d %d %.0f %d %d\n", summary.requests, summary.duration,
    bad, latency:percentile(99), summary.errors.connect + summary.errors.read + summary.errors.write,
    summary.errors.timeout))
end
