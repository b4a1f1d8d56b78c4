-- ARGV: 1 player, 2 node, 3 session, 4 invitation, 5 whether it is accepted ('1').
local pid, iid = ARGV[1], ARGV[4]
if not holds(pid, ARGV[2], ARGV[3]) then return finish({status = 'notHeld'}) end
local inv = invitation(iid)
if not inv or inv.toPlayer ~= pid then return finish({status = 'noSuchInvitation'}) end
removeInvitation(iid)
local invited = room(inv.roomId)
local r = {status = 'done', invitation = inv}
if ARGV[5] ~= '1' then
  if invited then
    r.room = invited
    removeRoom(invited.roomId)
  end
elseif not invited or invited.connected then
  r.status = 'inviterLeft'
else
  -- Accepting ends any search or room of the invited player first.
  r.ended = leaveEverything(pid)
  r.room = joinRoom(invited.roomId, pid)
  acquaint(inv.fromPlayer, pid)
  acquaint(pid, inv.fromPlayer)
end
return finish(r)
