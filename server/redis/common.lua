-- What every script of the Redis store shares: the keys (all under "k:") and the small steps each change
-- of state is made of. A script is this file followed by its own body; it answers with one JSON text.
local P = 'k:'
local function call(...) return redis.call(...) end

local function folded(name) return (string.gsub(name, '[A-Z]', string.lower)) end

local function nextNumber() return call('INCR', P .. 'next') end

local function where(pid)
  local w = call('HGET', P .. 'online', pid)
  if not w then return nil end
  local sp = string.find(w, ' ', 1, true)
  return {node = string.sub(w, 1, sp - 1), session = string.sub(w, sp + 1)}
end

local function holds(pid, node, session)
  local w = call('HGET', P .. 'online', pid)
  return w == node .. ' ' .. session
end

local function account(pid)
  local a = call('HMGET', P .. 'acct:' .. pid, 'name', 'tokenHash')
  if not a[1] then return nil end
  return {playerId = pid, name = a[1], tokenHash = a[2]}
end

local function touch(pid, now)
  if call('EXISTS', P .. 'acct:' .. pid) == 0 then return end
  call('HSET', P .. 'acct:' .. pid, 'lastUse', now)
  call('ZADD', P .. 'lastuse', now, pid)
end

local function createAccount(name, hash, now)
  local n = nextNumber()
  local pid = 'p' .. n
  call('HSET', P .. 'acct:' .. pid, 'name', name, 'tokenHash', hash, 'number', n, 'lastUse', now)
  call('SET', P .. 'tok:' .. hash, pid)
  call('ZADD', P .. 'name:' .. folded(name), n, pid)
  call('ZADD', P .. 'lastuse', now, pid)
  return {playerId = pid, name = name, tokenHash = hash}
end

local function setOnline(pid, node, session)
  local was = where(pid)
  if was and was.node ~= node then call('SREM', P .. 'node:' .. was.node .. ':players', pid) end
  if not call('ZSCORE', P .. 'onlineorder', pid) then
    call('ZADD', P .. 'onlineorder', call('INCR', P .. 'onlineseq'), pid)
  end
  call('HSET', P .. 'online', pid, node .. ' ' .. session)
  call('SADD', P .. 'node:' .. node .. ':players', pid)
end

local function setOffline(pid)
  local w = where(pid)
  if not w then return end
  call('SREM', P .. 'node:' .. w.node .. ':players', pid)
  call('HDEL', P .. 'online', pid)
  call('ZREM', P .. 'onlineorder', pid)
end

local function acquaint(pid, other)
  if pid == other or call('EXISTS', P .. 'acct:' .. pid) == 0 then return end
  call('LREM', P .. 'acq:' .. pid, 0, other)
  call('LPUSH', P .. 'acq:' .. pid, other)
  call('LTRIM', P .. 'acq:' .. pid, 0, 19)
end

local function isQueued(pid) return call('HEXISTS', P .. 'queued', pid) == 1 end

local function enqueue(variant, pid)
  call('RPUSH', P .. 'q:' .. variant, pid)
  call('HSET', P .. 'queued', pid, variant)
end

local function dequeue(pid)
  local v = call('HGET', P .. 'queued', pid)
  if not v then return false end
  call('LREM', P .. 'q:' .. v, 1, pid)
  call('HDEL', P .. 'queued', pid)
  return true
end

local function takeWaiting(variant)
  local pid = call('LPOP', P .. 'q:' .. variant)
  if not pid then return nil end
  call('HDEL', P .. 'queued', pid)
  return pid
end

local function invitation(iid)
  local h = call('HMGET', P .. 'inv:' .. iid, 'roomId', 'from', 'to', 'variant')
  if not h[1] then return nil end
  return {invitationId = iid, roomId = h[1], fromPlayer = h[2], toPlayer = h[3], variant = tonumber(h[4])}
end

local function addInvitation(from, to, variant, rid)
  local n = nextNumber()
  local iid = 'i' .. string.format('%012d', n)
  call('HSET', P .. 'inv:' .. iid, 'roomId', rid, 'from', from, 'to', to, 'variant', variant)
  call('ZADD', P .. 'invto:' .. to, n, iid)
  call('HINCRBY', P .. 'invof', from, 1)
  call('HINCRBY', P .. 'invof', to, 1)
  return invitation(iid)
end

local function removeInvitation(iid)
  local inv = invitation(iid)
  if not inv then return end
  call('DEL', P .. 'inv:' .. iid)
  call('ZREM', P .. 'invto:' .. inv.toPlayer, iid)
  for _, p in ipairs({inv.fromPlayer, inv.toPlayer}) do
    if call('HINCRBY', P .. 'invof', p, -1) <= 0 then call('HDEL', P .. 'invof', p) end
  end
