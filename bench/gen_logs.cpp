// Writes a generated log for the splitting benchmarks: gen_logs KIND SEED MEGABYTES FILE.
//   mail  a mail program's session like examples/mail/mail.log, grown to the size: message
//         headers and bodies (CR LF and LF line ends, now and then a colour sequence or a
//         progress counter rewritten by carriage returns); message numbers run from 1 to 999
//         and start again, so a split into one file per mail keeps a bounded set of files.
//   bbs   a Shift-JIS bulletin-board session like examples/japanese/bbs.log, grown to the
//         size, with the keywords of examples/japanese/topics.key spread over the messages.
// The same seed gives the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  unsigned pick(unsigned n) { return static_cast<unsigned>(next() % n); }
  template <std::size_t N>
  const char* choose(const char* const (&list)[N]) {
    return list[pick(N)];
  }
};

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

void mail(Rng& r, std::string& out, unsigned& number) {
  const char* eol = r.pick(3) == 0 ? "\n" : "\r\n";
  unsigned who = r.pick(8);
  char buf[256];
  std::snprintf(buf, sizeof buf, "? %u%s", number, eol);
  out += buf;
  std::snprintf(buf, sizeof buf, "Message %u:%s", number, eol);
  out += buf;
  std::snprintf(buf, sizeof buf, "From %s  Sat Dec %2u %02u:%02u:%02u 2026%s", kAddrs[who],
                1 + r.pick(28), r.pick(24), r.pick(60), r.pick(60), eol);
  out += buf;
  std::snprintf(buf, sizeof buf, "From: %s <%s>%s", kNames[who], kAddrs[who], eol);
  out += buf;
  out += "To: taro@example.jp";
  out += eol;
  std::snprintf(buf, sizeof buf, "Subject: %s%s%s", kSubjects[r.pick(8)], eol, eol);
  out += buf;
  unsigned lines = 3 + r.pick(r.pick(8) == 0 ? 60 : 12);
  for (unsigned i = 0; i < lines; ++i) {
    switch (r.pick(30)) {
      case 0:
        out += "Loading...50%\r...100% done";
        break;
      case 1:
        out += "\x1b[1mimportant:\x1b[0m read this";
        break;
      case 2:
        break;  // an empty line between paragraphs
      default: {
        unsigned words = 4 + r.pick(9);
        for (unsigned w = 0; w < words; ++w) {
          if (w != 0) out += ' ';
          out += r.choose(kWords);
        }
      }
    }
    out += eol;
  }
  out += eol;
  number = number == 999 ? 1 : number + 1;
}

// Shift-JIS texts.
const char* const kBbsAuthors[] = {"\x89\xd4\x8e\x71", "\x8e\x9f\x98\x59", "\x8e\x4f\x98\x59",
                                   "\x91\xbe\x98\x59"};
const char* const kBbsKeywords[] = {
    "\x83\x70\x83\x5c\x83\x52\x83\x93",                          // pasokon
    "PC",                                                        //
    "\x83\x6d\x81\x5b\x83\x67\x83\x70\x83\x5c\x83\x52\x83\x93",  // nooto pasokon
    "\x83\x76\x83\x8a\x83\x93\x83\x5e",                          // purinta
    "PRINTER",                                                   //
    "\x83\x6c\x83\x62\x83\x67\x83\x8f\x81\x5b\x83\x4e",          // nettowaaku
    "LAN",                                                       //
    "\x83\x8b\x81\x5b\x83\x5e",                                  // ruuta
};
const char* const kBbsText[] = {
    "\x90\xdd\x92\xe8\x82\xcd\x82\xc7\x82\xa4\x82\xb7\x82\xea\x82\xce",  // settei wa dou sureba
    "\x82\xa2\x82\xa2\x82\xc5\x82\xb7\x82\xa9\x81\x42",                  // ii desu ka.
    "\x90\x56\x82\xb5\x82\xa2",                                          // atarashii
    "\x82\xf0\x94\x83\x82\xa2\x82\xdc\x82\xb5\x82\xbd\x81\x42",          // o kaimashita.
    "\x8b\xa4\x97\x4c\x82\xb5\x82\xbd\x82\xa2",                          // kyouyuu shitai
    "\x95\x5c\x8e\xa6",                                                  // hyouji (0x5C trail)
};

void board(Rng& r, std::string& out, unsigned& number) {
  char buf[256];
  // "command> r 1", then the board title
  out += "\x83\x52\x83\x7d\x83\x93\x83\x68> r 1\r\n";
  out += "\x81\xa1 \x8c\x66\x8e\xa6\x94\xc2 1 : \x8b\x5a\x8f\x70\x91\x8a\x92\x6b\r\n";
  unsigned messages = 2 + r.pick(6);
  for (unsigned m = 0; m < messages; ++m) {
    std::snprintf(buf, sizeof buf, "No.%u  %s  12/%02u %02u:%02u\r\n", 100 + number,
                  r.choose(kBbsAuthors), 1 + r.pick(28), r.pick(24), r.pick(60));
    out += buf;
    out += "\x8c\x8f\x96\xbc: ";  // kenmei (subject)
    out += r.choose(kBbsKeywords);
    out += r.choose(kBbsText);
    out += "\r\n";
    unsigned lines = 1 + r.pick(8);
    for (unsigned i = 0; i < lines; ++i) {
      unsigned words = 2 + r.pick(6);
      for (unsigned w = 0; w < words; ++w)
        out += r.pick(3) == 0 ? r.choose(kBbsKeywords) : r.choose(kBbsText);
      out += "\r\n";
    }
    number = number == 899 ? 1 : number + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::string(argv[1]) != "mail" && std::string(argv[1]) != "bbs")) {
    std::fprintf(stderr, "usage: gen_logs mail|bbs SEED MEGABYTES FILE\n");
    return 2;
  }
  bool is_mail = std::string(argv[1]) == "mail";
  Rng r{std::strtoull(argv[2], nullptr, 10) * 0x9E3779B97F4A7C15ULL + 1};
  std::size_t total = static_cast<std::size_t>(std::strtod(argv[3], nullptr) * 1024 * 1024);
  std::FILE* f = std::string(argv[4]) == "-" ? stdout : std::fopen(argv[4], "wb");
  if (f == nullptr) {
    std::perror(argv[4]);
    return 1;
  }
  std::string chunk;
  unsigned number = 1;
  std::size_t written = 0;
  if (is_mail) {
    chunk = "login: taro\r\nPassword:\r\nalpha% mail\r\n\"/var/mail/taro\": many messages\r\n";
  } else {
    chunk = "*** \x83\x6c\x83\x62\x83\x67 ***\r\nID: taro\r\n";
  }
  while (written < total) {
    while (chunk.size() < (1u << 20)) is_mail ? mail(r, chunk, number) : board(r, chunk, number);
    std::size_t n = chunk.size() < total - written ? chunk.size() : total - written;
    if (std::fwrite(chunk.data(), 1, n, f) != n) {
      std::perror(argv[4]);
      return 1;
    }
    written += n;
    chunk.clear();
  }
  // The session ends at the prompt after the last message, as a real one would.
  const char* tail =
      is_mail ? "\r\n? q\r\nalpha% exit\r\n" : "\r\n\x83\x52\x83\x7d\x83\x93\x83\x68> q\r\n";
  std::fputs(tail, f);
  return std::fclose(f) == 0 ? 0 : 1;
}
