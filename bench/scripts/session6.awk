# The same log split by the same six start patterns: each line goes to the file of the
# last prompt kind seen; lines before the first prompt go nowhere.
/^user@host:~\$ /          { f = "USER.TXT" }
/^\[root@srv01 /           { f = "ROOT.TXT" }
/^C:\\> /                  { f = "DOS.TXT" }
/^mail> /                  { f = "MAILER.TXT" }
/^\033\[1;32mop@gw/        { f = "OPER.TXT" }
/  STATUS  /               { f = "SCREEN.TXT" }
f != ""                    { print > f }
