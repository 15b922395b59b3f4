// The run's settings, named by their two-letter codes. Each is a 16-bit value in the
// original design; they are kept as int here and cut where the option parser stores them.
// Switches: 0 off, any other value on ("+" gives 1, a digit or nothing 2).
#pragma once

#include <vector>

namespace qor {

// One entry of the prompt list of options pb and pr.
struct PromptEntry {
  char kind;                     // 'b' keep the backspace, 'r' ignore it
  const unsigned char* pattern;  // compiled form in the arena, copied by its length
  const char* text = nullptr;    // its text with the end anchor, compiled again when u8 changes
};

struct Options {
  int bd = 5;                // delete buffer capacity, at least 3
  int bh = 5;                // head buffer capacity, at least 3
  int bk = 30;               // keyword buffer, kilobytes
  int bo = 30;               // overhead buffer capacity, at least 1
  int bp = 2;                // beep
  int bs = 2;                // backspace processing
  const char* bs_text = "";  // two-character prompt endings ("?" any character), in the arena
  int cr = 0;   // lone carriage return: 0 drop, 1 restart line, 2 end line, 3 keep, 4 as a terminal
  int dl = 0;   // deleted file: 0 none, 1 with line numbers, else text alone
  int dm = 0;   // memory reports
  int dn = 2;   // display with line number, mark and state columns, and the legend
  int do_ = 0;  // show opened output and keyword files ("do")
  int ds = 0;   // dump of the compiled script
  int dv = 0;   // show assignments
  int ee = 0;   // every escape sequence of ECMA-48, not only the classic set
  int em = 0;   // match against text without escape sequences
  int er = 2;   // remove control characters
  int es = 0;   // remove escape sequences
  int gb = 0;   // garbage file: 0 none, 1 whole record, else text alone
  int kc = 2;   // keyword chaining
  int kf = 2;   // keywords across line breaks
  int ki = 2;   // keyword normalization
  int kw = 1;   // keyword word-boundary bits
  int ld = 78;  // display width: -1 none, 0 unlimited
  int lf = 1;   // 2: a line feed right after a cut line disappears
  int ll = 80;  // line length, 20 to 32767
  int lo = 0;   // folding width, 0 none (a negative value is treated as 0)
  int no = 0;   // no writing
  int ov = 2;   // honour ">" and ">>"
  int rn = 0;   // rename: character in the low byte, 1-based position in the high byte
  int sm = 2;   // attribute reset before console output on a terminal
  int md = 0;   // the modern profile: the defaults of a UTF-8 machine of today
  int nl = 0;   // line ends written: 0 CR LF, 1 LF
  int sr = 0;   // pattern syntax: 0 anchored unless "@", 1 anchored only by "^"
  int u8 = 0;   // text is UTF-8, not Shift-JIS
  std::vector<PromptEntry> prompts;  // pb and pr, in option order
  // The options among those the profile gives defaults to (kProfileCr and the others) that
  // an option text has set: choosing a profile afterwards leaves them as they were set.
  unsigned set_by_option = 0;
};

inline constexpr unsigned kProfileCr = 1;
inline constexpr unsigned kProfileEe = 2;
inline constexpr unsigned kProfileEs = 4;
inline constexpr unsigned kProfileNl = 8;
inline constexpr unsigned kProfileU8 = 16;
inline constexpr unsigned kProfileLl = 32;

}  // namespace qor
