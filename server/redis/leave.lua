-- ARGV: 1 player, 2 node, 3 session, 4 whether it signs off ('1'), 5 now.
local pid = ARGV[1]
if not holds(pid, ARGV[2], ARGV[3]) then return finish({status = 'notHeld'}) end
local r = {status = 'done', leftRoom = call('HGET', P .. 'roomof', pid) or nil}
r.ended = leaveEverything(pid)
if ARGV[4] == '1' then
  setOffline(pid)
  touch(pid, ARGV[5])
end
return finish(r)
