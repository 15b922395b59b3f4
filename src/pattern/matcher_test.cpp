#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "messages/fatal.h"
#include "pattern/pattern.h"
#include "support/options.h"
#include "support/sjis.h"
#include "support/test_util.h"
#include "support/utf8.h"

namespace qor {
namespace {

// The values the "%" items of the tests read, by the reference text an item holds (its
// brackets and marks included); any other reference reads as the empty text.
using Values = std::map<std::string, std::string>;

const char* expand_from(void* owner, const char* ref, char* out, std::size_t size) {
  const Values& values = *static_cast<const Values*>(owner);
  auto it = values.find(ref);
  std::string v = it != values.end() ? it->second : "";
  if (size > 0) {
    std::size_t n = v.size() < size - 1 ? v.size() : size - 1;
    std::memcpy(out, v.data(), n);
    out[n] = '\0';
  }
  return ref + std::strlen(ref);
}

class MatchTest : public testing::Test {
 protected:
  void SetUp() override {
    match_.expand = expand_from;
    match_.expand_owner = &values_;
  }
  const unsigned char* compile(const std::string& text, bool sr) {
    int r = compile_pattern(text.c_str(), 0, '\0', form_, sr);
    EXPECT_GE(r, 0) << "does not compile: " << testing_util::show_bytes(text);
    return form_;
  }
  int match(const std::string& pattern, bool sr, const std::string& subject) {
    return match_pattern(opt_, match_, subject.c_str(), compile(pattern, sr));
  }
  Options opt_;
  MatchState match_;
  Values values_;
  unsigned char form_[kPatternMax] = {};
};

using Spans = std::vector<std::pair<int, int>>;

struct MatchCase {
  std::string pattern;
  // Handed to compile_pattern. In these tables false ties a pattern to offset 0 unless it begins
  // with "@", and true lets it match anywhere: "abc" on "xabc\n" gives -1 with false and 1 with
  // true.
  bool sr;
  std::string subject;
  // Where the match starts, in bytes, or -1 when the pattern must not match. Under the escape
  // filter it counts bytes of the filtered copy, not of the subject as written here.
  int offset;
  Spans groups;  // groups 1..highest closed, as {start, end}; checked on a match
};

// The characters a run with these options reads, as the script compiles its patterns.
Charset charset_of(const Options& opt) {
  return Charset{opt.u8 != 0 ? Encoding::kUtf8 : Encoding::kShiftJis};
}

void run_cases(const Options& opt, MatchState& m, const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    SCOPED_TRACE((c.sr ? "sr1 " : "sr0 ") + testing_util::show_bytes(c.pattern) + " on " +
                 testing_util::show_bytes(c.subject));
    unsigned char form[kPatternMax];
    ASSERT_GE(compile_pattern(c.pattern.c_str(), 0, '\0', form, c.sr, charset_of(opt)), 0);
    int r = match_pattern(opt, m, c.subject.c_str(), form);
    EXPECT_EQ(r, c.offset);
    if (r < 0) continue;
    ASSERT_EQ(m.highest_closed, static_cast<int>(c.groups.size()));
    for (std::size_t g = 0; g < c.groups.size(); ++g) {
      SCOPED_TRACE("group " + std::to_string(g + 1));
      EXPECT_EQ(m.group_start[g + 1], c.groups[g].first);
      EXPECT_EQ(m.group_end[g + 1], c.groups[g].second);
    }
  }
}

TEST_F(MatchTest, AnchoringEndAndEmptySubjects) {
  run_cases(opt_, match_,
            {
                {"abc", false, "xabc\n", -1, {}},
                {"@abc", false, "xabc\n", 1, {}},
                {"abc", true, "xabc\n", 1, {}},
                {"^abc", true, "xabc\n", -1, {}},
                {"^abc", true, "abc\n", 0, {}},
                {"@c$", false, "abc\n", 2, {}},
                {"c$", true, "abc", -1, {}},
                {"$", true, "", -1, {}},
                {"$", true, "\n", 0, {}},
                {"", true, "", -1, {}},
                {"", true, "x", 0, {}},
                {"a$", true, "a$\n", -1, {}},
                {"a$", true, "a\n", 0, {}},
                {"@a,c", false, "xabc\n", 1, {}},
                {"@a.c", false, "a\nc\n", -1, {}},
                {"@a,c", false, "a\nc\n", -1, {}},
                {"@abcd", false, "abc", -1, {}},  // a literal never compares past the subject's end
                // anchored literals: decided by the first byte, then by the rest
                {"b", false, "abc\n", -1, {}},
                {"a", false, "abc\n", 0, {}},
                {"abd", false, "abc\n", -1, {}},
                {"\\x00a", false, "a\n", -1, {}},
                {"\\x00", false, "\n", -1, {}},
            });
}

TEST_F(MatchTest, RepetitionsAndBacktracking) {
  run_cases(opt_, match_,
            {
                {"b*", true, "aaa\n", 0, {}},
                {"x+", true, "y\n", -1, {}},
                {"x?y", true, "y\n", 0, {}},
                {"x?y", true, "xy\n", 0, {}},
                {"@a+b", false, "b\n", -1, {}},
                {"@a+b", false, "cab\n", 1, {}},
                {"\\(a*\\)b", true, "xaab\n", 1, {{1, 3}}},
                {"\\(a*\\)ab", true, "aaab\n", 0, {{0, 2}}},
                {"\\(.*\\)b", true, "abcbd\n", 0, {{0, 3}}},
                {"\\(a+\\)\\(a+\\)", true, "aaaa\n", 0, {{0, 3}, {3, 4}}},
                {"\\(a?\\)a", true, "a\n", 0, {{0, 0}}},
                {"\\([0-9]+\\)x", true, "ab12x\n", 2, {{2, 4}}},
                {"\\([0-9]+\\) *\\([A-Z]*\\)$", true, "no 42   OK\n", 3, {{3, 5}, {8, 10}}},
                {"a.*z", true, "abzcz\n", 0, {}},
                {"\\(x*\\)", true, "abc\n", 0, {{0, 0}}},
                {"[^ ]+ \\([^ ]+\\)", true, "one two three\n", 0, {{4, 7}}},
                // "+" whose rest matches only with no repetition fails at that offset.
                {"a+a", true, "a\n", -1, {}},
                // A repetition of an item that consumes nothing stops at once.
                {"x\\(\\)\\1*y", true, "xy\n", 0, {{1, 1}}},
                {"\\(\\)*a", true, "ba\n", 1, {{1, 1}}},
                {"a\\0*b", true, "ab\n", 0, {}},
            });
}

TEST_F(MatchTest, GroupsAndBackReferences) {
  run_cases(opt_, match_,
            {
                {"\\(a\\)\\1", true, "xaa\n", 1, {{1, 2}}},
                {"\\(ab*\\)-\\1", true, "abb-abb\n", 0, {{0, 3}}},
                {"\\(ab*\\)-\\1$", true, "abb-ab\n", -1, {}},
                {"\\1\\(a\\)", true, "aa\n", -1, {}},
                {"\\(a\\)\\2", true, "aa\n", -1, {}},
                {"a\\0b", true, "ab\n", 0, {}},
                {"\\(a\\(b\\)c\\)\\2", true, "abcb\n", 0, {{0, 3}, {1, 2}}},
                {"\\(a\\(b\\)\\)", true, "ab\n", 0, {{0, 2}, {1, 2}}},
                {"\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(x\\)\\)\\)\\)\\)\\)\\)\\)\\)\\)",
                 true,
                 "x\n",
                 0,
                 {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}},
            });
}

TEST_F(MatchTest, BackReferenceNeedsAGroupClosedInThisSearch) {
  ASSERT_EQ(match("\\(ab\\)", true, "ab\n"), 0);
  EXPECT_EQ(match_.highest_closed, 1);
  // The table still holds group 1 from the last search, but it was not closed in this one.
  EXPECT_EQ(match("\\1", true, "ab\n"), -1);
  EXPECT_EQ(match_.highest_closed, 0);
  EXPECT_EQ(match_.group_end[1], 2);
}

TEST_F(MatchTest, UnclosedGroupKeepsAnOldEndWithinBounds) {
  // Group 3 ends at 10 in a long subject.
  ASSERT_EQ(match("\\(\\(\\(aaaaaaaaaa\\)", true, "aaaaaaaaaa\n"), 0);
  ASSERT_EQ(match_.group_end[3], 10);
  // Here group 3 opens but never closes, while group 5 closes: "\3" runs from the new start
  // to the old end, past this subject's end. It fails instead of reading beyond it.
  const char text[] = "x\n";
  auto subject = std::make_unique<char[]>(sizeof text);
  std::memcpy(subject.get(), text, sizeof text);
  EXPECT_EQ(match_pattern(opt_, match_, subject.get(), compile("\\(\\(\\(\\(\\(x\\)\\3", true)),
            -1);
  EXPECT_EQ(match_.highest_closed, 5);
}

TEST_F(MatchTest, VariableReferencesCompareTheCurrentValue) {
  // The hook is handed the whole reference text, brackets and marks included.
  values_ = {{"(USER)", "guest"},
             {"(PAD)", "x"},
             {"[PAD]", "  x "},
             {"(^USER)", "GUEST"},
             {"(=QOR_PATTERN_TEST_UNSET)", "QOR_PATTERN_TEST_UNSET"}};
  run_cases(opt_, match_,
            {
                {"login: \\0(USER)$", true, "login: guest\n", 0, {}},
                {"login: \\0(USER)$", true, "login: root\n", -1, {}},
                {"@\\0(USER)!", false, "hello guest!\n", 6, {}},
                {"<\\0(PAD)>", true, "<x>\n", 0, {}},
                {"<\\0[PAD]>", true, "<  x >\n", 0, {}},
                {"\\0(^USER)", true, "GUEST\n", 0, {}},
                {"\\0(USER)+$", true, "guestguest\n", 0, {}},
                {"\\0(USER)+x", true, "x\n", -1, {}},
                // A name without a value expands to nothing, also under a repetition.
                {"<\\0(QOR_PATTERN_TEST_UNSET)>", true, "<>\n", 0, {}},
                {"<\\0(QOR_PATTERN_TEST_UNSET)*>", true, "<>\n", 0, {}},
                {"\\0(=QOR_PATTERN_TEST_UNSET)", true, "QOR_PATTERN_TEST_UNSET\n", 0, {}},
            });
  values_["(USER)"] = "root";
  EXPECT_EQ(match("login: \\0(USER)$", true, "login: root\n"), 0);
  EXPECT_EQ(match("login: \\0(USER)$", true, "login: guest\n"), -1);
  // Without a hook every reference reads as the empty text.
  match_.expand = nullptr;
  EXPECT_EQ(match("<\\0(USER)>", true, "<>\n"), 0);
  EXPECT_EQ(match("login: \\0(USER)$", true, "login: root\n"), -1);
}

TEST_F(MatchTest, DoubleByteCharacters) {
  run_cases(
      opt_, match_,
      {
          {"@.b",
           false,
           "\x82\xa0"
           "b\n",
           0,
           {}},
          {"@a",
           false,
           "\x82"
           "a\n",
           -1,
           {}},  // the "a" is the second byte of a character
          {"@a",
           false,
           "\x82"
           "a a\n",
           3,
           {}},
          {"@\xa0", false, "\x82\xa0\xa0\n", 2, {}},
          {"@[\x82\xa0]x", false, "\x82\xa0x\n", 0, {}},
          {"@[\x82\xa1]x", false, "\x82\xa0x\n", -1, {}},
          {"@[^a]b",
           false,
           "\x82\xa0"
           "b\n",
           0,
           {}},
          {"@[a]",
           false,
           "\x82"
           "a\n",
           -1,
           {}},
          {"[\\x82]", true, "\x82\xa0\n", -1, {}},  // a lone lead entry is not half a character
          {"[\\x82]", true, "\x82\n", 0, {}},
          {"\\(.*\\)\x82\xa0", true, "\x82\xa0\x82\xa0\n", 0, {{0, 2}}},
          // ",*" runs byte by byte but steps back by whole characters from where it started.
          {"@\\(,*\\)\x88\x9f", false, "\x88\x9f\x88\x9f\n", 0, {{0, 2}}},
          {"@\\(,*\\)\x9f\x88", false, "\x88\x9f\x88\x9f\n", -1, {}},
          {"\\(.*\\)\x9f", true, "\x88\x9f\x9f\n", 0, {{0, 2}}},
          // A lead byte right before the end is stepped over without leaving the subject.
          {"@$", false, "\x82", -1, {}},
          {"@$", false, "\x82\n", -1, {}},
      });
}

TEST_F(MatchTest, Utf8Characters) {
  opt_.u8 = 1;
  run_cases(
      opt_, match_,
      {
          // Classes, negated classes and ranges of code points.
          {"[а-я]+", true, "Hello мир\n", 6, {}},
          {"\\([а-я]+\\)", true, "ПРИВЕТ мир\n", 13, {{13, 19}}},
          {"[^а-я ]", true, "мир world\n", 7, {}},
          {"[ぁ-ん]+", true, "カタカナとひらがな\n", 12, {}},
          {"\\([一-龯]*\\)都", true, "東京都\n", 0, {{0, 6}}},
          {"[😀-🙏]", true, "ok 👍 🙂\n", 8, {}},
          {"@[^a]b", false, "😀b\n", 0, {}},
          {"@[x-zя]", false, "Я я\n", 3, {}},
          // "." takes one character of 1 to 4 bytes, and steps back by them.
          {"^\\(.\\)\\(.\\)\\(.\\)\\(.\\)$", true, "aé€😀\n", 0, {{0, 1}, {1, 3}, {3, 6}, {6, 10}}},
          {"@a.b", false, "a€b\n", 0, {}},
          {"^\\(.*\\)€", true, "a€b€c\n", 0, {{0, 5}}},
          {"^\\(.*\\)\\(.\\)$", true, "ab😀\n", 0, {{0, 2}, {2, 6}}},
          {"^\\(.*\\)\\([^b]\\)", true, "a😀b\n", 0, {{0, 1}, {1, 5}}},
          {"^\\([а-я]*\\)я", true, "яяя\n", 0, {{0, 4}}},
          {"^\\(я*\\)я", true, "яяя\n", 0, {{0, 4}}},
          // Multi-byte literals match as they are; no start falls inside a character.
          {"@a", false, "あa\n", 3, {}},
          {"@\\(.\\)b", false, "あb\n", 0, {{0, 3}}},
          {"@[^😀]", false, "😀\n", -1, {}},
          {"@[^é]$", false, "é\n", -1, {}},
          {"@ж$", false, "жж\n", 2, {}},
          // An ill-formed part is one unit: "." and a negated class take it whole, no
          // member of a class matches it.
          {"@\\(.\\)x", false, "\xe3\x81x\n", 0, {{0, 2}}},
          {"@\\([^a]\\)", false, "\xf0\x9f\n", 0, {{0, 2}}},
          {"@[\\xef\\xbf\\xbd]", false, "\x80\n", -1, {}},
          {"@\\(.\\)$", false, "é\xa9\n", 2, {{2, 3}}},
          // Back-references compare bytes.
          {"\\(.\\)\\1", true, "あい いい\n", 7, {{7, 10}}},
          {"\\([а-я]\\)\\1", true, "аб бб\n", 5, {{5, 7}}},
          {"@\\(..\\)-\\1", false, "日本-日本\n", 0, {{0, 6}}},
      });
  // A form compiled for Shift-JIS may begin with a continuation byte: its candidates inside
  // a character are passed over.
  unsigned char form[kPatternMax];
  ASSERT_GE(compile_pattern("@\x82", 0, '\0', form, false), 0);
  EXPECT_EQ(match_pattern(opt_, match_, "\xe3\x81\x82\x82\n", form), 3);
  // With em the search runs over the text without its escape sequences.
  opt_.em = 1;
  run_cases(opt_, match_, {{"@\\([а-я]+\\)$", false, "\x1b[1mмир\x1b[0m\n", 0, {{0, 6}}}});
}

TEST_F(MatchTest, EscapeFilteredSearch) {
  opt_.em = 1;
  run_cases(opt_, match_,
            {
                {"abc", false, "\x1b[1mabc\n", 0, {}},
                {"@\\(b\\)", false, "\x1b[ma\x1b[2Jb\n", 1, {{1, 2}}},
                {"@\x1b",
                 false,
                 "a\x1b"
                 "Z\n",
                 1,
                 {}},  // an unrecognised sequence stays
                {"abc$", false, "abc\x1b[0m\n", 0, {}},
            });
  EXPECT_STREQ(match_.searched, "abc\n");
  opt_.em = 0;
  EXPECT_EQ(match("abc", false, "\x1b[1mabc\n"), -1);
}

TEST_F(MatchTest, EscapeFilterHandlesLongSubjects) {
  opt_.em = 1;
  std::string subject;
  for (int i = 0; i < 200; ++i) subject += "\x1b[1mx";
  subject += "end\n";
  ASSERT_GT(subject.size(), 256u);
  EXPECT_EQ(match("@end$", false, subject), 200);
  const char* buffer = match_.filtered.data();
  EXPECT_EQ(match("@x", false, "\x1b[1mx\n"), 0);
  EXPECT_EQ(match_.filtered.data(), buffer);  // the copy's buffer is reused
}

TEST_F(MatchTest, DamagedFormIsReportedWhereItWasMet) {
  const unsigned char bad_item[] = {'\'', 1, 'a', '!', 0};
  testing::internal::CaptureStderr();
  try {
    match_pattern(opt_, match_, "ab\n", bad_item);
    ADD_FAILURE() << "no termination";
  } catch (const Termination& t) {
    EXPECT_EQ(t.status, kExitAbnormal);
  }
  const std::string pad(10, ' ');
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error in match of regular expression \n"
            "line    = ab\n\n" +
                pad + " ^" +  // the subject position 1, in a field of 2
                "pattern = '\x01"
                "a!\n" +
                pad + "  ^");  // the item offset 3, in a field of 3

