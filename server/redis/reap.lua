-- ARGV: 1 this node, 2 its heartbeat's time to live in milliseconds, 3 whether the node has just started
-- ('1': players Redis still holds on it are of an earlier process of the same name, and are gone). Renews
-- this node's heartbeat; every node whose heartbeat has run out is gone: its players leave their searches
-- and rooms and go offline.
local ended, gone = {}, {}
local function endNode(node)
  for _, pid in ipairs(call('SMEMBERS', P .. 'node:' .. node .. ':players')) do
    local w = where(pid)
    if w and w.node == node then
      for _, e in ipairs(leaveEverything(pid)) do ended[#ended + 1] = e end
      setOffline(pid)
    end
  end
  call('DEL', P .. 'node:' .. node .. ':players')
end
if ARGV[3] == '1' then endNode(ARGV[1]) end
call('SET', P .. 'alive:' .. ARGV[1], '1', 'PX', ARGV[2])
call('SADD', P .. 'nodes', ARGV[1])
for _, node in ipairs(call('SMEMBERS', P .. 'nodes')) do
  if call('EXISTS', P .. 'alive:' .. node) == 0 then
    gone[#gone + 1] = node
    endNode(node)
    call('SREM', P .. 'nodes', node)
  end
end
return finish({status = 'done', ended = ended, playerIds = gone})
