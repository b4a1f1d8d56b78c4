-- ARGV: 1 player, 2 code hash, 3 variant, 4 now (s), 5 expires at (s), 6 codes an hour at most; 7 node and
-- 8 session of the player's connection when it waits in a room of its own for the code's taker, else empty.
local pid, hash, now, exp = ARGV[1], ARGV[2], tonumber(ARGV[4]), tonumber(ARGV[5])
local waits = ARGV[7] ~= ''
if waits and not holds(pid, ARGV[7], ARGV[8]) then return finish({status = 'notHeld'}) end
if waits and (call('HEXISTS', P .. 'roomof', pid) == 1 or isQueued(pid)) then
  return finish({status = 'busy'})
end
local made = P .. 'codesOf:' .. pid
call('ZREMRANGEBYSCORE', made, '-inf', '(' .. tostring(now - 3600))
if call('ZCARD', made) >= tonumber(ARGV[6]) then return finish({status = 'rateLimited'}) end
call('ZADD', made, now, hash)
call('EXPIRE', made, 3600)
local key = P .. 'code:' .. hash
local rid = waits and createRoom(ARGV[3], pid) or ''
call('HSET', key, 'player', pid, 'variant', ARGV[3], 'expires', ARGV[5], 'used', '0', 'room', rid)
-- Kept an hour past its time, so that it still says it expired.
call('EXPIRE', key, math.max(1, math.ceil(exp - now + 3600)))
return finish({status = 'done', room = waits and room(rid) or nil})
