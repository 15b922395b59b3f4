# The mail split of mail.scr: a mail runs from "Message N:" to the next "? " prompt; each
# goes to out/MAILN.TXT under a From/Subject header, and out/INDEX.TXT gets a line per mail.
function flush_mail() {
  if (n == "") return
  f = "out/MAIL" n ".TXT"
  printf "From:    %s\r\nSubject: %s\r\n----------------------------------------\r\n%s", from, subj, body > f
  close(f)
  printf "%-4s%-36s%s\r\n", n, from, subj > "out/INDEX.TXT"
  n = ""
}
{ sub(/\r$/, "") }
/^\? / { flush_mail(); next }
/^Message [0-9]*:/ { flush_mail(); n = $2; sub(/:.*/, "", n); from = subj = body = ""; next }
n == "" { next }
/^From: / { from = substr($0, 7) }
/^Subject: / { subj = substr($0, 10) }
{ body = body $0 "\r\n" }
END { flush_mail() }