  // Met while stepping over the item of a repetition at the end of the subject.
  const unsigned char bad_step[] = {'\'', 1, 'a', '*', '!', 0};
  testing::internal::CaptureStderr();
  EXPECT_THROW(match_pattern(opt_, match_, "a", bad_step), Termination);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error in match of regular expression \n"
            "pattern = '\x01"
            "a*!\n" +
                pad + "   ^");
}

// ---------------------------------------------------------------------------------------
// A plain transcription of the matching rules, without the shortcuts of the real matcher
// (first-byte skip, backward double-byte stepping), run against it on random patterns and
// subjects over a small alphabet that mixes ASCII, lead and trail bytes, or with option u8
// characters of 1 to 4 bytes and ill-formed parts. Its UTF-8 characters are read forward
// from where each walk began.

class ReferenceMatcher {
 public:
  // Reads the variables through the real state's hook.
  explicit ReferenceMatcher(const MatchState& real, bool utf8 = false) : utf8_(utf8) {
    m.expand = real.expand;
    m.expand_owner = real.expand_owner;
  }
  MatchState m;  // copied from the real state before each search so both start alike

  int search(const unsigned char* s, const unsigned char* form) {
    s_ = s;
    len_ = static_cast<int>(std::strlen(reinterpret_cast<const char*>(s)));
    m.highest_closed = 0;
    for (std::size_t o = 0; s[o] != 0;) {
      if (here(static_cast<int>(o), form) >= 0) return static_cast<int>(o);
      if (o == 0 && form[0] == '^') break;
      if (utf8_) {
        o += static_cast<std::size_t>(unit(static_cast<int>(o)).len);
      } else {
        o += (is_lead(s[o]) && s[o + 1] != 0) ? 2 : 1;
      }
    }
    return -1;
  }

