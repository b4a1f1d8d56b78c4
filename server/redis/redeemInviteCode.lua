-- ARGV: 1 code hash, 2 now (s), 3 the taker, or empty: the code is taken without inviting anyone.
local key, taker = P .. 'code:' .. ARGV[1], ARGV[3]
local c = call('HGETALL', key)
if #c == 0 then return finish({status = 'noSuchCode'}) end
local f = {}
for i = 1, #c, 2 do f[c[i]] = c[i + 1] end
if f.used == '1' then return finish({status = 'codeUsed'}) end
if tonumber(ARGV[2]) >= tonumber(f.expires) then return finish({status = 'codeExpired'}) end
local r = {status = 'done',
           invitation = {invitationId = '', roomId = '', fromPlayer = f.player, toPlayer = '',
                         variant = tonumber(f.variant)}}
if taker ~= '' then
  -- The maker's room still waits when it is there with its maker alone and nobody invited yet.
  local waiting = (f.room or '') ~= '' and room(f.room) or nil
  if taker == f.player then
    r.status = 'self'
  elseif not waiting or waiting.connected or waiting.invitationId ~= '' then
    r.status = 'inviterLeft'
  else
    acquaint(f.player, taker)
    acquaint(taker, f.player)
    r.invitation = addInvitation(f.player, taker, f.variant, f.room)
    call('HSET', P .. 'room:' .. f.room, 'inv', r.invitation.invitationId)
    r.room = room(f.room)
  end
end
if r.status == 'done' then call('HSET', key, 'used', '1') end
return finish(r)
