-- ARGV: 1 code hash, 2 now (s).
local key = P .. 'code:' .. ARGV[1]
local c = call('HGETALL', key)
if #c == 0 then return finish({status = 'noSuchCode'}) end
local f = {}
for i = 1, #c, 2 do f[c[i]] = c[i + 1] end
if f.used == '1' then return finish({status = 'codeUsed'}) end
if tonumber(ARGV[2]) >= tonumber(f.expires) then return finish({status = 'codeExpired'}) end
call('HSET', key, 'used', '1')
return finish({status = 'done',
               invitation = {invitationId = '', roomId = '', fromPlayer = f.player, toPlayer = '',
                             variant = tonumber(f.variant)}})
