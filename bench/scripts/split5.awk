# The split of split5.scr, with its cleaning (CR LF line ends, a lone carriage return
# restarting the line, escape sequences dropped, lines cut into pieces of 80 bytes): on the
# logs of bench/gen_split.cpp it writes the same files as qor, byte for byte (bench/run checks
# that). Run it in a directory that has a MAIL directory.
function end_mail(  f) {
  f = "MAIL/M" sid (length(mno) == 1 ? "_" mno : mno) ".TXT"
  printf "From:    %s\r\n%s----------------------------------------\r\n%s", from, subjs, body > f
  close(f)
  inmail = 0
}
function piece(p) {
  if (p ~ /^login: user/) {
    if (inmail) end_mail()
    if (s != "") { close(s); close(t); close(e) }
    sid = substr(p, 12)
    match(sid, /^[0-9]*/)
    sid = substr(sid, 1, RLENGTH)
    s = "S" sid ".TXT"; t = "T" sid ".TXT"; e = "E" sid ".TXT"
  } else if (s == "") {
    printf "%s\r\n", p > "GARBAGE.TXT"
    return
  }
  if (inmail && p ~ /^\? /) end_mail()
  if (p ~ /^Message [0-9]*:/) {
    if (inmail) end_mail()
    inmail = 1; body = ""; subjs = ""
    mno = substr(p, 9); sub(/:.*/, "", mno)
  }
  if (inmail) {
    if (p ~ /^From: /) from = substr(p, 7)
    if (p ~ /^Subject: /) { subjs = subjs p "\r\n"; printf "%s\r\n", p > t }
    body = body p "\r\n"
  }
  if (p ~ /^[a-z_]*\.c:[0-9]*:[0-9]*: /) printf "%s\r\n", p > e
  printf "%s\r\n", p > s
}
FNR == 1 { printf "\r\n*** %s ***\r\n", FILENAME > "GARBAGE.TXT" }
{
  sub(/\r+$/, "")
  if (index($0, "\r")) sub(/.*\r/, "")
  if (index($0, "\033")) gsub(/\033\[[0-9;]*[A-Za-z]/, "")
  while (length($0) >= 80) { piece(substr($0, 1, 80)); $0 = substr($0, 81) }
  piece($0)
}
END { if (inmail) end_mail() }