end

local function invitationsFor(pid)
  local out = {}
  for _, iid in ipairs(call('ZRANGE', P .. 'invto:' .. pid, 0, -1)) do
    local inv = invitation(iid)
    if inv then out[#out + 1] = inv end
  end
  return out
end

local function room(rid)
  local h = call('HMGET', P .. 'room:' .. rid, 'variant', 'a', 'b', 'connected', 'inv')
  if not h[1] then return nil end
  local members = {{participantId = rid .. '-a', playerId = h[2]}}
  if h[3] and h[3] ~= '' then members[2] = {participantId = rid .. '-b', playerId = h[3]} end
  return {roomId = rid, variant = tonumber(h[1]), members = members, connected = h[4] == '1',
          invitationId = h[5] or ''}
end

local function createRoom(variant, first)
  local rid = 'r' .. nextNumber()
  call('HSET', P .. 'room:' .. rid, 'variant', variant, 'a', first, 'b', '', 'connected', '0', 'inv', '')
  call('HSET', P .. 'roomof', first, rid)
  return rid
end

local function joinRoom(rid, pid)
  call('HSET', P .. 'room:' .. rid, 'b', pid, 'connected', '1', 'inv', '')
  call('HSET', P .. 'roomof', pid, rid)
  return room(rid)
end

local function removeRoom(rid)
  local r = room(rid)
  if not r then return end
  for _, m in ipairs(r.members) do
    if call('HGET', P .. 'roomof', m.playerId) == rid then call('HDEL', P .. 'roomof', m.playerId) end
  end
  call('DEL', P .. 'room:' .. rid)
end

-- The player leaves its search and room; the rooms that ended.
local function leaveEverything(pid)
  dequeue(pid)
  local rid = call('HGET', P .. 'roomof', pid)
  if not rid then return {} end
  local r = room(rid)
  if not r then return {} end
  local e = {room = r, leaver = pid}
  if r.invitationId ~= '' then
    local inv = invitation(r.invitationId)
    if inv then
      e.withdrawn = inv
      removeInvitation(inv.invitationId)
    end
  end
  removeRoom(rid)
  return {e}
end

-- A player's counts (k:tally:<player>), and against an opponent (k:h2h:<player>); see records.lua.
local function recordsOf(pid, opponent)
  local function n(x) return tonumber(x) or 0 end
  local t = call('HMGET', P .. 'tally:' .. pid, 'wins', 'losses', 'unfinished')
  local rec = {overall = {wins = n(t[1]), losses = n(t[2]), unfinished = n(t[3])}}
  if opponent then
    local h = call('HMGET', P .. 'h2h:' .. pid, opponent .. '|w', opponent .. '|l', opponent .. '|u')
    rec.against = {wins = n(h[1]), losses = n(h[2]), unfinished = n(h[3])}
  end
  return rec
end

-- The answer: the reply's fields with every player it names described, and the counts of the players of a
-- connected room or a settled match against each other.
local function finish(r)
  local players = {}
  local function describe(pid)
    if not pid or pid == '' or players[pid] then return end
    local a = account(pid)
    local d = {name = a and a.name or ''}
    local w = where(pid)
    if w then
      d.node = w.node
      d.session = w.session
    end
    players[pid] = d
  end
  if r.account then describe(r.account.playerId) end
  if r.room then for _, m in ipairs(r.room.members) do describe(m.playerId) end end
  if r.invitation then
    describe(r.invitation.fromPlayer)
    describe(r.invitation.toPlayer)
  end
  for _, e in ipairs(r.ended or {}) do
    for _, m in ipairs(e.room.members) do describe(m.playerId) end
    if e.withdrawn then describe(e.withdrawn.toPlayer) end
  end
  for _, inv in ipairs(r.invitations or {}) do describe(inv.fromPlayer) end
  for _, p in ipairs(r.playerIds or {}) do describe(p) end
  r.players = players
  local pair
  if r.room and r.room.connected and #r.room.members == 2 then
    pair = {r.room.members[1].playerId, r.room.members[2].playerId}
  end
  if r.match then pair = r.match.players end
  if pair then
    r.recordsOf = r.recordsOf or {}
    r.recordsOf[pair[1]] = recordsOf(pair[1], pair[2])
    r.recordsOf[pair[2]] = recordsOf(pair[2], pair[1])
  end
  return cjson.encode(r)
end
