-- ARGV: 1 player, 2 node, 3 session, 4 variant.
local pid, variant = ARGV[1], ARGV[4]
if not holds(pid, ARGV[2], ARGV[3]) then return finish({status = 'notHeld'}) end
if call('HEXISTS', P .. 'roomof', pid) == 1 or isQueued(pid) then return finish({status = 'busy'}) end
local waiting = takeWaiting(variant)
if not waiting then
  enqueue(variant, pid)
  return finish({status = 'waiting'})
end
-- First come, first served: the one who waited is first in the room and moves first.
local r = {status = 'done', room = joinRoom(createRoom(variant, waiting), pid)}
acquaint(waiting, pid)
acquaint(pid, waiting)
return finish(r)
