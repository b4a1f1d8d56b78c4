-- ARGV: 1 the account's token hash.
local pid = call('GET', P .. 'tok:' .. ARGV[1])
if not pid then return finish({status = 'unknownToken'}) end
local a = account(pid)
local r = {status = 'done', account = a, previous = where(pid), ended = leaveEverything(pid), invitations = {}}
for _, inv in ipairs(invitationsFor(pid)) do
  removeInvitation(inv.invitationId)
  removeRoom(inv.roomId)
  r.invitations[#r.invitations + 1] = inv
end
setOffline(pid)
call('DEL', P .. 'tok:' .. a.tokenHash)
call('ZREM', P .. 'name:' .. folded(a.name), pid)
call('ZREM', P .. 'lastuse', pid)
call('DEL', P .. 'acq:' .. pid)
forgetRecords(pid)
local out = finish(r)
call('DEL', P .. 'acct:' .. pid)
return out
