// The option parser: two-letter codes with their argument forms, and the two passes that
// apply the command-line options at the section headers.
#include "script/options.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "messages/console.h"
#include "messages/fatal.h"
#include "pattern/pattern.h"
#include "platform/host.h"
#include "script/arena_records.h"
#include "script/command_line.h"
#include "script/reader.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/lexical.h"
#include "support/limits.h"
#include "support/options.h"
#include "support/sjis.h"
#include "vars/variables.h"

namespace qor {

namespace {

// Settings are 16-bit values: a number written with more digits wraps as it would there.
int to_setting(std::uint32_t v) {
  // The cast to 16 bits signed folds the upper half below zero: 32767 stays, 40000 becomes -25536.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}

// The leading decimal digits at s, or -1 when s does not begin with a digit.
int read_number(const char* s) {
  // A written 65535 also wraps to -1, so callers handle it just like a missing number.
  if (!is_digit(static_cast<unsigned char>(*s))) return -1;
  std::uint32_t v = 0;
  // Masking at each digit keeps v at 65535 or less, so the multiplication cannot overflow 32 bits
  // however long the number is: "65536" gives 0, "70000" gives 4464. The first character that is
  // no digit ends the number without an error.
  for (; is_digit(static_cast<unsigned char>(*s)); ++s)
    v = (v * 10 + static_cast<unsigned>(*s - '0')) & 0xFFFF;
  return to_setting(v);
}

// 2 stands for a code given bare or with some other character after it. Code that tests a setting
// against 0 sees 1 and 2 both as on, so "bp5" switches bp on just as "bp" does.
int read_sign(char c) {
  if (c == '+') return 1;
  if (c == '-') return 0;
  return 2;
}

// This also turns the -1 of a missing number into the minimum: a bare "bd" gives 3, not the
// default 5.
int at_least(int n, int minimum) {
  return n < minimum ? minimum : n;
}

// "-dl0" asks for the numbered file; "+", "-" and no number give -1 (text alone).
int side_file_setting(int n) {
  // An explicit 0 is moved to 1; other numbers pass through, so "dl2" stays 2.
  return n == 0 ? 1 : n;
}

// A prompt's text with its end anchor, compiled by the characters the run reads into the
// arena. A prompt that fails to compile ends the run; one from a script line (script_line
// set) names that line first.
const unsigned char* compile_prompt(const Options& opt, Arena& arena, const std::string& text,
                                    std::optional<unsigned> script_line) {
  // The compiler needs a terminator after the "$" so that it is read as the end anchor.
  std::string source = text + '\n';
  unsigned char work[kPatternMax];
  std::memset(work, 0, sizeof work);
  const Charset charset{opt.u8 != 0 ? Encoding::kUtf8 : Encoding::kShiftJis};
  // The flag before charset is a constant, not opt.sr, so the user's choice of pattern syntax does
  // not reach the prompts. A negative result means the text did not compile.
  if (compile_pattern(source.c_str(), 0, '\n', work, true, charset) < 0) {
    if (script_line) {
      host::err_printf("Error at script file. line %d\n", static_cast<int>(*script_line & 0xFFFF));
    }
    host::err_printf("illegal regular expression : %s\n", text.c_str());
    abnormal_termination();
  }
  // The work buffer goes away on return, and the prompt list keeps a pointer, so the bytes
  // actually used are copied into the arena.
  return copy_bytes(arena, work, pattern_length(work));
}

// The stored text includes the added "$", so recompile_prompts can hand it back to compile_prompt
// as it is. Compilation comes before push_back, which keeps a prompt that fails out of the list.
void add_prompt(Options& opt, Arena& arena, char kind, const char* arg,
                std::optional<unsigned> script_line) {
  std::string text(arg);
  // A script line arrives with its line feed, a command-line argument without one. One line feed
  // is removed and blanks stay, since they belong to the prompt: "login: \n" is stored as "login:
  // $".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  text += '$';
  const unsigned char* form = compile_prompt(opt, arena, text, script_line);
  opt.prompts.push_back(PromptEntry{kind, form, copy_string(arena, text.c_str())});
}

// An option that turned u8 on or off after prompts were given: they are compiled again for
// the characters the run reads now.
void recompile_prompts(Options& opt, Arena& arena, bool was_utf8,
                       std::optional<unsigned> script_line) {
  // The comparison is on or off, not the exact value: going from 2 to 1 leaves the encoding as it
  // was and needs no work.
  if ((opt.u8 != 0) == was_utf8) return;
  // A prompt whose bytes are not valid in the new encoding ends the run here, and the message then
  // names the line that switched the encoding, not the one that gave the prompt.
  for (PromptEntry& p : opt.prompts) p.pattern = compile_prompt(opt, arena, p.text, script_line);
}

// The two letters of an option text, after its blanks and one "-" or "/"; null when fewer
// than two characters follow.
const char* code_of(const char* text) {
  const char* p = text;
  while (is_blank(*p)) ++p;
  // One mark is skipped, so in "--es" the second "-" would count as the first letter of the code.
  if (*p == '-' || *p == '/') ++p;
  // p[0] is tested first so that nothing past the terminator is read. A non-null result therefore
  // guarantees that p[2] can be read, if only as the terminator, and callers rely on that for the
  // argument.
  if (p[0] == '\0' || p[1] == '\0') return nullptr;
  return p;
}

// Every option code with its argument form, its defaults in the classic and the modern
// profile (null when the modern one is the same) and what it does: the codes the parser
// knows, and the table of --help.
struct OptionInfo {
  // Must be written in lower case, because is_code folds the option text and not this side.
  const char* code;
  const char* form;
  const char* classic;
  const char* modern;
  const char* effect;
};

// The defaults here are display text. The values in force come from Options and apply_profile and
// have to be changed together with these rows. A code added to the switch in apply needs a row
// too, or warn_unknown_options reports it as unknown.
constexpr OptionInfo kOptionTable[] = {
    {"bd", "number", "5", nullptr, "delete-buffer capacity in lines, at least 3"},
    {"bh", "number", "5", nullptr, "head-buffer capacity in lines, at least 3"},
    {"bk", "number", "30", nullptr, "keyword buffer in kilobytes"},
    {"bo", "number", "30", nullptr, "overhead-buffer capacity in lines, at least 1"},
    {"bp", "switch", "on", nullptr, "beep after error messages and at the end of a run"},
    {"bs", "switch, text", "on", nullptr, "backspaces erase; the text: prompt endings"},
    {"cr", "number", "0", "4",
     "lone carriage return: 0 drop, 1 restart, 2 end, 3 keep, 4 as a terminal"},
    {"dl", "number", "0", nullptr, "deleted file: 1 with line numbers, else the text alone"},
    {"dm", "switch", "off", nullptr, "memory reports"},
    {"dn", "switch", "on", nullptr, "display with line number, mark and state columns"},
    {"do", "switch", "off", nullptr, "show each output and keyword file when it is opened"},
    {"ds", "switch", "off", nullptr, "print the compiled script"},
    {"dv", "switch", "off", nullptr, "show every variable assignment"},
    {"ee", "switch", "off", "on", "recognise every escape sequence, not only the classic set"},
    {"em", "switch", "off", nullptr, "match patterns against the text without escape sequences"},
    {"er", "switch", "on", nullptr, "remove control characters and broken characters"},
    {"es", "switch", "off", "on", "remove escape sequences"},
    {"ex", "text", "none", nullptr, "the final command"},
    {"gb", "number", "0", nullptr, "garbage file: 1 whole records, else the text"},
    {"kc", "switch", "on", nullptr, "chain a found keyword's canonical form again"},
    {"kf", "switch", "on", nullptr, "keywords may run across line breaks"},
    {"ki", "switch", "on", nullptr, "normalise keys and text"},
    {"kw", "number", "1", nullptr, "keyword word-boundary rules, bits 1, 2, 4, 8"},
    {"ld", "number", "78", nullptr, "display width; - no display; 20 or less no limit"},
    {"lf", "number", "1", nullptr, "2: a line feed right after a cut line is dropped"},
    {"ll", "number", "80", "4096", "line length, 20 to 32767"},
    {"lo", "number", "0", nullptr, "fold lines written to outputs at this width (0 none)"},
    {"md", "switch", "off", "on", "the modern profile (default: on in a UTF-8 locale)"},
    {"nl", "number", "0", "1", "line ends written: 0 CR LF, 1 LF"},
    {"no", "switch", "off", nullptr, "write nothing"},
    {"ov", "switch", "on", nullptr, "honour the > and >> marks of output names"},
    {"pb", "text", "none", nullptr, "a prompt after which a backspace is kept"},
    {"pr", "text", "none", nullptr, "a prompt after which a backspace is dropped"},
    {"rn", "char, number", "none", nullptr, "rename each processed log"},
    {"sm", "switch", "on", nullptr, "send ESC [0m before console output to a terminal"},
    {"sr", "switch", "off", nullptr, "pattern syntax: on, only ^ anchors"},
    {"u8", "switch", "off", "on", "text is UTF-8, not Shift-JIS"},
};

// The profile's values are filled in at once, before the next option is read. Prompts are not
// recompiled here; apply does that after the call.
void set_md(Options& opt, int sign) {
  opt.md = sign;
  apply_profile(opt);
}

void set_u8(Options& opt, int sign) {
  opt.u8 = sign;
  // The mark makes a later md leave u8 alone, so "u8-" holds whether it comes before or after
  // "md".
  opt.set_by_option |= kProfileU8;
}

// Calls fn with the text after the "-" of every command-line option before the scan
// limit, argument 0 excepted; the arguments that -i and -f forms take are passed over.
template <typename Fn>
void for_each_option(const CommandLine& args, Fn fn) {
  const int limit = args.plan.scan_limit;
  for (int i = 1; i < limit; ++i) {
    const char* a = args.argv[i];
    if (!is_option_arg(a)) continue;
    const char second = static_cast<char>(to_lower(static_cast<unsigned char>(a[1])));
    if (second == 'i' || second == 'f') {
      // Without this step a value such as the "-md" in "-is -md" would be taken for an option
      // itself.
      ++i;
      continue;
    }
    fn(a + 1);
  }
}

// Reads two characters of p without a check, so p must come from code_of.
bool is_code(const char* p, const char* code) {
  return to_lower(static_cast<unsigned char>(p[0])) == static_cast<unsigned char>(code[0]) &&
         to_lower(static_cast<unsigned char>(p[1])) == static_cast<unsigned char>(code[1]);
}

// Texts too short for a code and unknown codes change nothing and give 0, without a message.
// Strings the settings keep are copied to the arena, so the caller's text need not outlive the
// call.
int apply(Options& opt, Arena& arena, const char* text, std::optional<unsigned> script_line) {
  const char* p = code_of(text);
  if (p == nullptr) return 0;
  unsigned a = to_lower(static_cast<unsigned char>(p[0]));
  unsigned b = to_lower(static_cast<unsigned char>(p[1]));
  const char* arg = p + 2;
  // The argument is read both as a sign and as a number before the code is known; each case picks
  // the reading it needs.
  int sign = read_sign(*arg);
  int num = read_number(arg);
  // The first letter forms the high byte: "bd" is 0x62 and 0x64, which gives 0x6264.
  switch (a << 8 | b) {  // the code's two letters, lower case
    case 'b' << 8 | 'd':
      opt.bd = at_least(num, 3);
      break;
    case 'b' << 8 | 'h':
      opt.bh = at_least(num, 3);
      break;
    case 'b' << 8 | 'k':
      // No lower bound is applied here: a bare "bk" stores -1.
      opt.bk = num;
      break;
    case 'b' << 8 | 'o':
      opt.bo = at_least(num, 1);
      break;
    case 'b' << 8 | 'p':
      opt.bp = sign;
      break;
    case 'b' << 8 | 's': {
      opt.bs = sign;
      // A "+" is the switch and is left out of the text, while a "-" is both switch and text:
      // "bs+$ " stores "$ ", "bs-" stores "-". A line feed at the end is kept as well.
      opt.bs_text = copy_string(arena, *arg == '+' ? arg + 1 : arg);
      break;
    }
    case 'c' << 8 | 'r':
      opt.cr = num;
      // These marks tell apply_profile which values the user chose; without this one a later md
      // would overwrite cr.
      opt.set_by_option |= kProfileCr;
      break;
    case 'd' << 8 | 'l':
      opt.dl = side_file_setting(num);
      break;
    case 'd' << 8 | 'm':
      opt.dm = sign;
      break;
    case 'd' << 8 | 'n':
      opt.dn = sign;
      break;
    case 'd' << 8 | 'o':
      opt.do_ = sign;
      break;
    case 'd' << 8 | 's':
      opt.ds = sign;
      break;
    case 'd' << 8 | 'v':
      opt.dv = sign;
      break;
    case 'e' << 8 | 'e':
      opt.ee = sign;
      opt.set_by_option |= kProfileEe;
      break;
    case 'e' << 8 | 'm':
      opt.em = sign;
      break;
    case 'e' << 8 | 'r':
      opt.er = sign;
      break;
    case 'e' << 8 | 's':
      opt.es = sign;
      opt.set_by_option |= kProfileEs;
      break;
    case 'e' << 8 | 'x':
      // Nothing is stored: the 1 tells the caller that the final command is its own to handle.
      return 1;
    case 'g' << 8 | 'b':
      opt.gb = side_file_setting(num);
      break;
    case 'k' << 8 | 'c':
      opt.kc = sign;
      break;
    case 'k' << 8 | 'f':
      opt.kf = sign;
      break;
    case 'k' << 8 | 'i':
      opt.ki = sign;
      break;
    case 'k' << 8 | 'w':
      // A number wins, then "-" gives 0, and what remains gives 1: "kw6" is 6, "kw-" is 0, "kw"
      // and "kw+" are 1.
      opt.kw = num >= 0 ? num : (sign == 0 ? 0 : 1);
      break;
    case 'l' << 8 | 'd':
      // "-" needs its own test because read_number gives -1 for a bare "ld" too, and that must
      // become 0, no limit, rather than -1, no display.
      if (*arg == '-') {
        opt.ld = -1;
      } else {
        // 21 is the smallest width kept; "ld20" and "ld15" become 0.
        opt.ld = num > 20 ? num : 0;
      }
      break;
    case 'l' << 8 | 'f':
      opt.lf = num;
      break;
    case 'l' << 8 | 'l':
      // The upper end comes from the 16-bit wrap: 32767 is the largest number that survives, and
      // "ll40000" turns negative and ends up as 20.
      opt.ll = at_least(num, 20);
      opt.set_by_option |= kProfileLl;
      break;
    // Folding at a negative width could not advance through a line: no folding instead.
    case 'l' << 8 | 'o':
      opt.lo = num < 0 ? 0 : num;
      break;
    case 'm' << 8 | 'd': {
      // The old state has to be read before set_md, because the profile may change u8 along with
      // the rest.
      const bool was_utf8 = opt.u8 != 0;
      set_md(opt, sign);
      recompile_prompts(opt, arena, was_utf8, script_line);
      break;
    }
    case 'n' << 8 | 'l':
      // A bare "nl" or "nl+" means 1 and "nl-" means 0; a written number is stored as it is.
      opt.nl = num < 0 ? (sign == 0 ? 0 : 1) : num;
      opt.set_by_option |= kProfileNl;
      break;
    case 'n' << 8 | 'o':
      opt.no = sign;
      break;
    case 'o' << 8 | 'v':
      opt.ov = sign;
      break;
    case 'p' << 8 | 'b':
      add_prompt(opt, arena, 'b', arg, script_line);
      break;
    case 'p' << 8 | 'r':
      add_prompt(opt, arena, 'r', arg, script_line);
      break;
    case 'r' << 8 | 'n':
      if (*arg == '\0') {
        opt.rn = 0;
      } else {
        // The character goes into the low byte and the number after it into the high byte: "rnX3"
        // is 3 * 256 + 88 = 856. With no number the high byte is 0, so "rnX" stores just 88.
        int pos = read_number(arg + 1);
        if (pos < 0) pos = 0;
        opt.rn =
            to_setting(static_cast<std::uint32_t>(pos) << 8 | static_cast<unsigned char>(*arg));
      }
      break;
    case 's' << 8 | 'm':
      opt.sm = sign;
      break;
    case 'u' << 8 | '8': {
      const bool was_utf8 = opt.u8 != 0;
      set_u8(opt, sign);
      recompile_prompts(opt, arena, was_utf8, script_line);
      break;
    }
    case 's' << 8 | 'r':
      opt.sr = sign;
      break;
    default:
      break;
  }
  return 0;
}

// The value argument of -is, -ic and -iv: at most 160 characters are used.
std::string value_arg(const char* v) {
  std::size_t n = std::strlen(v);
  // One place of kValueRoom is left for the terminator.
  if (n > kValueRoom - 1) n = kValueRoom - 1;
  return std::string(v, n);
}

void define_command_line_value(Options& opt, Arena& arena, Console& console, VarStore& vars,
                               char kind, const char* name, const char* raw) {
  // "-ic" or "-iv" with no name after it is passed over silently.
  if (*name == '\0') return;
  std::string value = value_arg(raw);
  // The terminator is put into the string itself so that unescape_in_place finds its end mark
  // within data(). The cut to length came earlier, so an escape such as "\t" counts as two
  // characters towards the 160.
  value.push_back('\0');
  unescape_in_place(value.data(), '\0');
  const char* v = value.c_str();
  bool done = false;
  if (kind == 'c') {
    // A constant keeps its first definition.
    if (variable_room(arena, vars, name) == 0)
      done = set_fixed_variable(arena, vars, name, v, 0) != nullptr;
  } else {
    done = set_variable(arena, vars, name, v, kValueRoom, 0) != nullptr;
  }
  // A constant that was already defined leaves done false, so no assignment is shown that did not
  // take place.
  if (done && opt.dv) show_assignment(opt, arena, console, name, v);
}

}  // namespace

bool utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* value = nullptr;
  // The first value that is set decides, even when it names another character set: LC_ALL "POSIX"
  // hides a LANG of "en_US.UTF-8".
  for (const char* v : {lc_all, lc_ctype, lang}) {
    if (v != nullptr && *v != '\0') {
      value = v;
      break;
    }
  }
  if (value == nullptr) return false;
  // language[_territory][.codeset][@modifier]: the codeset is what follows the dot.
  std::string_view name(value);
  // The modifier goes first so that a dot inside it is not mistaken for the codeset's:
  // "de_DE.Utf-8@euro" becomes "de_DE.Utf-8", then "utf-8". Without an "@", find gives npos and
  // substr keeps the whole name.
  name = name.substr(0, name.find('@'));
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string codeset;
  for (char c : name.substr(dot + 1))
    codeset += static_cast<char>(to_lower(static_cast<unsigned char>(c)));
  return codeset == "utf-8" || codeset == "utf8";
}

// Values are worked out afresh from md on each call, so md can be switched back and forth.
// Switches get 2, the same value as a bare code. Prompts are not recompiled, which is up to the
// caller when u8 changes.
void apply_profile(Options& opt) {
  const bool modern = opt.md != 0;
  const unsigned kept = opt.set_by_option;
  if ((kept & kProfileCr) == 0) opt.cr = modern ? 4 : 0;
  if ((kept & kProfileEe) == 0) opt.ee = modern ? 2 : 0;
  if ((kept & kProfileEs) == 0) opt.es = modern ? 2 : 0;
  if ((kept & kProfileNl) == 0) opt.nl = modern ? 1 : 0;
  if ((kept & kProfileU8) == 0) opt.u8 = modern ? 2 : 0;
  if ((kept & kProfileLl) == 0) opt.ll = modern ? 4096 : 80;
}

// Calls set_md and set_u8 without recompiling prompts, so it has to run before any prompt is
// added. option_pass applies the same two options again in pass 1, with the same result.
void choose_profile(Options& opt, const CommandLine& args, bool utf8_machine) {
  opt.md = utf8_machine ? 2 : 0;
  apply_profile(opt);
  for_each_option(args, [&opt](const char* text) {
    const char* p = code_of(text);
    if (p == nullptr) return;
    if (is_code(p, "md")) set_md(opt, read_sign(p[2]));
    if (is_code(p, "u8")) set_u8(opt, read_sign(p[2]));
  });
}

// The argument is not looked at: "ll" followed by anything counts as known.
bool known_option(const char* text) {
  const char* p = code_of(text);
  if (p == nullptr) return false;
  for (const OptionInfo& o : kOptionTable) {
    if (is_code(p, o.code)) return true;
  }
  return false;
}

int warn_unknown_options(const CommandLine& args) {
  int unknown = 0;
  const int limit = args.plan.scan_limit;
  for (int i = 1; i < limit; ++i) {
    const char* a = args.argv[i];
    if (!is_option_arg(a)) continue;
    const char second = static_cast<char>(to_lower(static_cast<unsigned char>(a[1])));
    bool known = true;
    if (second == 'i' || second == 'f') {
      const char third = static_cast<char>(to_lower(static_cast<unsigned char>(a[2])));
      known = second == 'i' ? (third == 's' || third == 'c' || third == 'v')
                            : (third == 's' || third == 'o');
      // The next argument is skipped even when the form is unknown, as option_pass does, so the
      // value after "-iq" is not reported as well.
      ++i;  // the value or file name that follows
    } else {
      known = known_option(a + 1);
    }
    if (!known) {
      host::err_printf("unknown option %s\n", a);
      ++unknown;
    }
  }
  return unknown;
}

std::string option_table() {
  std::string out = "code  form          default           effect\n";
  // snprintf cuts a longer row to fit, and the cut would take the row's line feed with it, so
  // effect texts must stay short enough.
  char line[200];
  for (const OptionInfo& o : kOptionTable) {
    // Where the profiles differ the modern value comes first, as in "4 (classic 0)". The column
    // width is a minimum, so a longer text pushes the effect to the right instead of being cut.
    std::string def =
        o.modern == nullptr ? o.classic : std::string(o.modern) + " (classic " + o.classic + ")";
    std::snprintf(line, sizeof line, "%-4s  %-12s  %-16s  %s\n", o.code, o.form, def.c_str(),
                  o.effect);
    out += line;
  }
  return out;
}

int apply_option(Options& opt, Arena& arena, const char* text) {
  return apply(opt, arena, text, std::nullopt);
}

int apply_script_option(Options& opt, Arena& arena, unsigned script_line, const char* text) {
  return apply(opt, arena, text, script_line);
}

// Constants are defined in pass 1, the initial state and the variables in pass 2, so the caller
// can do work between the two. Both passes step over arguments in the same way.
void option_pass(const ScriptContext& cx, const CommandLine& args, int pass) {
  const int limit = args.plan.scan_limit;
  char* const* argv = args.argv;
  for (int i = 1; i < limit; ++i) {
    const char* a = argv[i];
    if (!is_option_arg(a)) continue;
    char second = static_cast<char>(to_lower(static_cast<unsigned char>(a[1])));
    if (second == 'i') {
      // An "-i" form whose value would lie at or past the scan limit is dropped.
      if (i + 1 >= limit) break;
      const char* value = argv[++i];
      char third = static_cast<char>(to_lower(static_cast<unsigned char>(a[2])));
      if (third == 's' && pass == 2) {
        // The state name is cut to length like the other values, but its escapes are not resolved.
        cx.script.initial_state = copy_string(cx.arena, value_arg(value).c_str());
      } else if ((third == 'c' && pass == 1) || (third == 'v' && pass == 2)) {
        define_command_line_value(cx.opt, cx.arena, cx.console, cx.vars, third, a + 3, value);
      }
      continue;
    }
    if (second == 'f') {
      // "-fo", "-fs" and the other "-f" forms take the next argument as a file name.
      ++i;
      continue;
    }
    // Limiting this to pass 1 keeps "-pb" and "-pr" from adding their prompts twice. The result of
    // apply_option is dropped, so "ex" has no effect here.
    if (pass == 1) apply_option(cx.opt, cx.arena, a + 1);
  }
}

}  // namespace qor
