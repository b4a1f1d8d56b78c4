-- ARGV: 1 player, 2 code hash, 3 variant, 4 now (s), 5 expires at (s), 6 codes an hour at most.
local pid, hash, now, exp = ARGV[1], ARGV[2], tonumber(ARGV[4]), tonumber(ARGV[5])
local made = P .. 'codesOf:' .. pid
call('ZREMRANGEBYSCORE', made, '-inf', '(' .. tostring(now - 3600))
if call('ZCARD', made) >= tonumber(ARGV[6]) then return finish({status = 'rateLimited'}) end
call('ZADD', made, now, hash)
call('EXPIRE', made, 3600)
local key = P .. 'code:' .. hash
call('HSET', key, 'player', pid, 'variant', ARGV[3], 'expires', ARGV[5], 'used', '0')
-- Kept an hour past its time, so that it still says it expired.
call('EXPIRE', key, math.max(1, math.ceil(exp - now + 3600)))
return finish({status = 'done'})
