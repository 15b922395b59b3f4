#include "vars/variables.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "messages/console.h"
#include "messages/fatal.h"
#include "platform/host.h"
#include "support/arena.h"
#include "support/limits.h"
#include "support/options.h"

namespace qor {
namespace {

class VarsTest : public testing::Test {
 protected:
  void SetUp() override { arena_init(arena_, 6000, 65280); }
  std::string expand(const char* ref, std::size_t size = 161) {
    char buf[400];
    std::memset(buf, 'x', sizeof buf);
    expand_reference(arena_, vars_, ref, buf, size);
    return buf;
  }
  std::string value(const char* name) {
    const char* v = variable_value(vars_, name);
    return v != nullptr ? v : "<none>";
  }
  Arena arena_;
  VarStore vars_;
};

TEST_F(VarsTest, UserRoomFollowsTheFirstLetter) {
  std::string long_text(200, 'a');
  set_variable(arena_, vars_, "Text", long_text.c_str(), 200, 0);
  set_variable(arena_, vars_, "text", long_text.c_str(), 200, 0);
  set_variable(arena_, vars_, "_x", long_text.c_str(), 200, 0);
  EXPECT_EQ(value("Text"), std::string(160, 'a'));
  EXPECT_EQ(value("text"), std::string(40, 'a'));
  EXPECT_EQ(value("_x"), std::string(40, 'a'));
  EXPECT_EQ(variable_room(arena_, vars_, "Text"), -161);
  EXPECT_EQ(variable_room(arena_, vars_, "text"), -41);

  std::string t45 = "0123456789012345678901234567890123456789ABCDE";
  set_variable(arena_, vars_, "text", t45.c_str(), 161, 0);
  EXPECT_EQ(value("text"), t45.substr(0, 40));
  // The maximum length cuts before the room does.
  set_variable(arena_, vars_, "text", "abcdef", 3, 0);
  EXPECT_EQ(value("text"), "abc");
}

TEST_F(VarsTest, AppendCutsWithoutSplittingADoubleByteCharacter) {
  std::string base(37, 'b');  // 3 bytes left in room 41
  set_variable(arena_, vars_, "v", base.c_str(), 100, 0);
  // "a" + one double-byte character fits exactly.
  set_variable(arena_, vars_, "v", "a\x88\x9f", 100, 1);
  EXPECT_EQ(value("v"), base + "a\x88\x9f");

  set_variable(arena_, vars_, "w", base.c_str(), 100, 0);
  // "ab" then a character whose lead byte would be the last one: a blank takes its place.
  set_variable(arena_, vars_, "w", "ab\x88\x9f", 100, 1);
  EXPECT_EQ(value("w"), base + "ab ");
  set_variable(arena_, vars_, "w2", base.c_str(), 100, 0);
  set_variable(arena_, vars_, "w2", "a\x88\x9f\x88\x9f", 100, 1);
  EXPECT_EQ(value("w2"), base + "a\x88\x9f");
  set_variable(arena_, vars_, "w3", (base + "a").c_str(), 100, 0);
  set_variable(arena_, vars_, "w3", "a\x88\x9f", 100, 1);
  EXPECT_EQ(value("w3"), base + "aa ");
  // A lone lead-range byte followed by a non-trail byte is one byte and is kept.
  set_variable(arena_, vars_, "w4", (base + "a").c_str(), 100, 0);
  set_variable(arena_, vars_, "w4", "a\x88", 100, 1);
  EXPECT_EQ(value("w4"), base + "aa\x88");

  // A full value takes nothing more.
  std::string full(40, 'c');
  set_variable(arena_, vars_, "f", full.c_str(), 100, 0);
  set_variable(arena_, vars_, "f", "\x88\x9f", 100, 1);
  EXPECT_EQ(value("f"), full);
  // The byte before the cut is a second byte: the cut is clean.
  set_variable(arena_, vars_, "g", base.c_str(), 100, 0);
  set_variable(arena_, vars_, "g", "\x88\x9fz\x88\x9f", 100, 1);
  EXPECT_EQ(value("g"), base + "\x88\x9fz");
}

// In UTF-8 a value cut to its room ends before the character that does not fit, and a
// character's marks stay with it; nothing stands in for what was cut.
TEST_F(VarsTest, Utf8RoomCutsBeforeACharacter) {
  vars_.charset = Charset{Encoding::kUtf8};
  const std::string base(37, 'b');  // 3 bytes left in room 41
  struct Case {
    const char* name;
    std::string appended;
    std::string kept;
  };
  const Case cases[] = {
      {"ASCII", "abcd", "abc"},
      {"two-byte letters", "éпa", "é"},
      {"a two-byte letter at the edge", "abé", "ab"},
      {"a CJK character fits exactly", "漢字", "漢"},
      {"a CJK character across the edge", "a漢", "a"},
      {"an emoji across the edge", "🎉", ""},
      {"a mark across the edge goes with its letter", "ae\u0301", "a"},
      {"a letter with its mark fits", "e\u0301x", "e\u0301"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_variable(arena_, vars_, "v", base.c_str(), 100, 0);
    set_variable(arena_, vars_, "v", c.appended.c_str(), 100, 1);
    EXPECT_EQ(value("v"), base + c.kept);
  }
}

TEST_F(VarsTest, FixedSizeRoomAndRefusal) {
  ASSERT_NE(set_fixed_variable(arena_, vars_, "A", "12", 3), nullptr);
  EXPECT_EQ(variable_room(arena_, vars_, "A"), 3);
  EXPECT_EQ(set_fixed_variable(arena_, vars_, "A", "123", 3), nullptr);
  EXPECT_EQ(value("A"), "12");
  EXPECT_NE(set_fixed_variable(arena_, vars_, "A", "9", 0), nullptr);
  EXPECT_EQ(value("A"), "9");
  // Room from the text when it is longer than the minimum.
  set_fixed_variable(arena_, vars_, "B", "hello", 2);
  EXPECT_EQ(variable_room(arena_, vars_, "B"), 6);
}

TEST_F(VarsTest, KindsCannotCross) {
  set_variable(arena_, vars_, "U", "user", 10, 0);
  EXPECT_EQ(set_fixed_variable(arena_, vars_, "U", "x", 0), nullptr);
  EXPECT_EQ(value("U"), "user");
  set_fixed_variable(arena_, vars_, "F", "fixed", 0);
  EXPECT_EQ(set_variable(arena_, vars_, "F", "x", 10, 0), nullptr);
  EXPECT_EQ(set_variable(arena_, vars_, "F", "x", 10, 1), nullptr);
  EXPECT_EQ(set_variable_named(arena_, vars_, "F", "x", 10, 0), nullptr);
  EXPECT_EQ(value("F"), "fixed");
}

TEST_F(VarsTest, BlockStartVariableIsOverwrittenInPlace) {
  char* storage = set_fixed_variable(arena_, vars_, "NLOGIN", "", 6);
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(variable_room(arena_, vars_, "NLOGIN"), 6);
  std::memcpy(storage, "00042", 5);
  storage[5] = '\0';
  EXPECT_EQ(expand("(NLOGIN)"), "00042");
  // Created again: emptied and the same storage reused.
  EXPECT_EQ(set_fixed_variable(arena_, vars_, "NLOGIN", "", 6), storage);
  EXPECT_EQ(value("NLOGIN"), "");
  // A short constant refuses the room.
  set_fixed_variable(arena_, vars_, "NX", "ab", 0);
  EXPECT_EQ(set_fixed_variable(arena_, vars_, "NX", "", 6), nullptr);
  EXPECT_EQ(value("NX"), "ab");
}

// In UTF-8 "(" and ")" trim the ideographic space besides ASCII blanks, and the bytes of a
// character are never read as a Shift-JIS full-width blank ("ぁ" ends in 0x81, "@" is 0x40).
TEST_F(VarsTest, Utf8ExpansionTrimsWholeCharacters) {
  vars_.charset = Charset{Encoding::kUtf8};
  set_variable(arena_, vars_, "KANA", " ぁ@ ", 100, 0);
  set_variable(arena_, vars_, "WIDE", "\u3000 東京\u3000 駅 \u3000", 100, 0);
  EXPECT_EQ(expand("(KANA)"), "ぁ@");
  EXPECT_EQ(expand("(WIDE)"), "東京\u3000 駅");
  EXPECT_EQ(expand("(WIDE]"), "東京\u3000 駅 \u3000");
  EXPECT_EQ(expand("[WIDE)"), "\u3000 東京\u3000 駅");
}

TEST_F(VarsTest, ExpansionMarks) {
  set_variable(arena_, vars_, "NAME", "  ab  ", 100, 0);
  set_variable(arena_, vars_, "MIX", "x\x81\x40 a\x82\xa0\x81\x40 ", 100, 0);
  set_variable(arena_, vars_, "BLANKS", " \x81\x40  ", 100, 0);
  set_variable(arena_, vars_, "TAB", "\tq\t", 100, 0);
  // 0x88 0x81 is one character; the "@" after it is not half of a double-byte space.
  set_variable(arena_, vars_, "TRAIL", "\x88\x81@ ", 100, 0);
  set_variable(arena_, vars_, "KANJI", "a\x82\x61Z", 100, 0);  // trail byte 0x61 is "a"
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"(NAME)", "ab"},
      {"[NAME]", "  ab  "},
      {"(NAME]", "ab  "},
      {"[NAME)", "  ab"},
      {"NAME", "  ab  "},
      {"(^NAME)", "AB"},
      {"(MIX)", "x\x81\x40 a\x82\xa0"},
      {"(BLANKS)", ""},
      {"(TAB)", "\tq\t"},
      {"(TRAIL)", "\x88\x81@"},
      {"(^KANJI)", "A\x82\x61Z"},
      {"(_KANJI)", "a\x82\x61z"},
      {"(=NOSUCH)", "NOSUCH"},
      {"(=^NOSUCH)", "NOSUCH"},
      {"(NOSUCH)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(expand(c.ref), c.want);
  }
}

// A reference expanded again from the same place is taken from a memo of its text: it gives
// what the same text at a place never seen before gives (the plain parse and look-up), when
// the text at that place changes, when a nested name's part or a value changes, and once a
// name covers others.
TEST_F(VarsTest, AReferenceExpandedAgainFromItsPlaceFollowsItsTextAndValues) {
  Arena plain_arena;
  arena_init(plain_arena, 6000, 65280);
  VarStore plain;
  auto both_set = [&](const char* name, const char* v) {
    set_variable(arena_, vars_, name, v, 100, 0);
    set_variable(plain_arena, plain, name, v, 100, 0);
  };
  both_set("A1", "one");
  both_set("A2", " two ");
  both_set("B", "1");
  both_set("AB", "ab");
  struct Step {
    const char* text;
    const char* set_name;  // assigned in both stores before the expansion
    const char* set_value;
  } steps[] = {
      {"(A1)", nullptr, nullptr},  {"(A1)", nullptr, nullptr},  {"(A2)", nullptr, nullptr},
      {"(A2]", nullptr, nullptr},  {"(A)", nullptr, nullptr},   {"A1 rest", nullptr, nullptr},
      {"A1", nullptr, nullptr},    {"(A1)", "A1", "uno"},       {"(A(B))", nullptr, nullptr},
      {"(A(B))", "B", "2"},        {"(^AB)", nullptr, nullptr}, {"(_AB)", nullptr, nullptr},
      {"(=AC)", nullptr, nullptr}, {"(AC)", "AC", "new"},       {"(AC)", nullptr, nullptr},
      {"(AB)", "A*", "star"},      {"(AB)", nullptr, nullptr},  {"(A1)", nullptr, nullptr},
  };
  char place[32];
  char fresh[64 * std::size(steps)];
  int i = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.text);
    if (st.set_name != nullptr) both_set(st.set_name, st.set_value);
    std::strcpy(place, st.text);
    char* other = fresh + 64 * i++;
    std::strcpy(other, st.text);
    char got[161];
    char want[161];
    const char* end = expand_reference(arena_, vars_, place, got, sizeof got);
    const char* plain_end = expand_reference(plain_arena, plain, other, want, sizeof want);
    EXPECT_STREQ(got, want);
    EXPECT_EQ(end - place, plain_end - other);
  }
}

