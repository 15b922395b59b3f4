# The bare split of split1.scr: a new file at every login line, the lines before the first
# one to GARBAGE.TXT; the lines as captured (no cleaning).
BEGIN { f = "GARBAGE.TXT" }
/^login:/ { close(f); f = sprintf("S%05d.TXT", ++n) }
{ print > f }
