# The split of session6.awk without its cleaning of the log: each line goes, as it was
# captured, to the file of the last prompt kind seen. Not the same output as qor's; bench/run
# times it only to show what the cleaning costs mawk.
/^user@host:~\$ /          { f = "USER.TXT" }
/^\[root@srv01 /           { f = "ROOT.TXT" }
/^C:\\> /                  { f = "DOS.TXT" }
/^mail> /                  { f = "MAILER.TXT" }
/^\033\[1;32mop@gw/        { f = "OPER.TXT" }
/  STATUS  /               { f = "SCREEN.TXT" }
f != ""                    { print > f }