 private:
  static int size(const unsigned char* it) {
    switch (*it) {
      case '*':
      case '+':
      case '?':
        return 1 + size(it + 1);
      case '(':
      case ')':
        return 2;
      case '%':
        return it[1] <= 9 ? 2 : it[1] - 10;
      case '\'':
      case '[':
      case '_':
      case kUtf8Class:
      case kUtf8NotClass:
        return it[1] + 2;
      default:
        return 1;
    }
  }
  // UTF-8: the character or ill-formed part at p.
  Utf8Unit unit(int p) const { return utf8_decode(s_ + p, nullptr); }
  bool utf8_member(const unsigned char* set, int n, int p) const {
    const Utf8Unit u = unit(p);
    if (u.kind != Utf8Kind::kChar) return false;
    for (int i = 0; i < n;) {
      const bool range = set[i] == kUtf8Range;
      if (range) ++i;
      const Utf8Unit lo = utf8_decode(set + i, set + n);
      i += lo.len;
      Utf8Unit hi = lo;
      if (range) {
        hi = utf8_decode(set + i, set + n);
        i += hi.len;
      }
      if (u.cp >= lo.cp && u.cp <= hi.cp) return true;
    }
    return false;
  }
  bool dbl(int p) const { return is_lead(s_[p]) && is_trail(s_[p + 1]); }
  bool member(const unsigned char* set, int n, int p) const {
    bool d = dbl(p);
    for (int i = 0; i < n;) {
      if (i + 1 < n && is_lead(set[i]) && is_trail(set[i + 1])) {
        if (set[i] == s_[p] && (!d || set[i + 1] == s_[p + 1])) return true;
        i += 2;
        continue;
      }
      unsigned char b = set[i++];
      if ((b == 1 && is_digit(s_[p])) || (b == 2 && is_upper(s_[p])) || (b == 3 && is_lower(s_[p])))
        return true;
      if (b > 3 && b == s_[p] && !d) return true;
    }
    return false;
  }
  int single(const unsigned char* it, int p) {
    if (s_[p] == 0) return -1;
    switch (*it) {
      case '^':
        return p == 0 ? p : -1;
      case '$':
        return s_[p] == '\n' ? p : -1;
      case '.':
        return dbl(p) ? p + 2 : (s_[p] != '\n' ? p + 1 : -1);
      case ',':
        return s_[p] != '\n' ? p + 1 : -1;
      case kUtf8Any:
        return s_[p] != '\n' ? p + unit(p).len : -1;
      case kUtf8Class:
        return utf8_member(it + 2, it[1], p) ? p + unit(p).len : -1;
      case kUtf8NotClass:
        return s_[p] != '\n' && !utf8_member(it + 2, it[1], p) ? p + unit(p).len : -1;
      case '\'':
        for (int i = 0; i < it[1]; ++i) {
          if (s_[p + i] == 0 || s_[p + i] != it[2 + i]) return -1;
        }
        return p + it[1];
      case '[':
        return member(it + 2, it[1], p) ? p + (dbl(p) ? 2 : 1) : -1;
      case '_':
        return (s_[p] != '\n' && !member(it + 2, it[1], p)) ? p + (dbl(p) ? 2 : 1) : -1;
      case '(':
        if (it[1] >= 1 && it[1] <= 9) m.group_start[it[1]] = p;
        return p;
      case ')':
        if (it[1] >= 1 && it[1] <= 9) {
          m.group_end[it[1]] = p;
          m.highest_closed = std::max(m.highest_closed, static_cast<int>(it[1]));
        }
        return p;
      case '%': {
        int g = it[1];
        if (g > 9) {
          std::string ref(reinterpret_cast<const char*>(it + 2), static_cast<std::size_t>(g - 12));
          char value[kValueRoom] = {};
          if (m.expand != nullptr) m.expand(m.expand_owner, ref.c_str(), value, sizeof value);
          int n = static_cast<int>(std::strlen(value));
          for (int i = 0; i < n; ++i) {
            if (s_[p + i] == 0 || s_[p + i] != static_cast<unsigned char>(value[i])) return -1;
          }
          return p + n;
        }
        if (g == 0) return p;
        if (g > m.highest_closed) return -1;
        int st = m.group_start[g], en = m.group_end[g];
        if (en < st || en > len_) return -1;
        for (int i = st; i < en; ++i) {
          if (s_[p + i - st] == 0 || s_[p + i - st] != s_[i]) return -1;
        }
        return p + en - st;
      }
      default:
        return -1;
    }
  }
  int here(int p, const unsigned char* it) {
    while (*it != 0) {
      if (*it == '*' || *it == '+' || *it == '?') {
        const unsigned char* x = it + 1;
        const unsigned char* rest = x + size(x);
        int q = p;
        if (*it == '?') {
          if (s_[q] != 0 && single(x, q) >= 0) q = single(x, q);
        } else {
          while (s_[q] != 0) {
            int r = single(x, q);
            if (r < 0 || r == q) break;
            q = r;
          }
        }
        for (int pos = q;;) {
          int r = here(pos, rest);
          if (r >= 0) return (*it == '+' && pos == p) ? -1 : r;
          if (pos == p) return -1;
          if (utf8_) {
            // The last character read from p that begins before pos.
            int before = p;
            for (int k = p; k < pos; k += unit(k).len) before = k;
            pos = before;
          } else {
            pos -= is_second_byte_at(s_ + p, static_cast<std::size_t>(pos - 1 - p)) ? 2 : 1;
          }
        }
      }
      int r = single(it, p);
      if (r < 0) return -1;
      p = r;
      it += size(it);
    }
    return p;
  }
  const unsigned char* s_ = nullptr;
  int len_ = 0;
  bool utf8_;
};

