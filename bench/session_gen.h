// A deterministic generator of captured terminal sessions, for tests and benchmarks: shell
// prompts, commands typed with backspace corrections, CR LF and LF line ends, progress lines
// rewritten by lone carriage returns, colour and cursor sequences, stray control bytes,
// unrecognised escapes and Shift-JIS text, or, in the UTF-8 variant, UTF-8 text of the same
// kind in its place (Japanese, accented Latin, Cyrillic, a few emoji), the rest byte for byte
// alike in structure. The same seed gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qor_bench {

class SessionGen {
 public:
  explicit SessionGen(std::uint64_t seed, bool utf8 = false)
      : state_(seed * 0x9E3779B97F4A7C15ULL + 1), utf8_(utf8) {}

  // Appends one exchange (a prompt, a command, its output) to out.
  void next(std::string& out) {
    const char* eol = pick(4) == 0 ? "\n" : "\r\n";
    prompt(out);
    command(out, eol);
    switch (pick(12)) {
      case 0:
        progress(out, eol);
        break;
      case 1:
        japanese(out, eol);
        break;
      case 2:
        screen(out, eol);
        break;
      default:
        listing(out, eol);
        break;
    }
  }

  // Appends exchanges until out holds at least `bytes` bytes.
  void fill(std::string& out, std::size_t bytes) {
    while (out.size() < bytes) next(out);
  }

 private:
  std::uint64_t state_;
  bool utf8_;

  std::uint64_t rand() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  unsigned pick(unsigned n) { return static_cast<unsigned>(rand() % n); }

  template <std::size_t N>
  const char* choose(const char* const (&list)[N]) {
    return list[pick(N)];
  }

  void prompt(std::string& out) {
    static const char* const kPrompts[] = {
        "user@host:~$ ",
        "[root@srv01 /var/log]# ",
        "C:\\> ",
        "mail> ",
        "\x1b[1;32mop@gw\x1b[0m:\x1b[1;34m~\x1b[0m$ ",
    };
    out += choose(kPrompts);
  }

  void command(std::string& out, const char* eol) {
    static const char* const kCommands[] = {
        "ls -l /var/spool/mail",
        "tail -n 20 messages",
        "grep -i error syslog",
        "cat notes.txt",
        "ps ax",
        "df -h",
        "mail",
        "who",
        "uptime",
        "make all",
    };
    std::string cmd = choose(kCommands);
    if (pick(3) == 0) {
      // A typing mistake corrected with backspaces, echoed as BS blank BS or a bare BS.
      std::size_t at = pick(static_cast<unsigned>(cmd.size()));
      std::string typed = cmd.substr(0, at) + "xq";
      typed += pick(2) == 0 ? "\b \b\b \b" : "\b\b";
      cmd = typed + cmd.substr(at);
    }
    out += cmd;
    out += eol;
  }

  void listing(std::string& out, const char* eol) {
    static const char* const kNames[] = {"inbox", "sent", "drafts",        "report.txt",
                                         "a.out", "core", "backup.tar.gz", "README"};
    unsigned lines = 3 + pick(20);
    for (unsigned i = 0; i < lines; ++i) {
      switch (pick(40)) {
        case 0:
          out += "\x1b[0m\x1b[01;34m";
          out += choose(kNames);
          out += "\x1b[0m";
          break;
        case 1:
        case 4:
        case 5:  // stray control bytes and an escape the filter does not know
          out += "warn\x0f: \x1b[?25lcursor hidden\x1b[?25h\x07";
          out += static_cast<char>(pick(7));
          out += "\x7f done";
          break;
        case 2:
        case 6:
          out += "\x1b(Bcharset \x1b)0line\x1b[K";
          break;
        case 3: {  // a line longer than a screen
          unsigned n = 200 + pick(120);
          for (unsigned k = 0; k < n; ++k) out += static_cast<char>('a' + (k * 7 + i) % 26);
          break;
        }
        default: {
          char buf[160];
          std::snprintf(buf, sizeof buf, "-rw-r--r--  1 user  staff  %8u Dec %2u %02u:%02u %s",
                        pick(1u << 20), 1 + pick(28), pick(24), pick(60), choose(kNames));
          out += buf;
          break;
        }
      }
      out += pick(16) == 0 ? "\r\r\n" : eol;
    }
  }

  void progress(std::string& out, const char* eol) {
    unsigned steps = 2 + pick(9);
    for (unsigned s = 0; s <= steps; ++s) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "receiving %3u%% [%.*s%*s]", s * 100 / steps, s, "##########",
                    static_cast<int>(steps - s), "");
      out += buf;
      if (s != steps) out += "\r";
    }
    out += eol;
  }

  void japanese(std::string& out, const char* eol) {
    static const char* const kText[] = {
        "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd",  // greeting in hiragana
        "\x93\xfa\x96\x7b\x8c\xea",                  // kanji
        "\x83\x81\x81\x5b\x83\x8b",                  // katakana with a long vowel mark
        "\xb1\xb2\xb3\xb4\xb5",                      // half-width katakana
        "\x95\x5c\x8e\xa6",                          // second bytes 0x5C and 0xA6
    };
    // The UTF-8 variant: the same kinds of text, with accented Latin, Cyrillic and emoji.
    static const char* const kUtf8Text[] = {
        "\u3053\u3093\u306b\u3061\u306f",        // greeting in hiragana
        "\u65e5\u672c\u8a9e",                    // kanji
        "\u30e1\u30fc\u30eb",                    // katakana with a long vowel mark
        "\uff71\uff72\uff73\uff74\uff75",        // half-width katakana
        "caf\u00e9 d\u00e9j\u00e0 vu",           // accented Latin
        "\u041f\u0440\u0438\u0432\u0435\u0442",  // Cyrillic
        "\u2713 \U0001F389",                     // a check mark and an emoji
        "\u8868\u793a",                          // kanji
    };
    unsigned lines = 1 + pick(6);
    for (unsigned i = 0; i < lines; ++i) {
      unsigned words = 1 + pick(pick(8) == 0 ? 60 : 12);
      for (unsigned w = 0; w < words; ++w) {
        const char* t = utf8_ ? choose(kUtf8Text) : choose(kText);
        // A byte slipped between the bytes of a character (of a double-byte one in
        // Shift-JIS, of any multi-byte one in UTF-8).
        const auto first = static_cast<unsigned char>(t[0]);
        if (pick(40) == 0 && (utf8_ ? first >= 0xC0 : first < 0xA1)) {
          out += t[0];
          out += pick(2) == 0 ? '\x01' : '7';  // a byte slipped between the halves
          out += t + 1;
        } else {
          out += t;
        }
        if (pick(3) == 0) out += ' ';
      }
      out += eol;
    }
  }

  void screen(std::string& out, const char* eol) {
    out += "\x1b[2J\x1b[H\x1b[7m  STATUS  \x1b[0m\x1b[10;20H";
    out += "load ";
    out += static_cast<char>('0' + pick(10));
    out +=
        "\x1b[K\x1b=!!\x1b*\x1b"
        "D";
    out += eol;
    out +=
        "\x1c"
        "field\tvalue\x1d\x1b"
        "x end";
    out += eol;
  }
};

}  // namespace qor_bench
