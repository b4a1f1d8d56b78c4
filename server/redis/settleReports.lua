-- ARGV: 1 reports made at this time or before settle, 2 now.
local due = call('ZRANGEBYSCORE', P .. 'reps', '-inf', ARGV[1])
for _, mid in ipairs(due) do
  local h = call('HMGET', P .. 'rep:' .. mid, 'reporter', 'opponent', 'body', 'started')
  removeReport(mid)
  if h[1] then
    settleMatch({matchId = mid, players = {h[1], h[2]}, body = h[3], winner = '', status = 'unconfirmed',
                 started = tonumber(h[4]), ended = tonumber(ARGV[2])})
  end
end
return finish({status = 'done', count = #due})