// Searches with both matchers from the same match state (the pattern compiled into form,
// with sr as told): the results, the highest closed group and every group's bounds must
// agree. The real matcher's result goes to got.
void same_as_reference(const Options& opt, MatchState& real, ReferenceMatcher& ref,
                       const std::string& pattern, bool sr, const std::string& subject,
                       const unsigned char* form, int& got) {
  SCOPED_TRACE((sr ? "sr1 " : "sr0 ") + testing_util::show_bytes(pattern) + " on " +
               testing_util::show_bytes(subject));
  ref.m.highest_closed = real.highest_closed;
  std::memcpy(ref.m.group_start, real.group_start, sizeof ref.m.group_start);
  std::memcpy(ref.m.group_end, real.group_end, sizeof ref.m.group_end);
  int want = ref.search(reinterpret_cast<const unsigned char*>(subject.c_str()), form);
  got = match_pattern(opt, real, subject.c_str(), form);
  ASSERT_EQ(got, want);
  ASSERT_EQ(real.highest_closed, ref.m.highest_closed);
  for (int g = 1; g <= kGroups; ++g) {
    ASSERT_EQ(real.group_start[g], ref.m.group_start[g]) << "group " << g;
    ASSERT_EQ(real.group_end[g], ref.m.group_end[g]) << "group " << g;
  }
}

