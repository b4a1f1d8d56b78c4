-- ARGV: 1 name, 2 at most.
local found = call('ZRANGE', P .. 'name:' .. folded(ARGV[1]), 0, tonumber(ARGV[2]) - 1)
return finish({status = 'done', playerIds = found})