TEST_F(VarsTest, ExpansionReturnsThePositionAfterTheReference) {
  set_variable(arena_, vars_, "A", "v", 10, 0);
  char buf[20];
  const char* text = "(A) rest";
  EXPECT_EQ(expand_reference(arena_, vars_, text, buf, sizeof buf), text + 3);
  text = "A rest";
  EXPECT_EQ(expand_reference(arena_, vars_, text, buf, sizeof buf), text + 1);
  EXPECT_STREQ(buf, "v");
}

TEST_F(VarsTest, ValueMustFitTheBuffer) {
  std::string v170(170, 'z');
  set_fixed_variable(arena_, vars_, "BIG", v170.c_str(), 0);
  EXPECT_EQ(expand("(BIG)", 161), "");
  EXPECT_EQ(expand("(BIG)", 171), v170);
  EXPECT_EQ(expand("(BIG)", 170), "");
  // The name itself under "=" is cut to the buffer.
  EXPECT_EQ(expand("(=ABCDEFGH)", 4), "ABC");
  char one = 'x';
  expand_reference(arena_, vars_, "(BIG)", &one, 0);
  EXPECT_EQ(one, 'x');
}

TEST_F(VarsTest, EnvironmentIsTheFallbackAndIsStored) {
  setenv("QOR_TEST_ENV", "  from env ", 1);
  EXPECT_EQ(expand("(QOR_TEST_ENV)"), "from env");
  EXPECT_EQ(variable_room(arena_, vars_, "QOR_TEST_ENV"), 12);
  setenv("QOR_TEST_ENV", "changed", 1);
  EXPECT_EQ(expand("[QOR_TEST_ENV]"), "  from env ");
  // A stored value hides the environment, and "=" needs neither.
  set_variable(arena_, vars_, "QOR_TEST_OWN", "mine", 10, 0);
  setenv("QOR_TEST_OWN", "env", 1);
  EXPECT_EQ(expand("(=QOR_TEST_OWN)"), "mine");
  unsetenv("QOR_TEST_ENV");
  unsetenv("QOR_TEST_OWN");
}

