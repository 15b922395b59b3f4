// Writes a generated log for the splitting benchmarks of many output files:
//   gen_split SEED MEGABYTES FILE ("-" for stdout)
// A long capture of one terminal: a few connection lines, then one session after another,
// each beginning at a line "login: userNNNNN" (NNNNN counts the sessions from 00001, about
// 15 sessions per megabyte), with shell prompts, listings coloured by escape sequences,
// progress counters rewritten by carriage returns, builds whose gcc diagnostics
// ("main.c:12:5: error: ...", "warning: ...", some of them coloured and longer than 80
// bytes) come with their source and caret lines, and mail sessions ("Message N:" ... a
// "Subject: " line, a body, the next "? " prompt). Lines end in CR LF. Every line keeps
// below 80 bytes once cleaned except some diagnostics, and nothing in it needs more cleaning
// than escape sequences, carriage returns and line ends, so that an awk script can clean it
// as qor does. The same seed gives the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Builds a synthetic terminal capture from weighted random choices and writes it in chunks of
// about a megabyte. One generator supplies each random draw, so adding, dropping or moving a draw
// changes everything after it for the same seed. A session opens with a login, runs a random mix
// of builds, mail, progress counters and listings, and closes with a logout; each of these helpers
// appends finished text to the caller's string. The connection text has to be added before the
// first session, and the session counter lives in the generator object, so a single object must
// produce the whole log.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // The result lies in 0 to n - 1, so n must not be zero. Callers add 1 where counting starts at
  // one: 1 + pick(28) gives a day from 1 to 28, which exists in every month.
  unsigned pick(unsigned n) { return static_cast<unsigned>(next() % n); }
  // N is deduced from the array, so a list used through this method can grow or shrink without
  // another change. Each call takes one draw.
  template <std::size_t N>
  const char* choose(const char* const (&list)[N]) {
    return list[pick(N)];
  }
};

const char* const kFiles[] = {"notes.txt", "report.txt", "a.out",   "core", "Makefile", "backup.sh",
                              "main.c",    "util.c",     "parse.c", "mbox", "todo.txt"};
const char* const kSources[] = {"main.c", "util.c", "parse.c", "lexer.c", "io_file.c", "net.c"};
const char* const kIdents[] = {"count", "buf", "len", "fd", "line", "state", "next", "i"};
// Each entry serves as a printf format that gets one string argument, the identifier. An entry may
// therefore hold at most one %s; one without it simply ignores the argument.
const char* const kWarnings[] = {
    "unused variable '%s' [-Wunused-variable]",
    "'%s' may be used uninitialized [-Wmaybe-uninitialized]",
    "comparison of integer expressions of different signedness: 'int' and 'size_t' "
    "[-Wsign-compare]",
    "implicit conversion changes signedness of '%s' [-Wsign-conversion]",
};
const char* const kErrors[] = {
    "'%s' undeclared (first use in this function)",
    "expected ';' before '}' token",
    "implicit declaration of function '%s'; did you mean 'strlen'? "
    "[-Werror=implicit-function-declaration]",
    "too few arguments to function '%s'",
};
// These are formats too, so a percent sign meant for the log is doubled. The last entry with "len"
// comes out as printf("%d\n", len); where the backslash and the n stay two characters and do not
// break the line.
const char* const kCode[] = {"  int %s = 0;", "  %s = read(fd, buf, sizeof buf);",
                             "  if (%s < len) return -1;", "  for (i = 0; i < %s; i++)",
                             "  printf(\"%%d\\n\", %s);"};
// Paired by index with kAddrs: the same number picks a sender's name and address. The mail code
// draws that number with pick(8), so both lists need at least eight entries, as does kSubjects.
const char* const kNames[] = {"Hanako Yamada", "Jiro Sato",    "Weekly News", "Saburo Ito",
                              "Build Robot",   "Keiko Tanaka", "Admin",       "Ken Mori"};
const char* const kAddrs[] = {"hanako@example.jp", "jiro@example.jp",   "news@example.com",
                              "saburo@example.jp", "robot@example.com", "keiko@example.jp",
                              "root@example.jp",   "ken@example.jp"};
