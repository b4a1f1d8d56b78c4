-- ARGV: 1 now, 2 seconds unused, 3 accounts looked at, at most.
local now, unusedFor, limit = tonumber(ARGV[1]), tonumber(ARGV[2]), tonumber(ARGV[3])
local function inUse(pid)
  return call('HEXISTS', P .. 'online', pid) == 1 or call('HEXISTS', P .. 'roomof', pid) == 1 or
         call('HEXISTS', P .. 'invof', pid) == 1 or isQueued(pid)
end
local removed = 0
for _ = 1, limit do
  local first = call('ZRANGE', P .. 'lastuse', 0, 0, 'WITHSCORES')
  if #first == 0 then break end
  local pid, lastUse = first[1], tonumber(first[2])
  if now - lastUse < unusedFor then break end
  if inUse(pid) then
    touch(pid, ARGV[1])
  else
    local a = account(pid)
    if a then
      call('DEL', P .. 'tok:' .. a.tokenHash)
      call('ZREM', P .. 'name:' .. folded(a.name), pid)
    end
    call('ZREM', P .. 'lastuse', pid)
    call('DEL', P .. 'acq:' .. pid)
    forgetRecords(pid)
    call('DEL', P .. 'acct:' .. pid)
    removed = removed + 1
  end
end
return finish({status = 'done', count = removed})