TEST_F(VarsTest, NestedReferencesBuildTheName) {
  set_variable(arena_, vars_, "B", "1", 10, 0);
  set_variable(arena_, vars_, "A1", "one", 10, 0);
  set_variable(arena_, vars_, "C", " 2 ", 10, 0);
  set_variable(arena_, vars_, "X12Y", "deep", 10, 0);
  EXPECT_EQ(expand("(A(B))"), "one");
  EXPECT_EQ(expand("(X[B](C)Y)"), "deep");
  char name[100];
  const char* text = "A(B) tail";
  EXPECT_EQ(parse_var_name(arena_, vars_, text, name, sizeof name), text + 4);
  EXPECT_STREQ(name, "A1");
  EXPECT_EQ(set_variable_named(arena_, vars_, "P(B)", "pv", 10, 0), vars_.name_buffer);
  EXPECT_STREQ(vars_.name_buffer, "P1");
  EXPECT_EQ(value("P1"), "pv");
  EXPECT_EQ(variable_room(arena_, vars_, "A(B)"), -161);
}

TEST_F(VarsTest, NamesThatDoNotFit) {
  char name[5];
  EXPECT_EQ(parse_var_name(arena_, vars_, "ABCDE", name, sizeof name), nullptr);
  EXPECT_NE(parse_var_name(arena_, vars_, "ABCD", name, sizeof name), nullptr);
  std::string longname(120, 'L');
  EXPECT_EQ(set_variable_named(arena_, vars_, longname.c_str(), "v", 10, 0), nullptr);
  EXPECT_EQ(variable_room(arena_, vars_, longname.c_str()), 0);
  char buf[10] = "junk";
  std::string ref = "(" + longname + ")";
  EXPECT_EQ(expand_reference(arena_, vars_, ref.c_str(), buf, sizeof buf), ref.c_str() + 1);
  EXPECT_STREQ(buf, "");
}