const char* const kSubjects[] = {"Lunch on Friday",  "Build broken again", "Weekly digest",
                                 "Meeting notes",    "Re: disk quota",     "Nightly report",
                                 "Holiday schedule", "Re: Re: the printer"};
const char* const kWords[] = {"the",   "build", "failed", "at",      "night", "please", "check",
                              "disk",  "quota", "is",     "almost",  "full",  "and",    "we",
                              "need",  "more",  "space",  "before",  "the",   "next",   "release",
                              "lunch", "near",  "the",    "station", "opens", "at",     "noon"};

class SplitGen {
 public:
  // The product wraps modulo 2^64, which is well defined for unsigned numbers. Seed 0 starts the
  // state at 1.
  explicit SplitGen(std::uint64_t seed) : r_{seed * 0x9E3779B97F4A7C15ULL + 1} {}

  // The lines before the first session: the connection.
  void connection(std::string& out) {
    line(out, "Trying 192.0.2.10...");
    line(out, "Connected to alpha.example.jp.");
    line(out, "Escape character is '^]'.");
    line(out, "");
    line(out, "\x1b[1mSunOS 5.8\x1b[0m (alpha) (ttyp3)");
    line(out, "");
  }

  // One session, from its login line to its logout.
  void session(std::string& out) {
    // Counted up before use, so the first session is 00001. The width of five is a minimum:
    // session 100000 would print six digits.
    ++session_;
    std::snprintf(buf_, sizeof buf_, "login: user%05u", session_);
    line(out, buf_);
    line(out, "Password:");
    std::snprintf(buf_, sizeof buf_, "Last login: Sat Dec %2u %02u:%02u:%02u from 192.0.2.%u",
                  1 + r_.pick(28), r_.pick(24), r_.pick(60), r_.pick(60), 1 + r_.pick(254));
    line(out, buf_);
    unsigned exchanges = 30 + r_.pick(90);
    for (unsigned i = 0; i < exchanges; ++i) {
      // Out of 50 values, 0 to 9 give a build (20%), 10 a mail session (2%), 11 to 15 a progress
      // counter (10%) and 16 to 49 a listing (68%). The tests run in rising order, so each bound
      // is the end of its share.
      unsigned kind = r_.pick(50);
      if (kind < 10) {
        build(out);
      } else if (kind < 11) {
        mail(out);
      } else if (kind < 16) {
        progress(out);
      } else {
        listing(out);
      }
    }
    prompt(out, "exit");
    line(out, "logout");
    line(out, "Connection to alpha closed.");
  }

 private:
  Rng r_;
  unsigned session_ = 0;
  // Scratch space shared by the methods. Text in it must be appended to the output before another
  // snprintf or a call to a helper that formats, since either overwrites it.
  char buf_[512];

  static void line(std::string& out, const char* text) {
    out += text;
    out += "\r\n";
  }

  // The command must not point into buf_: the uncoloured branch overwrites that buffer before the
  // command is appended. One prompt in three is the coloured form.
  void prompt(std::string& out, const char* command) {
    if (r_.pick(3) == 0) {
      out += "\x1b[1;32malpha\x1b[0m:\x1b[1;34m~\x1b[0m% ";
    } else {
      std::snprintf(buf_, sizeof buf_, "alpha[%02u:%02u:%02u]%% ", r_.pick(24), r_.pick(60),
                    r_.pick(60));
      out += buf_;
    }
    line(out, command);
  }

  void listing(std::string& out) {
    prompt(out, r_.pick(2) == 0 ? "ls -l --color" : "ls -l --color /var/tmp");
    unsigned n = 4 + r_.pick(24);
    std::snprintf(buf_, sizeof buf_, "total %u", n * 4);
    line(out, buf_);
    for (unsigned i = 0; i < n; ++i) {
      const char* name = r_.choose(kFiles);
      // Green, blue and no colour come out equally often: one in three is green, and half of the
      // remaining two thirds are blue. The empty string also decides below that no reset sequence
      // follows the name.
      const char* colour = r_.pick(3) == 0 ? "\x1b[01;32m" : r_.pick(2) == 0 ? "\x1b[01;34m" : "";
      std::snprintf(buf_, sizeof buf_, "-rw-r--r--  1 taro staff %8u Dec %2u %02u:%02u %s%s%s",
                    r_.pick(1u << 20), 1 + r_.pick(28), r_.pick(24), r_.pick(60), colour, name,
                    colour[0] != '\0' ? "\x1b[0m" : "");
      line(out, buf_);
    }
  }

