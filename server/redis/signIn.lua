-- ARGV: 1 whether a new account is made ('1'), 2 its name, 3 the token hash, 4 node, 5 session, 6 now.
local node, session, now = ARGV[4], ARGV[5], ARGV[6]
local acct
if ARGV[1] == '1' then
  acct = createAccount(ARGV[2], ARGV[3], now)
else
  local pid = call('GET', P .. 'tok:' .. ARGV[3])
  if not pid then return finish({status = 'unknownToken'}) end
  acct = account(pid)
end
local pid = acct.playerId
local r = {status = 'done', account = acct}
local w = where(pid)
if w and not (w.node == node and w.session == session) then
  r.previous = w
  r.ended = leaveEverything(pid)
end
setOnline(pid, node, session)
touch(pid, now)
r.invitations = invitationsFor(pid)
r.recordsOf = {[pid] = recordsOf(pid, nil)}
return finish(r)
