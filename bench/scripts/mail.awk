# The mail split of mail.scr: a mail runs from "Message N:" to the next "? " prompt; each
# goes to out/MAILN.TXT under a From/Subject header, and out/INDEX.TXT gets a line per mail.
# On the logs of bench/gen_logs.cpp it writes the same files as qor, byte for byte (bench/run
# checks that).
function flush_mail() {
  if (n == "") return
  f = "out/MAIL" n ".TXT"
  printf "From:    %s\r\nSubject: %s\r\n----------------------------------------\r\n%s", from, subj, body > f
  close(f)
  printf "%-4s%-36s%s\r\n", n, from, subj > "out/INDEX.TXT"
  n = ""
}
{
  # the cleaning of mail.scr: CR LF ends a line, a lone carriage return starts it again,
  # escape sequences are dropped
  sub(/\r$/, "")
  if (index($0, "\r")) sub(/.*\r/, "")
  if (index($0, "\033")) { gsub(/\033\[[0-9;]*[A-Za-z]/, ""); gsub(/\033/, "") }
}
/^\? / { flush_mail(); next }
# (the sender and the subject keep their values until the next From: and Subject: lines, as
# qor's variables do: a mail cut short before them shows those of the mail before)
/^Message [0-9]*:/ { flush_mail(); n = $2; sub(/:.*/, "", n); body = ""; next }
n == "" { next }
/^From: / { from = substr($0, 7) }
/^Subject: / { subj = substr($0, 10) }
{
  # lines of 80 bytes or more are cut into pieces of 80
  while (length($0) >= 80) { body = body substr($0, 1, 80) "\r\n"; $0 = substr($0, 81) }
  body = body $0 "\r\n"
}
END { flush_mail() }