TEST_F(MatchTest, AgreesWithAPlainTranscriptionOfTheRules) {
  const std::vector<std::string> tokens = {
      "a",
      "b",
      "1",
      "\x82\xa0",
      "\x88",
      "\x9f",
      "\xa0",
      ".",
      ",",
      "[ab]",
      "[^a]",
      "[0-9]",
      "[\x82\xa0"
      "b]",
      "[^\x88\x9f]",
      "*",
      "+",
      "?",
      "\\(",
      "\\)",
      "\\1",
      "\\2",
      "\\0",
      "$",
      "^",
      "@",
      "\\n",
      "[\\x88]",
      "a*",
      "\\(a*\\)",
      ".*",
  };
  const std::string alphabet = std::string("ab1\n") + "\x82\xa0\x88\x9f";
  std::mt19937 rng(20241220);
  ReferenceMatcher ref(match_);
  int compiled = 0, matched = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    int n = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) pattern += tokens[rng() % tokens.size()];
    bool sr = rng() % 2 == 0;
    unsigned char form[kPatternMax];
    if (compile_pattern(pattern.c_str(), 0, '\0', form, sr) < 0) continue;
    ++compiled;
    for (int k = 0; k < 4; ++k) {
      std::string subject;
      int len = static_cast<int>(rng() % 9);
      for (int i = 0; i < len; ++i) subject += alphabet[rng() % alphabet.size()];
      if (rng() % 3 != 0) subject += '\n';
      int got = 0;
      same_as_reference(opt_, match_, ref, pattern, sr, subject, form, got);
      if (HasFatalFailure()) return;
      if (got >= 0) ++matched;
    }
  }
  // The random patterns must exercise both outcomes to mean anything.
  EXPECT_GT(compiled, 10000);
  EXPECT_GT(matched, 5000);
}

