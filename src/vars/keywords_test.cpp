#include "vars/keywords.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "messages/fatal.h"
#include "platform/host.h"
#include "support/sjis.h"
#include "support/utf8.h"
#include "vars/keyword_test_fixture.h"
#include "vars/variables.h"

namespace qor {
namespace {

// Spells double-byte text as numbers, avoiding string escapes in which a hex digit after the
// escape would be taken into it.
std::string bytes(std::initializer_list<unsigned> list) {
  std::string s;
  for (unsigned b : list) s.push_back(static_cast<char>(b));
  return s;
}

class Keywords : public KeywordFixture {
 protected:
  void load(const std::string& contents) {
    std::string path = file("keys.txt", contents);
    ASSERT_NE(load_keyword_file(opt_, console_, keys_, path.c_str()), nullptr);
  }
  // Searches every offset of text, as the window does, into the variable.
  std::string collect(const std::string& text, const char* var = "KEY") {
    set_variable_named(arena_, vars_, var, "", 0, 0);
    for (int s = 0; s < static_cast<int>(text.size()); ++s) {
      collect_keywords(opt_, arena_, console_, vars_, keys_, text.c_str(), s, var);
    }
    return value(var);
  }
};

// Each row also fixes the bytes consumed, since callers advance by that count. For 0xCE 0xDF the
// row starting at 0xCA gives 0x836E + 4 * 3 = 0x837A, and the semi-voiced mark adds 2: 0x837C, two
// bytes used. Where a mark does not merge, one byte is used and the mark is left for the next
// call.
TEST(NormalizeKeyChar, Table) {
  struct Case {
    std::string in;
    std::string out;
    int used;
  } cases[] = {
      {"a", "A", 1},
      {"Z", "Z", 1},
      {"1", "1", 1},
      {bytes({0x82, 0x60}), "A", 2},  // full-width A
      {bytes({0x82, 0x81}), "A", 2},  // full-width a, upper-cased
      {bytes({0x82, 0x4F}), "0", 2},  // full-width 0
      {bytes({0x81, 0x40}), " ", 2},  // the two-byte space
      {bytes({0x81, 0x97}), "@", 2},
      {bytes({0x81, 0x50}), "~", 2},
      {bytes({0x88, 0x9F}), bytes({0x88, 0x9F}), 2},  // a kanji stays
      {bytes({0xB6, 0xDE}), bytes({0x83, 0x4B}), 2},  // half-width KA + voiced mark: GA
      {bytes({0xB6}), bytes({0x83, 0x4A}), 1},
      {bytes({0xB3, 0xDE}), bytes({0x83, 0x94}), 2},  // U + voiced mark: VU
      {bytes({0xB3}), bytes({0x83, 0x45}), 1},
      {bytes({0xCA, 0xDE}), bytes({0x83, 0x6F}), 2},  // HA: BA
      {bytes({0xCA, 0xDF}), bytes({0x83, 0x70}), 2},  // HA: PA
      {bytes({0xCE, 0xDF}), bytes({0x83, 0x7C}), 2},  // HO: PO
      {bytes({0xB6, 0xDF}), bytes({0x83, 0x4A}), 1},  // KA takes no semi-voiced mark
      {bytes({0xC5, 0xDE}), bytes({0x83, 0x69}), 1},  // NA takes no voiced mark
      {bytes({0xC2, 0xDE}), bytes({0x83, 0x64}), 2},  // TSU: DU
      {bytes({0xD1}), bytes({0x83, 0x80}), 1},        // MU, past the gap at 0x837F
      {bytes({0xA6}), bytes({0x83, 0x92}), 1},
      {bytes({0xAC}), bytes({0x83, 0x83}), 1},
      {bytes({0xB0}), bytes({0x81, 0x5B}), 1},
      {bytes({0xDD}), bytes({0x83, 0x93}), 1},
      {bytes({0xDE}), bytes({0x81, 0x4A}), 1},
      {bytes({0xDF}), bytes({0x81, 0x4B}), 1},
      {bytes({0xA1}), bytes({0xA1}), 1},        // 0xA1-0xA5 pass
      {bytes({0x81, 0x20}), bytes({0x81}), 1},  // a lead byte without a trail byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    unsigned char out[2] = {};
    int used = 0;
    // For a one-byte input the look at the second byte finds the string's terminator, which is no
    // sound mark.
    int n = normalize_key_char(reinterpret_cast<const unsigned char*>(c.in.c_str()), out, &used);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n)), c.out);
    EXPECT_EQ(used, c.used);
  }
}

