-- ARGV: 1 player, 2 the page's size.
local pid, page = ARGV[1], tonumber(ARGV[2])
local listed, count, out = {[pid] = true}, 1, {}
local function add(p)
  if #out < page and call('HEXISTS', P .. 'online', p) == 1 and not listed[p] then
    listed[p] = true
    count = count + 1
    out[#out + 1] = p
  end
end
for _, p in ipairs(call('LRANGE', P .. 'acq:' .. pid, 0, -1)) do add(p) end
for _, p in ipairs(call('ZRANGE', P .. 'onlineorder', 0, page + count - 1)) do add(p) end
local others = call('ZCARD', P .. 'onlineorder') - call('HEXISTS', P .. 'online', pid)
return finish({status = 'done', playerIds = out, count = others})