// Random UTF-8 patterns and subjects: the pieces of a subject are characters of 1 to 4
// bytes and ill-formed parts (which a log holds with option er off). The patterns mix
// classes, ranges and "." with literals that lead a search; the subjects are long enough
// for the literal to recur.
const std::vector<std::string> kUtf8Tokens = {
    "a",     "b",          "я",        "あ",    "😀",      ".",          ",",  "[ab]",
    "[^a]",  "[а-я]",      "[^ぁ-ん]", "[😀-🙏]", "[яa]",   "*",          "+",  "?",
    "\\(",   "\\)",        "\\1",      "$",     "@",      "\\xd1\\x8f", ".*", "\\(a*\\)",
    "[^я]*", "\\(.\\)\\1", "я+",       "ああ",  "\\0(V)",
};
const std::vector<std::string> kUtf8Pieces = {
    "a", "a", "b", "\n", "я", "я", "あ", "😀", "🙂", "\xe3\x81", "\x80", "\xf0\x9f", "\xd1",
};

std::string random_text(std::mt19937& rng, const std::vector<std::string>& pieces, int most) {
  std::string t;
  const int n = static_cast<int>(rng() % static_cast<unsigned>(most + 1));
  for (int i = 0; i < n; ++i) t += pieces[rng() % pieces.size()];
  return t;
}

TEST_F(MatchTest, AgreesWithAPlainTranscriptionInUtf8) {
  opt_.u8 = 1;
  values_ = {{"(V)", "я"}};
  std::mt19937 rng(20270104);
  ReferenceMatcher ref(match_, true);
  int compiled = 0, matched = 0, tried = 0;
  for (int round = 0; round < 12000; ++round) {
    std::string pattern = random_text(rng, kUtf8Tokens, 6);
    if (pattern.empty()) continue;
    bool sr = rng() % 2 == 0;
    unsigned char form[kPatternMax];
    if (compile_pattern(pattern.c_str(), 0, '\0', form, sr, charset_of(opt_)) < 0) continue;
    ++compiled;
    for (int k = 0; k < 4; ++k) {
      std::string subject = random_text(rng, kUtf8Pieces, k < 2 ? 8 : 24);
      if (rng() % 3 != 0) subject += '\n';
      int got = 0;
      same_as_reference(opt_, match_, ref, pattern, sr, subject, form, got);
      if (HasFatalFailure()) return;
      ++tried;
      if (got >= 0) ++matched;
    }
  }
  EXPECT_GT(compiled, 8000);
  EXPECT_GT(matched, tried / 8);
  EXPECT_LT(matched, tried - tried / 8);
}

