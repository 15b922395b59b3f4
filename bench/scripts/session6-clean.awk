# The split of session6.awk with the cleaning of session6.scr as well: each line goes to the file of
# the last prompt kind seen (lines before the first prompt go nowhere), cleaned of escape
# sequences, control bytes, backspaced and carriage-return-rewritten text, cut at 80 bytes,
# with CR LF line ends; "warn" lines are dropped. On the logs of bench/gen_session.cpp it
# writes the same files as qor, byte for byte (bench/run checks that).
BEGIN { BS = sprintf("%c", 8) }
{
  # line ends: CR LF ends a line, and so do carriage returns followed only by carriage
  # returns up to the line feed; a lone carriage return starts it again
  sub(/\r+$/, "")
  if (index($0, "\r")) sub(/.*\r/, "")
  # escape sequences: known ones dropped whole, of others only the escape byte
  if (index($0, "\033")) {
    gsub(/\033\[[0-9;]*[A-Za-z]|\033\)0|\033\*|\033D|\033=../, "")
    gsub(/\033/, "")
  }
  # control bytes: FS is a blank, GS and backspace erase the byte before, tab and bell stay
  if ($0 ~ /[\001-\006\010\013-\037\177]/) {
    gsub(/\034/, " ")
    gsub(/\035/, BS)
    gsub(/[\001-\006\013-\037\177]/, "")
    while ((i = index($0, BS)) > 0) $0 = (i > 1 ? substr($0, 1, i - 2) : "") substr($0, i + 1)
  }
  # a byte slipped between the two halves of a Shift-JIS character is dropped
  while (match($0, /[\201-\237][7\001][\100-\374]/)) $0 = substr($0, 1, RSTART) substr($0, RSTART + 2)
}
/^user@host:~\$ /          { f = "USER.TXT" }
/^\[root@srv01 /           { f = "ROOT.TXT" }
/^C:\\> /                  { f = "DOS.TXT" }
/^mail> /                  { f = "MAILER.TXT" }
/^op@gw:~\$ /              { f = "OPER.TXT" }
/  STATUS  /               { f = "SCREEN.TXT" }
/^warn/                    { next }
f == ""                    { next }
{
  # lines longer than 80 bytes are cut into pieces of 80, or 79 where the 80th byte would
  # be the first half of a double-byte character
  while (length($0) >= 80) {
    n = 80
    if ($0 ~ /[\201-\237\340-\374]/) {
      for (i = 1; i <= 80; i++) if (substr($0, i, 1) ~ /[\201-\237\340-\374]/) { if (i == 80) n = 79; i++ }
    }
    printf "%s\r\n", substr($0, 1, n) > f
    $0 = substr($0, n + 1)
  }
  printf "%s\r\n", $0 > f
}
