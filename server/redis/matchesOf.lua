-- ARGV: 1 token hash, 2 match ('' for the latest ones), 3 how many of the latest, at most.
local pid = call('GET', P .. 'tok:' .. ARGV[1])
if not pid then return finish({status = 'unknownToken'}) end
local r = {status = 'done', account = account(pid)}
if ARGV[2] ~= '' then
  if call('LPOS', P .. 'recent:' .. pid, ARGV[2]) then r.match = matchOf(ARGV[2]) end
else
  local list = {}
  for _, mid in ipairs(call('LRANGE', P .. 'recent:' .. pid, 0, tonumber(ARGV[3]) - 1)) do
    local m = matchOf(mid)
    if m then list[#list + 1] = m end
  end
  if #list > 0 then r.matches = list end
end
return finish(r)