// The literal search (an unanchored pattern led by a literal looks for the whole literal
// from its rarest byte; an anchored literal alone is compared in place) against the same
// transcription, on longer subjects where the literal recurs, overlaps itself, sits
// behind runs of lead bytes or touches the end.
TEST_F(MatchTest, LiteralSearchAgreesWithThePlainTranscription) {
  const std::vector<std::string> literals = {"a",
                                             "\x88",
                                             "\\x00",
                                             "ab",
                                             "aab",
                                             " S ",
                                             "  S",
                                             "\x88\x9f",
                                             "\x9f"
                                             "a",
                                             "a\x88",
                                             "\x82\xa0"
                                             "b",
                                             "b\n",
                                             "\x88"
                                             "ab"};
  const std::vector<std::string> tails = {"",  "",  "b",      "\\(a*\\)",
                                          ".", "$", "[ab]*1", "\\(.\\)\\1"};
  const std::string alphabet = std::string("aabS 1\n") + "\x82\xa0\x88\x9f";
  std::mt19937 rng(20261220);
  ReferenceMatcher ref(match_);
  int matched = 0, tried = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string pattern = literals[rng() % literals.size()];
    if (rng() % 2 == 0) pattern += literals[rng() % literals.size()];
    pattern += tails[rng() % tails.size()];
    bool sr = rng() % 2 == 0;
    if (!sr && rng() % 3 != 0) pattern = "@" + pattern;
    unsigned char form[kPatternMax];
    if (compile_pattern(pattern.c_str(), 0, '\0', form, sr) < 0) continue;
    for (int k = 0; k < 4; ++k) {
      std::string subject;
      int len = static_cast<int>(rng() % 40);
      for (int i = 0; i < len; ++i) subject += alphabet[rng() % alphabet.size()];
      // Plant the literal's text somewhere, whole or cut short at the end.
      std::string lit = pattern.substr(pattern[0] == '@' ? 1 : 0, 3);
      std::size_t at = rng() % 4 == 0 ? 0 : rng() % (subject.size() + 1);
      subject.insert(at, rng() % 2 == 0 ? lit : lit.substr(0, 1 + rng() % lit.size()));
      if (rng() % 3 != 0) subject += '\n';
      int got = 0;
      same_as_reference(opt_, match_, ref, pattern, sr, subject, form, got);
      if (HasFatalFailure()) return;
      ++tried;
      if (got >= 0) ++matched;
    }
  }
  EXPECT_GT(matched, tried / 8);
  EXPECT_LT(matched, tried - tried / 8);
}

// ---------------------------------------------------------------------------------------
// The record of failed places against plain backtracking: the same offset, the same highest
// closed group and the same table, failed searches included, searched one after the other
// so that what one search leaves is where the next starts. Both the walk recorded from its
// first failure and match_pattern, which walks plainly until the subject's positions have
// failed, are held to the plain walk.

using Matcher = int (*)(const Options&, MatchState&, const char*, const unsigned char*);

struct Way {
  const char* name;
  Matcher matcher;
};
constexpr Way kWays[] = {{"recorded", match_pattern_recorded}, {"match_pattern", match_pattern}};

// Searches subject every way from the table the plain walk starts from; the first
// disagreement fails the test.
void same_as_plain(const Options& opt, MatchState& plain, const std::string& pattern, bool sr,
                   const std::string& subject, const unsigned char* form, int& got) {
  SCOPED_TRACE((sr ? "sr1 " : "sr0 ") + testing_util::show_bytes(pattern) + " on " +
               testing_util::show_bytes(subject));
  MatchState before;
  before.highest_closed = plain.highest_closed;
  std::memcpy(before.group_start, plain.group_start, sizeof before.group_start);
  std::memcpy(before.group_end, plain.group_end, sizeof before.group_end);
  got = match_pattern_plain(opt, plain, subject.c_str(), form);
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    MatchState m;
    m.expand = plain.expand;
    m.expand_owner = plain.expand_owner;
    m.highest_closed = before.highest_closed;
    std::memcpy(m.group_start, before.group_start, sizeof m.group_start);
    std::memcpy(m.group_end, before.group_end, sizeof m.group_end);
    ASSERT_EQ(way.matcher(opt, m, subject.c_str(), form), got);
    ASSERT_STREQ(m.searched, plain.searched);
    ASSERT_EQ(m.highest_closed, plain.highest_closed);
    for (int g = 1; g <= kGroups; ++g) {
      ASSERT_EQ(m.group_start[g], plain.group_start[g]) << "group " << g;
      ASSERT_EQ(m.group_end[g], plain.group_end[g]) << "group " << g;
    }
  }
}

TEST_F(MatchTest, RecordOfFailedPlacesAgreesWithPlainBacktracking) {
  const std::vector<std::string> tokens = {
      "a",           "b",    "\x88", "\x9f",   "\x82\xa0", "\\(.*\\)", ".",
      ",",           "[ab]", "[^a]", "\\(",    "\\)",      "*",        "+",
      "?",           ".*",   ",*",   "a*",     "[ab]+",    "\\(a+\\)", "[\x88\x9f]",
      "\\([^b]*\\)", "$",    "@",    "\\0(V)", "\\0(V)*",  "\\1",      "\\n",
  };
  values_ = {{"(V)", "a"}};
  const std::string alphabet = std::string("aab\n") + "\x82\xa0\x88\x9f";
  struct Size {
    int tokens, subject, rounds;
  } sizes[] = {{6, 10, 20000}, {10, 16, 6000}, {4, 40, 2000}};
  std::mt19937 rng(20250107);
  MatchState plain;
  plain.expand = match_.expand;
  plain.expand_owner = match_.expand_owner;
  int matched = 0, failed = 0;
  for (const Size& z : sizes) {
    for (int round = 0; round < z.rounds; ++round) {
      std::string pattern;
      int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(z.tokens));
      for (int i = 0; i < n; ++i) pattern += tokens[rng() % tokens.size()];
      bool sr = rng() % 2 == 0;
      opt_.em = rng() % 8 == 0 ? 1 : 0;
      unsigned char form[kPatternMax];
      if (compile_pattern(pattern.c_str(), 0, '\0', form, sr) < 0) continue;
      for (int k = 0; k < 3; ++k) {
        std::string subject;
        int len = static_cast<int>(rng() % static_cast<unsigned>(z.subject + 1));
        for (int i = 0; i < len; ++i) subject += alphabet[rng() % alphabet.size()];
        if (opt_.em && rng() % 2 == 0) subject.insert(rng() % (subject.size() + 1), "\x1b[1m");
        if (rng() % 3 != 0) subject += '\n';
        int got = 0;
        same_as_plain(opt_, plain, pattern, sr, subject, form, got);
        if (HasFatalFailure()) return;
        ++(got >= 0 ? matched : failed);
      }
    }
  }
  // Both outcomes, often enough to mean something.
  EXPECT_GT(matched, 15000);
  EXPECT_GT(failed, 15000);
}