  void progress(std::string& out) {
    prompt(out, "./backup.sh");
    unsigned steps = 3 + r_.pick(8);
    // Runs up to and including steps, so that the last counter reads 100. With 3 steps the values
    // are 0, 33, 66 and 100; the carriage returns keep them on one line, and only the last one
    // ends it.
    for (unsigned s = 0; s <= steps; ++s) {
      std::snprintf(buf_, sizeof buf_, "copying project ... %3u%%", s * 100 / steps);
      out += buf_;
      out += s != steps ? "\r" : "\r\n";
    }
    std::snprintf(buf_, sizeof buf_, "backup written to /backup/taro-%04u.tar", r_.pick(10000));
    line(out, buf_);
  }

  void diagnostic(std::string& out, const char* source) {
    bool error = r_.pick(4) == 0;
    unsigned at = 1 + r_.pick(400);
    unsigned col = 1 + r_.pick(30);
    const char* ident = r_.choose(kIdents);
    // A separate buffer, because the text is formatted first and then inserted into buf_, and
    // snprintf must not read from the buffer it writes. Inserting it through %s also keeps any
    // percent sign in it from being read as a format.
    char message[256];
    std::snprintf(message, sizeof message, error ? r_.choose(kErrors) : r_.choose(kWarnings),
                  ident);
    if (r_.pick(2) == 0) {
      // gcc's colours: the place in bold, the kind in red or magenta
      std::snprintf(buf_, sizeof buf_,
                    "\x1b[01m\x1b[K%s:%u:%u:\x1b[m\x1b[K \x1b[01;%sm\x1b[K%s:\x1b[m\x1b[K %s",
                    source, at, col, error ? "31" : "35", error ? "error" : "warning", message);
    } else {
      std::snprintf(buf_, sizeof buf_, "%s:%u:%u: %s: %s", source, at, col,
                    error ? "error" : "warning", message);
    }
    line(out, buf_);
    char code[128];
    std::snprintf(code, sizeof code, r_.choose(kCode), ident);
    // The number and bar take eight columns, as does the blank gutter of the caret line below, so
    // the bars line up.
    std::snprintf(buf_, sizeof buf_, "%5u | %s", at, code);
    line(out, buf_);
    // The empty string padded to a width gives exactly that many spaces: column 25 puts 5 before
    // the caret, column 20 none. The remainder keeps the caret line short, and the width argument
    // of %*s has to be an int.
    std::snprintf(buf_, sizeof buf_, "      | %*s^~~~", static_cast<int>(col % 20), "");
    line(out, buf_);
  }

  void build(std::string& out) {
    prompt(out, "make");
    unsigned files = 1 + r_.pick(4);
    bool failed = false;
    // A failure stops the loop before the next file, as make does at its first error. Only a file
    // that got diagnostics can fail, with a chance of one in five.
    for (unsigned f = 0; f < files && !failed; ++f) {
      const char* source = r_.choose(kSources);
      std::snprintf(buf_, sizeof buf_, "gcc -O2 -Wall -Wextra -c %s", source);
      line(out, buf_);
      if (r_.pick(3) != 0) {
        std::snprintf(buf_, sizeof buf_, "%s: In function '%s':", source, r_.choose(kIdents));
        line(out, buf_);
        unsigned n = 1 + r_.pick(5);
        for (unsigned k = 0; k < n; ++k) diagnostic(out, source);
        failed = r_.pick(5) == 0;
      }
    }
    if (failed) {
      line(out, "make: *** [Makefile:12: all] Error 1");
    } else {
      line(out, "gcc -o prog main.o util.o parse.o");
    }
  }

