-- ARGV: 1 player.
return finish({status = 'done', account = account(ARGV[1])})
