-- ARGV: 1 this node, 2 its heartbeat's time to live in milliseconds. Renews this node's heartbeat; every
-- node whose heartbeat has run out is gone: its players leave their searches and rooms and go offline.
call('SET', P .. 'alive:' .. ARGV[1], '1', 'PX', ARGV[2])
call('SADD', P .. 'nodes', ARGV[1])
local ended, gone = {}, {}
for _, node in ipairs(call('SMEMBERS', P .. 'nodes')) do
  if call('EXISTS', P .. 'alive:' .. node) == 0 then
    gone[#gone + 1] = node
    for _, pid in ipairs(call('SMEMBERS', P .. 'node:' .. node .. ':players')) do
      local w = where(pid)
      if w and w.node == node then
        for _, e in ipairs(leaveEverything(pid)) do ended[#ended + 1] = e end
        setOffline(pid)
      end
    end
    call('DEL', P .. 'node:' .. node .. ':players')
    call('SREM', P .. 'nodes', node)
  end
end
return finish({status = 'done', ended = ended, playerIds = gone})
