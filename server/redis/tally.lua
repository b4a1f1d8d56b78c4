-- ARGV: 1 player, 2 opponent ('' for none).
local function n(x) return tonumber(x) or 0 end
local t = call('HMGET', P .. 'tally:' .. ARGV[1], 'wins', 'losses', 'unfinished')
local rec = {overall = {wins = n(t[1]), losses = n(t[2]), unfinished = n(t[3])}}
if ARGV[2] ~= '' then
  local o = ARGV[2]
  local h = call('HMGET', P .. 'h2h:' .. ARGV[1], o .. '|w', o .. '|l', o .. '|u')
  rec.against = {wins = n(h[1]), losses = n(h[2]), unfinished = n(h[3])}
end
return finish({status = 'done', records = rec})