// The text normalization copies most double-byte characters without the character's
// look-ups: it must give what normalize_key_char gives character by character, for every
// pair of bytes before an ASCII, a trail or a half-width byte, and on random byte runs.
TEST(NormalizeKeyText, MatchesNormalizeKeyCharOneByOne) {
  std::setlocale(LC_ALL, "C");
  auto reference = [](const std::string& in) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(in.c_str());
    while (*s != 0) {
      unsigned char o[2];
      int used;
      int n = normalize_key_char(s, o, &used);
      out.append(reinterpret_cast<char*>(o), static_cast<std::size_t>(n));
      s += used;
    }
    return out;
  };
  auto fast = [](const std::string& in) {
    std::vector<unsigned char> out(2 * in.size() + 1);
    std::size_t n =
        normalize_key_text(reinterpret_cast<const unsigned char*>(in.c_str()), out.data());
    return std::string(reinterpret_cast<char*>(out.data()), n);
  };
  std::vector<std::string> texts;
  for (unsigned a = 1; a < 256; ++a) {
    for (unsigned b = 1; b < 256; ++b) {
      for (unsigned c : {0x41u, 0x82u, 0xDEu}) texts.push_back(bytes({a, b, c}));
    }
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    std::string t;
    for (int k = 0; k < 24; ++k) t.push_back(static_cast<char>(1 + rng() % 255));
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    ASSERT_EQ(fast(t), reference(t)) << testing::PrintToString(t);
  }
}

TEST_F(Keywords, KeyLengthsAndNormalization) {
  char key[kKeyMax + 2];
  std::string kanji;
  for (int i = 0; i < 20; ++i) kanji += bytes({0x88, 0x9F});
  struct Case {
    int ki;
    std::string token;
    std::string key;
  } cases[] = {
      {2, "pc", "PC"},
      {0, "pc", "pc"},
      {2, bytes({0x82, 0x6F, 0x82, 0x62}), "PC"},
      {0, bytes({0x82, 0x6F, 0x82, 0x62}), bytes({0x82, 0x6F, 0x82, 0x62})},
      {0, bytes({0xB6, 0xDE}), bytes({0xB6, 0xDE})},
      {2, std::string(40, 'A'), std::string(37, 'A')},  // stops once 37 bytes are written
      {2, kanji, kanji.substr(0, 38)},                  // 36 bytes, then one more character
      {0, std::string(45, 'a'), std::string(39, 'a')},
      {0, std::string(38, 'a') + kanji, std::string(38, 'a')},  // not inside a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.token));
    opt_.ki = c.ki;
    int n = make_key(opt_, keys_.charset, c.token.c_str(), key);
    EXPECT_EQ(std::string(key, static_cast<std::size_t>(n)), c.key);
  }
}

