-- ARGV: 1 player, 2 node, 3 session, 4 invitee, 5 variant.
local pid, invitee, variant = ARGV[1], ARGV[4], ARGV[5]
if not holds(pid, ARGV[2], ARGV[3]) then return finish({status = 'notHeld'}) end
if call('HEXISTS', P .. 'roomof', pid) == 1 or isQueued(pid) then return finish({status = 'busy'}) end
if invitee == pid then return finish({status = 'self'}) end
if not account(invitee) then return finish({status = 'noSuchPlayer'}) end
acquaint(pid, invitee)
acquaint(invitee, pid)
local rid = createRoom(variant, pid)
local inv = addInvitation(pid, invitee, variant, rid)
call('HSET', P .. 'room:' .. rid, 'inv', inv.invitationId)
return finish({status = 'done', room = room(rid), invitation = inv})