TEST_F(VarsTest, NestedNameThatOverflowsFailsOnceForAllLevels) {
  // The innermost name does not fit; every enclosing name fails with it, without parsing
  // the inner text again (which doubled the work per level) and without creating nodes.
  std::string ref(1, '(');
  ref.append(40, '[');  // at twice the work per level this would never end
  ref.append(120, 'a');
  unsigned before = arena_left(arena_);
  char buf[20] = "junk";
  EXPECT_EQ(expand_reference(arena_, vars_, ref.c_str(), buf, sizeof buf), ref.c_str() + 1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(arena_left(arena_), before);
  char name[kVarNameBuffer];
  EXPECT_EQ(parse_var_name(arena_, vars_, ref.c_str() + 1, name, sizeof name), nullptr);
  // A nested name that fits still builds the outer name.
  set_variable(arena_, vars_, "B", "1", 10, 0);
  set_variable(arena_, vars_, "A1", "one", 10, 0);
  EXPECT_EQ(expand("(A[B])"), "one");
}

TEST_F(VarsTest, ReadingCreatesAnEmptyNodeButNoValue) {
  EXPECT_EQ(variable_room(arena_, vars_, "GHOST"), 0);
  unsigned before = arena_left(arena_);
  EXPECT_EQ(variable_room(arena_, vars_, "GHOST"), 0);
  EXPECT_EQ(arena_left(arena_), before);  // the same node is found again
  EXPECT_EQ(variable_value(vars_, "GHOST"), nullptr);
  EXPECT_EQ(variable_value(vars_, "NEVER"), nullptr);
  EXPECT_EQ(arena_left(arena_), before);  // variable_value creates nothing
}

TEST_F(VarsTest, WildcardNamesCoverOthers) {
  set_fixed_variable(arena_, vars_, "LOG*", "star", 0);
  set_fixed_variable(arena_, vars_, "D+Y", "plus", 0);
  EXPECT_EQ(expand("(LOGFILE)"), "star");
  EXPECT_EQ(expand("(DAY)"), "plus");
  // "+" takes the "Y" of the key, and what follows the "+" is not compared.
  EXPECT_EQ(expand("(DY)"), "plus");
  EXPECT_EQ(expand("(DAYS)"), "plus");
  EXPECT_EQ(expand("(D)"), "");
}

// A stored "*" stands for zero or more bytes of the key, a stored "+" for one or more: from
// the wildcard on, the names are equal whatever follows in the key. The store holds the one
// stored name, so the comparison alone decides.
TEST(VarNames, KeysAgainstStoredWildcardNames) {
  struct Case {
    const char* stored;
    const char* key;
    bool equal;
  } cases[] = {
      {"Q*", "Q", true},
      {"Q*", "QZ", true},
      {"Q*", "QZW", true},
      {"Q*", "P", false},
      {"Q*", "R", false},
      {"Q+", "Q", false},
      {"Q+", "QZ", true},
      {"Q+", "QZW", true},  // "+" was one byte, and the comparison went on
                            // after it
      {"Q+", "P", false},
      {"Q+", "R", false},
      {"A*C", "A", true},
      {"A*C", "AB", true},
      {"A*C", "ABCD", true},
      {"A*C", "B", false},
      {"A+C", "A", false},
      {"A+C", "AC", true},
      {"A+C", "ABC", true},
      {"A+C", "ABXYZ", true},
      {"A+C", "B", false},
      {"AB", "AB", true},
      {"AB", "A", false},
      {"AB", "ABC", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " against " + c.stored);
    Arena arena;
    VarStore vars;
    arena_init(arena, 6000, 65280);
    set_fixed_variable(arena, vars, c.stored, "hit", 0);
    const char* v = variable_value(vars, c.key);
    EXPECT_EQ(v != nullptr, c.equal);
    if (v != nullptr) {
      EXPECT_STREQ(v, "hit");
    }
  }
}

TEST_F(VarsTest, NamesSetBeforeAWildcardNameStayFindable) {
  for (const char* n : {"ALPHA", "BETA", "ZULU"}) set_fixed_variable(arena_, vars_, n, n, 0);
  set_fixed_variable(arena_, vars_, "LOG*", "star", 0);
  EXPECT_EQ(expand("(ALPHA)"), "ALPHA");
  EXPECT_EQ(expand("(ZULU)"), "ZULU");
  EXPECT_EQ(expand("(LOGFILE)"), "star");
  EXPECT_STREQ(variable_value(vars_, "BETA"), "BETA");
}

TEST_F(VarsTest, ManyNamesStayFindable) {
  // Insertion in sorted and reverse order, then lookups in a scattered order, exercise
  // every rotation of the splay.
  char name[16];
  for (int i = 0; i < 300; ++i) {
    std::snprintf(name, sizeof name, "V%03d", i);
    set_variable(arena_, vars_, name, name, 20, 0);
  }
  for (int i = 299; i >= 0; --i) {
    std::snprintf(name, sizeof name, "W%03d", i);
    set_fixed_variable(arena_, vars_, name, name, 0);
  }
  for (int i = 0; i < 300; ++i) {
    int k = (i * 37) % 300;
    std::snprintf(name, sizeof name, "V%03d", k);
    ASSERT_EQ(value(name), name);
    std::snprintf(name, sizeof name, "W%03d", k);
    ASSERT_EQ(value(name), name);
  }
}

TEST(VarsMemory, ArenaExhaustionIsFatal402) {
  Arena arena;
  VarStore vars;
  arena_init(arena, 65280 - 200, 65280);
  testing::internal::CaptureStderr();
  int status = 0;
  try {
    char name[16];
    for (int i = 0; i < 100; ++i) {
      std::snprintf(name, sizeof name, "N%d", i);
      find_variable(arena, vars, name);
    }
  } catch (const Termination& t) {
    status = t.status;
  }
  EXPECT_EQ(status, 6);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "memory full (var).\n");
}

TEST_F(VarsTest, AssignmentDisplay) {
  Options opt;
  Console console;
  console.redirected = true;
  testing::internal::CaptureStdout();
  show_assignment(opt, arena_, console, "A", "1");
  opt.dv = 1;
  show_assignment(opt, arena_, console, "B", "two");
  opt.dm = 1;
  show_assignment(opt, arena_, console, "C", "");
  host::out_flush();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "B = two\r\nC = \r\n" + std::to_string(arena_left(arena_)) + " bytes free.\r\n");
}

}  // namespace
}  // namespace qor