TEST_F(Keywords, LoadingSkipsCommentsAndReadsQuotedTokens) {
  opt_.ki = 0;
  const char text[] =
      " SPACE LINE\n"
      ";COMMENT LINE\n"
      "\tTABBED FIRST\n"
      "\"PERSONAL COMPUTER\" PC \"P\\x43\"\n"
      "\n"
      "ZERO\0 HIDDEN\n"
      "\0NULL LINE\n"
      "ALPHA\tBETA\r\n";
  load(std::string(text, sizeof text - 1));
  struct Case {
    const char* key;
    const char* canonical;
  } cases[] = {
      {"TABBED", "TABBED"},        {"FIRST", "TABBED"}, {"PERSONAL COMPUTER", "PERSONAL COMPUTER"},
      {"PC", "PERSONAL COMPUTER"}, {"ALPHA", "ALPHA"},  {"BETA", "ALPHA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    KeyRef cursor = 0;
    KeyRef e = find_keyword(opt_, keys_, c.key, 0, cursor);
    ASSERT_NE(e, 0u);
    EXPECT_STREQ(key_entry_key(keys_, e), c.key);
    EXPECT_STREQ(key_entry_canonical(keys_, e), c.canonical);
  }
  for (const char* absent : {"SPACE", "LINE", ";COMMENT", "COMMENT", "HIDDEN", "NULL"}) {
    SCOPED_TRACE(absent);
    KeyRef cursor = 0;
    EXPECT_EQ(find_keyword(opt_, keys_, absent, 0, cursor), 0u);
  }
  // The escape in the third token made a second PC entry, in file order after the first.
  KeyRef cursor = 0;
  ASSERT_NE(find_keyword(opt_, keys_, "PC", 0, cursor), 0u);
  ASSERT_NE(find_keyword(opt_, keys_, "PC", 0, cursor), 0u);
  EXPECT_STREQ(key_entry_key(keys_, cursor), "PC");
  EXPECT_EQ(find_keyword(opt_, keys_, "PC", 0, cursor), 0u);
}

TEST_F(Keywords, ALongCanonicalIsCutAndALongLineKeepsItsSynonyms) {
  std::string kanji;
  for (int i = 0; i < 25; ++i) kanji += bytes({0x88, 0x9F});
  std::string line = "A" + kanji;  // 51 bytes: cut to 37, before a character
  for (int i = 0; i < 60; ++i) line += " SYN" + std::to_string(i);
  load(line + "\n");
  KeyRef cursor = 0;
  KeyRef e = find_keyword(opt_, keys_, "SYN59", 0, cursor);
  ASSERT_NE(e, 0u);
  EXPECT_EQ(std::string(key_entry_canonical(keys_, e)), line.substr(0, 37));
  EXPECT_EQ(std::string(key_entry_canonical_key(keys_, e)), line.substr(0, 37));
}

TEST_F(Keywords, ASecondFileEmptiesTheBufferAndAMissingOneKeepsIt) {
  load("FIRSTKEY\n");
  std::string second = file("second.txt", "SECONDKEY\n");
  ASSERT_NE(load_keyword_file(opt_, console_, keys_, second.c_str()), nullptr);
  KeyRef cursor = 0;
  EXPECT_EQ(find_keyword(opt_, keys_, "FIRSTKEY", 0, cursor), 0u);
  cursor = 0;
  EXPECT_NE(find_keyword(opt_, keys_, "SECONDKEY", 0, cursor), 0u);

  EXPECT_EQ(load_keyword_file(opt_, console_, keys_, (dir_ + "/missing.txt").c_str()), nullptr);
  cursor = 0;
  EXPECT_NE(find_keyword(opt_, keys_, "SECONDKEY", 0, cursor), 0u);
}

TEST_F(Keywords, DumpWalksGreaterKeyWordsFirstAndCountsTheBuffer) {
  // Key words take the first byte low: "AZ" is 0x5A41, "BA" is 0x4142.
  load("BA\nAZ AZTEC\n");
  testing::internal::CaptureStdout();
  dump_keys(console_, keys_);
  host::out_flush();
  // BA: node 14, key 3, entry 16, canonical 3, canonical key 3; AZ the same; AZTEC shares
  // the AZ node: key 6, entry 16.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "AZ:\r\nAZTEC:\r\nBA:\r\n30620 bytes free in keyword buffer\n");
}

TEST_F(Keywords, BufferFullEndsTheRun) {
  key_buffer_init(keys_, 1, Charset{Encoding::kShiftJis});
  std::string contents;
  for (int i = 0; i < 100; ++i) contents += "KEYWORD" + std::to_string(i) + "\n";
  std::string path = file("big.txt", contents);
  testing::internal::CaptureStderr();
  try {
    load_keyword_file(opt_, console_, keys_, path.c_str());
    ADD_FAILURE() << "no termination";
  } catch (const Termination& t) {
    EXPECT_EQ(t.status, kExitAbnormal);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("key buffer full\n: ", 0), 0u);
}

// A buffer that grows holds a file of many times its size, every key found, and one of no
// kilobytes too.
TEST_F(Keywords, AGrowingBufferHoldsAFileOfAnySize) {
  std::string contents;
  auto number = [](int i) { return std::to_string(10000 + i); };  // none the start of another
  for (int i = 0; i < 2000; ++i) contents += "KEYWORD" + number(i) + " SYN" + number(i) + "\n";
  std::string path = file("big.txt", contents);
  for (int kilobytes : {1, 0}) {
    SCOPED_TRACE(kilobytes);
    key_buffer_init(keys_, kilobytes, Charset{Encoding::kShiftJis}, true);
    ASSERT_NE(load_keyword_file(opt_, console_, keys_, path.c_str()), nullptr);
    EXPECT_GT(keys_.size, 2000u * 30);
    for (int i : {0, 999, 1999}) {
      KeyRef cursor = 0;
      const std::string syn = "SYN" + number(i);
      KeyRef e = find_keyword(opt_, keys_, syn.c_str(), 0, cursor);
      ASSERT_NE(e, 0u) << syn;
      EXPECT_EQ(std::string(key_entry_canonical(keys_, e)), "KEYWORD" + number(i));
    }
  }
}

TEST_F(Keywords, BufferOfNoNumberIsFatal403) {
  testing::internal::CaptureStderr();
  try {
    key_buffer_init(keys_, -1, Charset{Encoding::kShiftJis});
    ADD_FAILURE() << "no termination";
  } catch (const Termination& t) {
    EXPECT_EQ(t.status, kExitAbnormal);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "memory full (key).\n");
}

TEST_F(Keywords, SearchCases) {
  struct Case {
    const char* file;
    const char* text;
    int kw;
    int ki;
    int kc;
    const char* expected;
  } cases[] = {
      {"COMPUTER PC PERSONAL\n", "I USE A PC.", 1, 2, 2, " COMPUTER "},
      {"COMPUTER PC PERSONAL\n", "MY PERSONAL PC", 1, 2, 2, " COMPUTER "},
      {"PC\n", "MANY PCS", 1, 2, 2, ""},
      {"PC\n", "MANY PCS", 0, 2, 2, " PC "},
      {"PC\n", "XPC", 1, 2, 2, ""},
      {"12\n", "3124", 2, 2, 2, ""},
      {"12\n", "3124", 1, 2, 2, " 12 "},
      {"AB\n", "1AB", 4, 2, 2, ""},  // a letter run after a digit, bit 4
      {"AB\n", "1AB", 1, 2, 2, " AB "},
      {"AB\n", "AB1", 4, 2, 2, ""},
      {"A\nB\n", "B A B A", 1, 2, 2, ""},  // one-byte keys never match
      {"BETA\nALPHA\n", "BETA ALPHA BETA", 1, 2, 2, " ALPHA  BETA "},
      {"ALPHA\nALTO\n", "ALTO", 1, 2, 2, " ALTO "},  // the node's second entry
      {"ALPHA\nALTO\n", "ALSO", 1, 2, 2, ""},
      {"HARDWARE COMPUTER\nCOMPUTER PC\n", "PC", 1, 2, 2, " COMPUTER  HARDWARE "},
      {"HARDWARE COMPUTER\nCOMPUTER PC\n", "PC", 1, 2, 0, " COMPUTER "},
      {"PC\n", "pc", 1, 2, 2, " PC "},
      {"PC\n", "pc", 1, 0, 2, ""},
      {"PC\n", "\x82\x6f\x82\x62", 1, 0, 2, ""},
      // Full-width letters around a key count as letters only with ki off.
      {"\x82\x6f\x82\x62\n", "\x82\x60\x82\x6f\x82\x62", 1, 0, 2, ""},
      {"\x82\x6f\x82\x62\n", "\x82\x6f\x82\x62", 1, 0, 2, " \x82\x6f\x82\x62 "},
      // Katakana runs: bit 8.
      {"\x83\x4a\x83\x4b\n", "\x83\x41\x83\x4a\x83\x4b", 8, 2, 2, ""},
      {"\x83\x4a\x83\x4b\n", "\x83\x41\x83\x4a\x83\x4b", 1, 2, 2, " \x83\x4a\x83\x4b "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + c.text);
    opt_.kw = c.kw;
    opt_.ki = c.ki;
    opt_.kc = c.kc;
    load(c.file);
    // The window holds normalized text when ki is on.
    std::string text;
    if (c.ki) {
      const auto* s = reinterpret_cast<const unsigned char*>(c.text);
      while (*s != 0) {
        unsigned char out[2];
        int used;
        int n = normalize_key_char(s, out, &used);
        text.append(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
        s += used;
      }
    } else {
      text = c.text;
    }
    EXPECT_EQ(collect(text), c.expected);
  }
}

// The look-up before a search passes over most places, and never one where a key is found:
// keys sharing their first two bytes and differing from the third on, two-byte and
// double-byte keys, at every offset of texts made of their pieces.
TEST_F(Keywords, KeyMayStartPassesOverNoPlaceWhereAKeyIsFound) {
  opt_.kw = 0;
  load("ALPHA\nALTO\nPC\nZZ9\n\x88\x9f\x88\xa0\n\x83\x4a\x83\x4b\n");
  const char* pieces[] = {"AL",       "PHA",      "TO",       "P",        "C", "Z", "9",
                          "\x88\x9f", "\x88\xa0", "\x83\x4a", "\x83\x4b", " ", "X"};
  std::mt19937 rng(11);
  int found = 0;
  int passed = 0;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    const auto* u = reinterpret_cast<const unsigned char*>(text.c_str());
    for (int s = 0; s < static_cast<int>(text.size()); ++s) {
      KeyRef cursor = 0;
      const bool may = key_may_start(keys_, u + s);
      // The window's look-up of the key word answers as key_may_start and is_pair do.
      const unsigned word = u[s] | static_cast<unsigned>(u[s + 1]) << 8;
      const unsigned role = key_word_role(keys_, word);
      ASSERT_EQ((role & kWordKeys) != 0 && key_first_of(keys_, word, u[s + 2]) != 0, may)
          << text << " at " << s;
      ASSERT_EQ((role & kWordPair) != 0, is_lead(u[s]) && is_trail(u[s + 1]));
      if (find_keyword(opt_, keys_, text.c_str(), s, cursor) != 0) {
        ++found;
        ASSERT_TRUE(may) << text << " at " << s;
      }
      if (!may) ++passed;
    }
  }
  EXPECT_GT(found, 50);
  EXPECT_GT(passed, found);
}

// The window edits a plain variable in place: it must collect what the search through the
// variable's name collects, in the same order of values, with chains, word boundaries, the
// fuller small variable and texts that find the same keyword again and again.
TEST_F(Keywords, CollectingInPlaceMatchesCollectingThroughTheName) {
  // The keys are loaded as the option ki of each set makes them.
  const std::string keys =
      "HARDWARE COMPUTER\nCOMPUTER PC PERSONAL\nPRINTER LP\nNETWORK LAN\n"
      "\x83\x70\x83\x5c\x83\x52\x83\x93 \x83\x6d\x81\x5b\x83\x67\n"
      "ZEBRA ALPHA\nAAA\nBB\n\"TWO WORDS\" TW\n12\n\x82\x60\x82\x61\n\x82\x4f\x82\x50\n\xb1\xb2\n";
  // Letters, digits, half-width and full-width katakana, full-width letters and digits,
  // hiragana and kanji around the keys, for the word-boundary rules.
  const char* pieces[] = {"PC",
                          "LAN",
                          "LP",
                          "AAA",
                          "BB",
                          "TW",
                          "X",
                          " ",
                          "1",
                          "ALPHA",
                          "COMPUTER",
                          "\xb1",
                          "\x83\x6d\x81\x5b",
                          "\x83\x67",
                          "\x83\x70\x83\x5c",
                          "\x83\x41",
                          "\x82\x60",
                          "\x82\x4f",
                          "\x88\x9f",
                          "\x82\xa0",
                          "\x82\x61",
                          "\x82\x50",
                          "\xb2",
                          "2",
                          "12",
                          "\x82\x60\x82\x61",
                          "\x82\x4f\x82\x50",
                          "\xb1\xb2"};
  struct Options {
    int kw, ki, kc;
    const char* plain;
    const char* edited;
    const char* scanned;  // edited, the byte kinds judged by scanning from the offset
  } sets[] = {{1, 2, 2, "KEYA", "KEYB", "KEYC"},  {0, 2, 2, "KEYA", "KEYB", "KEYC"},
              {15, 0, 0, "KEYA", "KEYB", "KEYC"}, {0, 2, 2, "keya", "keyb", "keyc"},
              {1, 0, 0, "keya", "keyb", "keyc"},  {2, 0, 2, "KEYA", "KEYB", "KEYC"},
              {4, 2, 2, "KEYA", "KEYB", "KEYC"},  {4, 0, 2, "KEYA", "KEYB", "KEYC"},
              {8, 2, 2, "KEYA", "KEYB", "KEYC"},  {8, 0, 2, "KEYA", "KEYB", "KEYC"},
              {15, 2, 2, "KEYA", "KEYB", "KEYC"}};
  std::mt19937 rng(17);
  for (const Options& o : sets) {
    SCOPED_TRACE(std::string(o.plain) + " kw " + std::to_string(o.kw) + " ki " +
                 std::to_string(o.ki) + " kc " + std::to_string(o.kc));
    opt_.kw = o.kw;
    opt_.ki = o.ki;
    load(keys);
    opt_.kc = o.kc;
    for (int round = 0; round < 500; ++round) {
      std::string text;
      for (int i = 0; i < 10; ++i) text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
      const auto* u = reinterpret_cast<const unsigned char*>(text.c_str());
      std::vector<unsigned char> kinds(text.size() + 1, 0);
      for (std::size_t i = 0; i < text.size();) {
        if (is_lead(u[i]) && is_trail(u[i + 1])) {
          kinds[i] = 1;
          kinds[i + 1] = 2;
          i += 2;
        } else {
          ++i;
        }
      }
      VarEdit edit, scan;
      for (const char* name : {o.plain, o.edited, o.scanned})
        set_variable_named(arena_, vars_, name, "", 0, 0);
      ASSERT_TRUE(variable_for_edit(arena_, vars_, o.edited, edit));
      ASSERT_TRUE(variable_for_edit(arena_, vars_, o.scanned, scan));
      for (int s = 0; s < static_cast<int>(text.size()); s += kinds[s] == 1 ? 2 : 1) {
        collect_keywords_at(SjisRules{}, opt_, arena_, console_, vars_, keys_, u, kinds.data(), s,
                            o.plain);
        collect_keywords_in_place(SjisRules{}, opt_, arena_, console_, keys_, u, kinds.data(), s,
                                  false, edit);
        collect_keywords_in_place(SjisRules{}, opt_, arena_, console_, keys_, u, nullptr, s,
                                  s > 0 && kinds[s - 1] == 2, scan);
        ASSERT_EQ(value(o.edited), value(o.plain)) << text << " at " << s;
        ASSERT_EQ(value(o.scanned), value(o.plain)) << text << " at " << s;
      }
    }
  }
}

// Only a plain name with a value is held for editing; the others go through the name.
TEST_F(Keywords, OnlyAPlainNameWithAValueIsHeldForEditing) {
  set_variable_named(arena_, vars_, "KEY", "", 0, 0);
  set_variable_named(arena_, vars_, "N", "KEY", 10, 0);
  VarEdit edit;
  struct Case {
    const char* name;
    bool held;
  } cases[] = {{"KEY", true},   {"K(N)", false}, {"[N]", false}, {"^KEY", false},
               {"=KEY", false}, {"KEY ", false}, {"NEW", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(variable_for_edit(arena_, vars_, c.name, edit), c.held);
  }
  ASSERT_TRUE(variable_for_edit(arena_, vars_, "KEY", edit));
  EXPECT_EQ(edit.room, -161);
  EXPECT_STREQ(edit.name, "KEY");
  // Once a name covers others, the tree decides each look-up.
  set_variable_named(arena_, vars_, "K*", "", 0, 0);
  EXPECT_FALSE(variable_for_edit(arena_, vars_, "KEY", edit));
}

// The third keyword still passes, as 24 + 10 + 3 = 37 is below 41. The name Key, not wholly lower
// case, takes all four, 48 bytes.
TEST_F(Keywords, ALowerCaseVariableStopsWhenTheNextKeywordWouldNotFit) {
  load("AAAAAAAAAA\nBBBBBBBBBB\nCCCCCCCCCC\nDDDDDDDDDD\n");
  // Three fit in 36 bytes; a fourth needs 36 + 10 + 3 below the room of 41.
  EXPECT_EQ(collect("AAAAAAAAAA BBBBBBBBBB CCCCCCCCCC DDDDDDDDDD", "key"),
            " AAAAAAAAAA  BBBBBBBBBB  CCCCCCCCCC ");
  EXPECT_EQ(collect("AAAAAAAAAA BBBBBBBBBB CCCCCCCCCC DDDDDDDDDD", "Key"),
            " AAAAAAAAAA  BBBBBBBBBB  CCCCCCCCCC  DDDDDDDDDD ");
}

TEST_F(Keywords, AFixedSizeVariableCollectsNothing) {
  load("PC\n");
  set_fixed_variable(arena_, vars_, "FIX", "", 161);
  collect_keywords(opt_, arena_, console_, vars_, keys_, "PC", 0, "FIX");
  EXPECT_EQ(value("FIX"), "");
}

// --- UTF-8 keyword files and text ---------------------------------------------------------

class Utf8Keywords : public Keywords {
 protected:
  void SetUp() override {
    Keywords::SetUp();
    std::setlocale(LC_ALL, "C.UTF-8");
    opt_.u8 = 1;
    keys_.charset = Charset{Encoding::kUtf8};
  }
  // The text normalized as the window holds it (with ki on), searched at every character
  // start.
  std::string collect_text(const std::string& text, const char* var = "KEY") {
    std::string t = text;
    if (opt_.ki) {
      std::vector<unsigned char> out(text.size() + 1);
      const std::size_t n =
          utf8_normalize_key_text(reinterpret_cast<const unsigned char*>(text.c_str()), out.data());
      t.assign(reinterpret_cast<char*>(out.data()), n);
    }
    set_variable_named(arena_, vars_, var, "", 0, 0);
    const auto* u = reinterpret_cast<const unsigned char*>(t.c_str());
    for (std::size_t s = 0; s < t.size();
         s += static_cast<std::size_t>(utf8_decode(u + s, nullptr).len)) {
      collect_keywords(opt_, arena_, console_, vars_, keys_, t.c_str(), static_cast<int>(s), var);
    }
    return value(var);
  }
};

// Keys are cut between characters: with ki on, the characters that fit whole in 38 bytes;
// with ki off, in 39.
TEST_F(Utf8Keywords, KeysAreNormalizedAndCutBetweenCharacters) {
  std::string kanji;
  for (int i = 0; i < 14; ++i) kanji += "東";  // 42 bytes
  struct Case {
    int ki;
    std::string token;
    std::string key;
  } cases[] = {
      {2, "pc", "PC"},
      {2, "Ｐｃ", "PC"},
      {2, "ＬＡＮ１０", "LAN10"},
      {2, "ｶﾞｲﾄﾞ", "ガイド"},
      {2, "ﾊﾟｿｺﾝ", "パソコン"},
      {2, "ｳﾞｧｲｵﾘﾝ", "ヴァイオリン"},
      {2, "ｱﾞ", "ア゛"},  // no voiced form of ｱ: the mark stays, in full width
      {2, "東京　都", "東京 都"},
      {2, "café", "CAFé"},  // only ASCII letters change case
      {2, "Привет", "Привет"},
      {0, "Ｐｃ", "Ｐｃ"},
      {0, "ｶﾞ", "ｶﾞ"},
      {2, kanji, kanji.substr(0, 36)},                        // 12 characters, not 12 and a third
      {2, std::string(37, 'A') + "é", std::string(37, 'A')},  // é would make 39
      {2, std::string(36, 'A') + "é", std::string(36, 'A') + "é"},
      {2, std::string(35, 'A') + "😀", std::string(35, 'A')},
      {0, kanji, kanji.substr(0, 39)},
      {0, std::string(38, 'a') + "é", std::string(38, 'a')},
      {0, std::string(37, 'a') + "é", std::string(37, 'a') + "é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    opt_.ki = c.ki;
    char key[kKeyMax + 2];
    const int n = make_key(opt_, keys_.charset, c.token.c_str(), key);
    EXPECT_EQ(std::string(key, static_cast<std::size_t>(n)), c.key);
  }
}

// A byte-order mark starts a UTF-8 keyword file without being part of its first key, and a
// long canonical keyword is cut before a character. In Shift-JIS the same bytes are text.
TEST_F(Utf8Keywords, AByteOrderMarkIsSkippedAndACanonicalIsCutBeforeACharacter) {
  std::string kanji;
  for (int i = 0; i < 15; ++i) kanji += "語";  // 45 bytes
  load("\xEF\xBB\xBFPC パソコン\n" + kanji + " GO\n");
  KeyRef cursor = 0;
  KeyRef e = find_keyword(opt_, keys_, "PC", 0, cursor);
  ASSERT_NE(e, 0u);
  EXPECT_STREQ(key_entry_canonical(keys_, e), "PC");
  cursor = 0;
  e = find_keyword(opt_, keys_, "GO", 0, cursor);
  ASSERT_NE(e, 0u);
  EXPECT_EQ(std::string(key_entry_canonical(keys_, e)), kanji.substr(0, 36));

  keys_.charset = Charset{Encoding::kShiftJis};
  opt_.ki = 0;
  load("\xEF\xBB\xBFPC\n");
  cursor = 0;
  EXPECT_EQ(find_keyword(opt_, keys_, "PC", 0, cursor), 0u);
  cursor = 0;
  EXPECT_NE(find_keyword(opt_, keys_, "\xEF\xBB\xBFPC", 0, cursor), 0u);
}

// The word classes of UTF-8 text: the letters and digits of scripts written with blanks
// between words are words of their own; ideographs, kana and Hangul are not, so a key is
// found inside a run of them.
TEST_F(Utf8Keywords, WordBoundariesOfUtf8Text) {
  struct Case {
    const char* file;
    const char* text;
    int kw;
    int ki;
    const char* expected;
  } cases[] = {
      {"café\n", "deux cafés", 1, 2, ""},
      {"café\n", "deux cafés", 0, 2, " café "},
      {"café\n", "un café, merci", 1, 2, " café "},
      {"café\n", "décafé", 1, 2, ""},
      {"cafe\n", "cafe\u0301", 1, 2, ""},  // the mark belongs to the word of the e
      {"cafe\n", "cafe\u0301", 0, 2, " cafe "},
      {"東京\n", "東京都に住む", 1, 2, " 東京 "},
      {"東京\n", "東京都に住む", 15, 2, " 東京 "},
      {"ソウル\n", "서울ソウル에서", 1, 2, " ソウル "},  // Hangul is no word of letters
      {"мир\n", "Привет, мир!", 1, 2, " мир "},
      {"мир\n", "мирный", 1, 2, ""},
      {"мир\n", "Прямир", 1, 2, ""},
      {"νερό\n", "το νερό", 1, 2, " νερό "},
      {"νερό\n", "νερόμυλος", 1, 2, ""},
      {"GO\n", "ALGOL", 1, 2, ""},
      {"PC\n", "ｐｃ", 1, 2, " PC "},  // full-width letters are ASCII once normalized
      {"PC\n", "ａｐｃ", 1, 2, ""},
      {"12\n", "３１２４", 2, 2, ""},  // full-width digits are digits once normalized
      {"12\n", "３１２４", 1, 2, " 12 "},
      {"12\n", "١٢", 1, 2, ""},     // Arabic-Indic digits are no ASCII key
      {"12\n", "٣12٤", 2, 2, ""},   // but digits around one
      {"мир\n", "3мир", 4, 2, ""},  // a word of letters right after digits, bit 4
      {"мир\n", "3мир", 1, 2, " мир "},
      // With ki off, full-width letters and digits and half-width katakana are words of
      // their own classes.
      {"ＰＣ\n", "ＡＰＣ", 1, 0, ""},
      {"ＰＣ\n", "ＰＣ！", 1, 0, " ＰＣ "},
      {"１２\n", "３１２", 2, 0, ""},
      {"１２\n", "１２３", 1, 0, " １２ "},
      {"ｶﾒﾗ\n", "ﾋﾞﾃﾞｵｶﾒﾗ", 8, 0, ""},
      {"ｶﾒﾗ\n", "ﾋﾞﾃﾞｵｶﾒﾗ", 1, 0, " ｶﾒﾗ "},
      // Katakana: half-width ones are found as full-width; bit 8 keeps a key out of a run.
      {"カメラ\n", "ﾃﾞｼﾞﾀﾙｶﾒﾗ", 1, 2, " カメラ "},
      {"カメラ\n", "ﾃﾞｼﾞﾀﾙｶﾒﾗ", 8, 2, ""},
      {"カメラ\n", "デジタル・カメラ", 8, 2, " カメラ "},
      {"ガイド\n", "ｶﾞｲﾄﾞﾌﾞｯｸ", 1, 2, " ガイド "},
      {"パソコン PC\n", "ﾉｰﾄﾊﾟｿｺﾝ", 1, 2, " パソコン "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + c.text + " kw " + std::to_string(c.kw));
    opt_.kw = c.kw;
    opt_.ki = c.ki;
    load(c.file);
    EXPECT_EQ(collect_text(c.text), c.expected);
  }
}

}  // namespace
}  // namespace qor