  void mail(std::string& out) {
    prompt(out, "mail");
    unsigned count = 1 + r_.pick(6);
    line(out, "Mail version 8.1 6/6/93.  Type ? for help.");
    std::snprintf(buf_, sizeof buf_, "\"/var/mail/taro\": %u messages %u new", count,
                  1 + r_.pick(count));
    line(out, buf_);
    // Remembers the sender and subject shown in the index, so that a message opened later carries
    // the same ones. The eight places cover the count of at most six; raising that count past
    // eight needs larger arrays.
    unsigned who[8], subj[8];
    for (unsigned m = 0; m < count; ++m) {
      who[m] = r_.pick(8);
      subj[m] = r_.pick(8);
      // The address is padded and cut to 18 characters and the subject cut to 20, which keeps the
      // index columns aligned.
      std::snprintf(buf_, sizeof buf_, "%s%2u %-18.18s Sat Dec %2u %02u:%02u  %2u/%-4u %.20s",
                    m == 0 ? ">N" : " N", m + 1, kAddrs[who[m]], 1 + r_.pick(28), r_.pick(24),
                    r_.pick(60), 10 + r_.pick(60), 300 + r_.pick(3000), kSubjects[subj[m]]);
      line(out, buf_);
    }
    // Between one and all of the messages are read, in order from the first, so each index used
    // below was filled above.
    unsigned read = 1 + r_.pick(count);
    for (unsigned m = 0; m < read; ++m) {
      std::snprintf(buf_, sizeof buf_, "? %u", m + 1);
      line(out, buf_);
      std::snprintf(buf_, sizeof buf_, "Message %u:", m + 1);
      line(out, buf_);
      std::snprintf(buf_, sizeof buf_, "From %s  Sat Dec %2u %02u:%02u:%02u 2026", kAddrs[who[m]],
                    1 + r_.pick(28), r_.pick(24), r_.pick(60), r_.pick(60));
      line(out, buf_);
      std::snprintf(buf_, sizeof buf_, "From: %s <%s>", kNames[who[m]], kAddrs[who[m]]);
      line(out, buf_);
      line(out, "To: taro@example.jp");
      std::snprintf(buf_, sizeof buf_, "Subject: %s", kSubjects[subj[m]]);
      line(out, buf_);
      line(out, "");
      // The inner draw sets the range: one message in eight gets 3 to 42 body lines, the others 3
      // to 12.
      unsigned lines = 3 + r_.pick(r_.pick(8) == 0 ? 40 : 10);
      for (unsigned i = 0; i < lines; ++i) {
        switch (r_.pick(30)) {
          case 0:
            // The carriage return inside the text makes one line that overwrites itself on a
            // terminal; the line end comes only after it.
            line(out, "Loading...50%\r...100% done");
            break;
          case 1:
            line(out, "\x1b[1mimportant:\x1b[0m read this");
            break;
          case 2:
            line(out, "");
            break;
          default: {
            std::string text;
            unsigned words = 4 + r_.pick(9);
            for (unsigned w = 0; w < words; ++w) {
              if (w != 0) text += ' ';
              text += r_.choose(kWords);
            }
            line(out, text.c_str());
          }
        }
      }
      line(out, "");
    }
    line(out, "? q");
    std::snprintf(buf_, sizeof buf_, "Saved %u messages in /home/taro/mbox", read);
    line(out, buf_);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gen_split SEED MEGABYTES FILE\n");
    return 2;
  }
  SplitGen gen(std::strtoull(argv[1], nullptr, 10));
  // Fractions work: 0.5 gives 524288 bytes. A size of 0, which is also what text without a number
  // yields, skips the loop below and leaves the file empty.
  std::size_t total = static_cast<std::size_t>(std::strtod(argv[2], nullptr) * 1024 * 1024);
  // Binary mode keeps the CR LF pairs as they are on platforms that translate line ends.
  std::FILE* f = std::string(argv[3]) == "-" ? stdout : std::fopen(argv[3], "wb");
  if (f == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  // Whole sessions until the size is reached: the log ends with a logout, as a real one would.
  std::string chunk;
  gen.connection(chunk);
  std::size_t written = 0;
  while (written < total) {
    while (chunk.size() < (1u << 20) && written + chunk.size() < total) gen.session(chunk);
    // The chunk is written whole, not cut at the size, so the log can run past the requested size
    // by less than one session.
    if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
      std::perror(argv[3]);
      return 1;
    }
    written += chunk.size();
    chunk.clear();
  }
  // Buffered output may reach the disk only here, so a failed close also counts as a failed run.
  return std::fclose(f) == 0 ? 0 : 1;
}
