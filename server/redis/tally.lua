-- ARGV: 1 player, 2 opponent ('' for none).
return finish({status = 'done', records = recordsOf(ARGV[1], ARGV[2] ~= '' and ARGV[2] or nil)})
