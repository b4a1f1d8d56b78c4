-- Match records, for every script (expiry and deletion take a player's records with it): the kept matches
-- (k:match:<id>), each player's latest ones (k:recent:<player>, the latest first), its counts
-- (k:tally:<player>) and those against each opponent (k:h2h:<player>, fields "<opponent>|w", "|l", "|u"),
-- and the reports that wait for the other player's (k:rep:<match>, by time in k:reps).
local keptMatches = 100

local function matchOf(mid)
  local h = call('HMGET', P .. 'match:' .. mid, 'a', 'b', 'body', 'winner', 'status', 'started', 'ended')
  if not h[1] then return nil end
  return {matchId = mid, players = {h[1], h[2]}, body = h[3], winner = h[4], status = h[5],
          started = tonumber(h[6]), ended = tonumber(h[7])}
end

local function dropMatchUnlessKept(mid)
  local h = call('HMGET', P .. 'match:' .. mid, 'a', 'b')
  if not h[1] then return end
  for _, p in ipairs({h[1], h[2]}) do
    if call('LPOS', P .. 'recent:' .. p, mid) then return end
  end
  call('DEL', P .. 'match:' .. mid)
end

local function countMatch(key, prefix, m, pid)
  local field = 'unfinished'
  if m.winner ~= '' then field = (m.winner == pid) and 'wins' or 'losses' end
  if prefix then field = prefix .. '|' .. string.sub(field, 1, 1) end
  call('HINCRBY', key, field, 1)
end

local function settleMatch(m)
  call('HSET', P .. 'match:' .. m.matchId, 'a', m.players[1], 'b', m.players[2], 'body', m.body, 'winner',
       m.winner, 'status', m.status, 'started', m.started, 'ended', m.ended)
  for _, p in ipairs(m.players) do
    if call('EXISTS', P .. 'acct:' .. p) == 1 then
      call('LPUSH', P .. 'recent:' .. p, m.matchId)
      if call('LLEN', P .. 'recent:' .. p) > keptMatches then
        dropMatchUnlessKept(call('RPOP', P .. 'recent:' .. p))
      end
      countMatch(P .. 'tally:' .. p, nil, m, p)
      for _, other in ipairs(m.players) do
        if other ~= p then countMatch(P .. 'h2h:' .. p, other, m, p) end
      end
    end
  end
  dropMatchUnlessKept(m.matchId)
end

local function removeReport(mid)
  local h = call('HMGET', P .. 'rep:' .. mid, 'reporter', 'opponent')
  if h[1] then
    call('SREM', P .. 'repof:' .. h[1], mid)
    call('SREM', P .. 'repof:' .. h[2], mid)
  end
  call('DEL', P .. 'rep:' .. mid)
  call('ZREM', P .. 'reps', mid)
end

local function forgetRecords(pid)
  local kept = call('LRANGE', P .. 'recent:' .. pid, 0, -1)
  call('DEL', P .. 'recent:' .. pid)
  for _, mid in ipairs(kept) do dropMatchUnlessKept(mid) end
  call('DEL', P .. 'tally:' .. pid)
  for _, field in ipairs(call('HKEYS', P .. 'h2h:' .. pid)) do
    local other = string.match(field, '^(.*)|.$')
    if other then call('HDEL', P .. 'h2h:' .. other, pid .. '|w', pid .. '|l', pid .. '|u') end
  end
  call('DEL', P .. 'h2h:' .. pid)
  for _, mid in ipairs(call('SMEMBERS', P .. 'repof:' .. pid)) do removeReport(mid) end
  call('DEL', P .. 'repof:' .. pid)
end
