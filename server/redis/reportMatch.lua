-- ARGV: 1 match, 2 reporter, 3 opponent, 4 body, 5 winner, 6 started, 7 now.
local mid, reporter, opponent, body, winner = ARGV[1], ARGV[2], ARGV[3], ARGV[4], ARGV[5]
if call('EXISTS', P .. 'match:' .. mid) == 1 or call('EXISTS', P .. 'acct:' .. reporter) == 0 then
  return finish({status = 'busy'})
end
local h = call('HMGET', P .. 'rep:' .. mid, 'reporter', 'opponent', 'body', 'winner', 'started')
if not h[1] then
  call('HSET', P .. 'rep:' .. mid, 'reporter', reporter, 'opponent', opponent, 'body', body, 'winner', winner,
       'started', ARGV[6])
  call('ZADD', P .. 'reps', ARGV[7], mid)
  call('SADD', P .. 'repof:' .. reporter, mid)
  call('SADD', P .. 'repof:' .. opponent, mid)
  return finish({status = 'waiting'})
end
if h[1] ~= opponent or h[2] ~= reporter then return finish({status = 'busy'}) end
local agree = h[3] == body and h[4] == winner
local m = {matchId = mid, players = {h[1], reporter}, body = h[3], winner = agree and h[4] or '',
           status = agree and 'recorded' or 'disputed',
           started = math.min(tonumber(h[5]), tonumber(ARGV[6])), ended = tonumber(ARGV[7])}
removeReport(mid)
settleMatch(m)
return finish({status = 'done', match = m, playerIds = m.players})