TEST_F(MatchTest, RecordOfFailedPlacesAgreesWithPlainBacktrackingInUtf8) {
  opt_.u8 = 1;
  values_ = {{"(V)", "я"}};
  struct Size {
    int tokens, subject, rounds;
  } sizes[] = {{6, 10, 12000}, {10, 16, 4000}, {4, 40, 1500}};
  std::mt19937 rng(20270105);
  MatchState plain;
  plain.expand = match_.expand;
  plain.expand_owner = match_.expand_owner;
  int matched = 0, failed = 0;
  for (const Size& z : sizes) {
    for (int round = 0; round < z.rounds; ++round) {
      std::string pattern = random_text(rng, kUtf8Tokens, z.tokens);
      if (pattern.empty()) continue;
      bool sr = rng() % 2 == 0;
      opt_.em = rng() % 8 == 0 ? 1 : 0;
      unsigned char form[kPatternMax];
      if (compile_pattern(pattern.c_str(), 0, '\0', form, sr, charset_of(opt_)) < 0) continue;
      for (int k = 0; k < 3; ++k) {
        std::string subject = random_text(rng, kUtf8Pieces, z.subject);
        if (opt_.em && rng() % 2 == 0) subject.insert(rng() % (subject.size() + 1), "\x1b[1m");
        if (rng() % 3 != 0) subject += '\n';
        int got = 0;
        same_as_plain(opt_, plain, pattern, sr, subject, form, got);
        if (HasFatalFailure()) return;
        ++(got >= 0 ? matched : failed);
      }
    }
  }
  EXPECT_GT(matched, 5000);
  EXPECT_GT(failed, 5000);
}

// Failed searches whose group table the record changed before the skipped writes were put
// back: each row is checked every way.
TEST_F(MatchTest, AFailedSearchLeavesTheGroupsOfThePlainWalk) {
  struct Case {
    std::string pattern;
    bool sr;
    std::string subject;
    int highest;
    Spans groups;  // every group of the form, closed or not (a fresh table holds zeros)
  };
  const Case cases[] = {
      // The last start offset writes the group last; the record kept the first offset's.
      {"@.*\\(.\\).*X", false, "aaaa\n", 1, {{4, 4}}},
      {"\\(.*\\)\\(.*\\)X", true, "abab\n", 2, {{4, 4}, {4, 4}}},
      {"@\\(a*\\)\\(b*\\)c", false, "aabab\n", 2, {{5, 5}, {5, 5}}},
      {"\\(\\(a*\\).\x9f", true, "\xa0" + std::string("a\n"), 2, {{2, 0}, {2, 2}}},
      // The rest after no run of "+" matches, and the loop fails all the same; that rest is
      // met again after a longer run, where it matches too.
      {"b+b+.\\(", false, "bb\n", 0, {{2, 0}}},
  };
  const Way ways[] = {{"plain", match_pattern_plain}, kWays[0], kWays[1]};
  for (const Case& c : cases) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(way.name) + " " + testing_util::show_bytes(c.pattern) + " on " +
                   testing_util::show_bytes(c.subject));
      MatchState m;
      unsigned char form[kPatternMax];
      ASSERT_GE(compile_pattern(c.pattern.c_str(), 0, '\0', form, c.sr), 0);
      EXPECT_EQ(way.matcher(opt_, m, c.subject.c_str(), form), -1);
      EXPECT_EQ(m.highest_closed, c.highest);
      for (std::size_t g = 0; g < c.groups.size(); ++g) {
        SCOPED_TRACE("group " + std::to_string(g + 1));
        EXPECT_EQ(m.group_start[g + 1], c.groups[g].first);
        EXPECT_EQ(m.group_end[g + 1], c.groups[g].second);
      }
    }
  }
}

// The record is made only for a search that fails often, of a form that can have one, and
// its storage serves the next searches.
TEST_F(MatchTest, TheRecordIsMadeWhereItCanBeAndKept) {
  const std::string line = std::string(30, 'a') + "\n";
  struct Case {
    const char* pattern;
    bool recorded;
  } cases[] = {
      {"@.*.*.*X", true},
      {"@\\(.*\\).*X", true},
      {"@b+X", false},  // one failure at each start offset
      {"@\\(.*\\).*\\1X", false},
      {"@.*.*\\0(V).*X", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    MatchState m;
    m.expand = match_.expand;
    m.expand_owner = match_.expand_owner;
    unsigned char form[kPatternMax];
    ASSERT_GE(compile_pattern(c.pattern, 0, '\0', form, false), 0);
    EXPECT_EQ(match_pattern(opt_, m, line.c_str(), form), -1);
    EXPECT_EQ(!m.failures.empty(), c.recorded);
    const std::uint64_t* record = m.failures.data();
    EXPECT_EQ(match_pattern(opt_, m, line.c_str(), form), -1);
    EXPECT_EQ(m.failures.data(), record);
  }
}

}  // namespace
}  // namespace qor
