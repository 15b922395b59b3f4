#include "script/file_names.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "script/script.h"
#include "support/arena.h"
#include "support/limits.h"
#include "vars/variables.h"

namespace qor {
namespace {

struct Var {
  const char* name;
  const char* value;
};

struct NameCase {
  const char* tmpl;
  std::vector<Var> vars;
  std::string path;
};

class FileNameTest : public testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C");
    arena_init(arena, kHeapReserve, kArenaBlock);
  }
  std::string build(const NameCase& c) {
    for (const Var& v : c.vars) set_variable(arena, vars, v.name, v.value, 1000, 0);
    std::string path = build_file_name(arena, script, vars, rules, c.tmpl);
    // A template built with its shape worked out beforehand gives the same path.
    EXPECT_EQ(build_file_name(arena, vars, rules, c.tmpl, template_shape(c.tmpl)), path) << c.tmpl;
    return path;
  }
  Arena arena;
  VarStore vars;
  Script script;
  NameRules rules;  // classic: DOS names, Shift-JIS
};

TEST_F(FileNameTest, TemplatesGiveTheirPaths) {
  const NameCase cases[] = {
      {R"("MAIL" . "TXT")", {}, "MAIL.TXT"},
      {R"("MAIL" ."TXT")", {}, "MAIL.TXT"},
      {R"("MAIL")", {}, "MAIL."},
      {R"("MAIL.TXT")", {}, "MAIL.TXT."},
      {R"("MY MAIL" . "TXT")", {}, "MY_MAIL.TXT"},
      {R"("LOG" <7(N) . "TXT")", {{"N", "12"}}, "LOG___12.TXT"},
      {R"("LOG" >1(N) . "TXT")", {{"N", "5"}}, "LOG____5.TXT"},
      // A drive named by a value is no drive (see below); by the literal text, it is.
      {R"((DIR) \ "A" . "TXT")", {{"DIR", "E:\\LOG"}}, "E_\\LOG\\A.TXT"},
      {R"("E:\\" (DIR) \ "A" . "TXT")", {{"DIR", "LOG"}}, "E:\\LOG\\A.TXT"},
      {R"("MAIL" <9"TXT")", {}, "MAIL____.TXT"},
      // Bare words are not part of the name.
      {"MAIL . TXT", {}, "."},
      // Items must be separated by blanks: the second of a word is lost.
      {R"("AB""CD" . "TXT")", {}, "AB.TXT"},
      // Only one digit of "<12" is passed over, so the item behind it is lost.
      {R"("LOG" <12"X" . "TXT")", {}, "LOG.TXT"},
      // A directory value ending in a backslash gets no second one.
      {R"((DIR) \ "A" . "TXT")", {{"DIR", "E:\\LOG\\"}}, "E_\\LOG\\A.TXT"},
      {R"("C:" (NONE) \ "A")", {}, "C:A."},
      {R"("OUT" "SUB" \ "A")", {}, "OUTSUB\\A."},
      // Text past the field is cut; a name of 8 and an extension of 3.
      {R"("ABCDEFGHIJ" . "TEXT")", {}, "ABCDEFGH.TEX"},
      {R"("ABCDEFGHIJKLMN")", {}, "ABCDEFGH.IJK"},
      // Right-aligned text loses its leading characters at the field's start.
      {R"("A" . >1(N))", {{"N", "WXYZ"}}, "A.XYZ"},
      {R"("CON")", {}, "CON."},
      // A double-byte character that does not fit the field leaves a blank, then removed.
      {"\"ABCDEFG\x88\x9F\" . \"TXT\"", {}, "ABCDEFG.TXT"},
      {"\"ABCDEF\x88\x9F\" . \"TXT\"", {}, "ABCDEF\x88\x9F.TXT"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(build(c), c.path);
  }
}

TEST_F(FileNameTest, VariableValuesCannotAddDirectories) {
  const NameCase cases[] = {
      {R"((V) . "TXT")", {{"V", "../etc"}}, ".._etc.TXT"},
      {R"((V) . "TXT")", {{"V", "a\\b"}}, "a_b.TXT"},
      {R"("A" . (V))", {{"V", "/x"}}, "A._x"},
      {R"((D) \ (V) . "TXT")", {{"D", "out/sub"}, {"V", "..\\x"}}, "out/sub\\.._x.TXT"},
      // The second byte 0x5C of a double-byte character is not a separator.
      {R"((V) . "TXT")", {{"V", "\x95\x5C"}}, "\x95\x5C.TXT"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(build(c), c.path);
  }
}

// Values name directories below the place the literal text puts them, and a path that
// still leaves the directories the literal text names is told, to be refused.
TEST_F(FileNameTest, ValuesStayBelowTheLiteralDirectories) {
  struct Case {
    NameCase name;
    bool confined;
  } cases[] = {
      {{R"((U) \ "A" . "TXT")", {{"U", "../../escaped"}}, "__/__/escaped\\A.TXT"}, true},
      {{R"((U) \ "A" . "TXT")", {{"U", "/srv/other"}}, "srv/other\\A.TXT"}, true},
      {{R"((U) \ "A" . "TXT")", {{"U", "\\\\srv\\x"}}, "srv\\x\\A.TXT"}, true},
      {{R"((U) \ "A" . "TXT")", {{"U", "C:\\win"}}, "C_\\win\\A.TXT"}, true},
      {{R"((U) \ "A" . "TXT")", {{"U", "a/../..\\b/.."}}, "a/__/__\\b/__\\A.TXT"}, true},
      {{R"((U) \ "A" . "TXT")", {{"U", "...\\.x"}}, "...\\.x\\A.TXT"}, true},
      // Control bytes from values, in every part of the name.
      {{R"((U) \ (U) . "TXT")", {{"U", "x\ty\x7f\x1b"}}, "x_y__\\x_y__.TXT"}, true},
      // The second byte of a double-byte character is no separator, nor is it dropped.
      {{R"((U) \ "A")", {{"U", "\x95\x5C\x95\x5C"}}, "\x95\x5C\x95\x5C\\A."}, true},
      // The literal text may name any directory, values below it.
      {{R"("..\\..\\up" \ (U) . "TXT")", {{"U", "n"}}, "..\\..\\up\\n.TXT"}, true},
      {{R"("/abs/" (U) \ "A")", {{"U", "/x/y"}}, "/abs/x/y\\A."}, true},
      {{R"((U) "\\..\\.." \ "A")", {{"U", "x/y"}}, "x/y\\..\\..\\A."}, true},
      {{R"((U) "\\..\\.." \ "A")", {{"U", "x"}}, "x\\..\\..\\A."}, false},
      // Two values that make ".." together.
      {{R"((A) (B) \ "X")", {{"A", "."}, {"B", "."}}, "..\\X."}, false},
      // A double-byte character cut by a column rule leaves its second byte, a backslash.
      {{R"("run" \ (A) (S) <2(B) "XYZ")",
        {{"A", "."}, {"S", "\x81\\"}, {"B", "."}},
        "run\\..\\XYZ."},
       false},
      {{R"((A) (S) <2(B) "XYZ")", {{"A", "."}, {"S", "\x81\\"}, {"B", "."}}, "..\\XYZ."}, false},
      // A name ".." without extension is "..." here, and ".." to the host.
      {{R"("run" \ (V))", {{"V", ".."}}, "run\\..."}, false},
      {{R"("run" \ (V) . "TXT")", {{"V", ".."}}, "run\\...TXT"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.tmpl);
    EXPECT_EQ(build(c.name), c.name.path);
    bool confined = !c.confined;
    EXPECT_EQ(build_file_name(arena, script, vars, rules, c.name.tmpl, confined), c.name.path);
    EXPECT_EQ(confined, c.confined);
    confined = !c.confined;
    build_file_name(arena, vars, rules, c.name.tmpl, template_shape(c.name.tmpl), confined);
    EXPECT_EQ(confined, c.confined);
  }
  // Literal text alone is never refused.
  bool confined = false;
  EXPECT_EQ(build_file_name(arena, script, vars, rules, R"("..\\.." \ "A")", confined),
            "..\\..\\A.");
  EXPECT_TRUE(confined);
}

TEST_F(FileNameTest, FollowsTheVariablesAndKeepsTheTemplate) {
  const char tmpl[] = R"("LOG" <7(N) . "TXT")";
  const std::string before = tmpl;
  set_variable(arena, vars, "N", "1", 10, 0);
  EXPECT_EQ(build_file_name(arena, script, vars, rules, tmpl), "LOG___1.TXT");
  set_variable(arena, vars, "N", "42", 10, 0);
  EXPECT_EQ(build_file_name(arena, script, vars, rules, tmpl), "LOG___42.TXT");
  EXPECT_EQ(before, tmpl);
}

TEST_F(FileNameTest, NamesAreLaidOutAgainWheneverAVariableCouldChangeThem) {
  // A literal holding a bracket has no reference: the same name each time.
  EXPECT_EQ(build_file_name(arena, script, vars, rules, R"("A(B" . "TXT")"), "A(B.TXT");
  EXPECT_EQ(build_file_name(arena, script, vars, rules, R"("A(B" . "TXT")"), "A(B.TXT");
  for (const char* tmpl : {R"((D) \ "X")", R"([D] \ "X")", R"("X" . (E))"}) {
    SCOPED_TRACE(tmpl);
    set_variable(arena, vars, "D", "ONE", 10, 0);
    set_variable(arena, vars, "E", "A", 10, 0);
    std::string first = build_file_name(arena, script, vars, rules, tmpl);
    set_variable(arena, vars, "D", "TWO", 10, 0);
    set_variable(arena, vars, "E", "B", 10, 0);
    EXPECT_NE(build_file_name(arena, script, vars, rules, tmpl), first);
  }
}

TEST_F(FileNameTest, LongDirectoryIsKeptWhole) {
  std::string dir(150, 'd');
  for (std::size_t i = 10; i < dir.size(); i += 10) dir[i] = '\\';
  set_variable(arena, vars, "DIR", dir.c_str(), 1000, 0);
  std::string tmpl = R"((DIR) "\\more" \ "NAME" . "TXT")";
  std::string lit(200, 'x');
  std::string tmpl2 = "\"" + lit + "\" \\ \"A\"";
  EXPECT_EQ(build_file_name(arena, script, vars, rules, tmpl.c_str()), dir + "\\more\\NAME.TXT");
  EXPECT_EQ(build_file_name(arena, script, vars, rules, tmpl2.c_str()), lit + "\\A.");
  // A template longer than the copy kept on the stack.
  std::string lit3(300, 'y');
  std::string tmpl3 = "\"" + lit3 + "\" \\ \"B\" . \"T\"";
  EXPECT_EQ(build_file_name(arena, script, vars, rules, tmpl3.c_str()), lit3 + "\\B.T");
}

TEST_F(FileNameTest, DirectoryPartStopsAtTheBackslashWord) {
  set_variable(arena, vars, "D", "X:\\TOP", 100, 0);
  std::string dir;
  const char text[] = R"((D) "SUB" \ "A" . "B")";
  const char* rest = build_directory_part(arena, vars, rules, dir, text);
  EXPECT_EQ(dir, "X_\\TOPSUB\\");
  EXPECT_STREQ(rest, R"( "A" . "B")");
}

// The classic cut with UTF-8 text: a character that does not fit the field leaves blanks,
// never a part of itself; the same bytes read as Shift-JIS are single bytes, cut anywhere.
TEST_F(FileNameTest, TheClassicCutSplitsNoUtf8Character) {
  struct Case {
    NameCase name;
    std::string sjis;  // the same template with u8 off
  } cases[] = {
      // é (2 bytes) over columns 7 and 8 of the name.
      {{"\"ABCDEFG\xC3\xA9\" . \"TXT\"", {}, "ABCDEFG.TXT"}, "ABCDEFG\xC3.TXT"},
      // € (3 bytes) from column 6.
      {{"\"ABCDEF\xE2\x82\xAC\" . \"TXT\"", {}, "ABCDEF.TXT"}, "ABCDEF\xE2\x82.TXT"},
      {{"\"ABCDE\xE2\x82\xAC\" . \"TXT\"", {}, "ABCDE\xE2\x82\xAC.TXT"}, "ABCDE\xE2\x82\xAC.TXT"},
      // The extension of a value: 3 bytes, one 4-byte character does not fit.
      // (As Shift-JIS: two pairs, the second cut.)
      {{R"("A" . (E))", {{"E", "\xF0\x9F\x98\x80"}}, "A."}, "A.\xF0\x9F"},
      // Without a ".", the dot between columns 7 and 8 splits no character either.
      {{"\"ABCDEFG\xC3\xA9X\"", {}, "ABCDEFG_._X"}, "ABCDEFG\xC3.\xA9X"},
      // Right-aligned: the leading character that would pass the field's start leaves a blank.
      {{R"("A" . >1(E))", {{"E", "\xC3\xA9\xC3\xA9"}}, "A._\xC3\xA9"}, "A.\xA9\xC3\xA9"},
  };
  NameRules u8 = rules;
  u8.charset.encoding = Encoding::kUtf8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.tmpl);
    for (const Var& v : c.name.vars) set_variable(arena, vars, v.name, v.value, 1000, 0);
    EXPECT_EQ(build_file_name(arena, vars, u8, c.name.tmpl, template_shape(c.name.tmpl)),
              c.name.path);
    EXPECT_EQ(build_file_name(arena, vars, rules, c.name.tmpl, template_shape(c.name.tmpl)),
              c.sjis);
  }
}

class AsWrittenTest : public FileNameTest {
 protected:
  void SetUp() override {
    FileNameTest::SetUp();
    rules.as_written = true;
    rules.charset.encoding = Encoding::kUtf8;
  }
};

TEST_F(AsWrittenTest, NamesAreNeitherCutNorFolded) {
  const NameCase cases[] = {
      {R"("results/summary" . "txt")", {}, "results/summary.txt"},
      {R"("/srv/logs/abs" . "txt")", {}, "/srv/logs/abs.txt"},
      {R"("Mixed.Log")", {}, "Mixed.Log"},
      {R"("INDEX" . "TXT")", {}, "INDEX.TXT"},
      {R"("MAIL")", {}, "MAIL"},
      {R"("a verylongname" . "markdown")", {}, "a_verylongname.markdown"},
      {"\"r\xC3\xA9sum\xC3\xA9s-\xE6\x97\xA5\xE6\x9C\xAC\" . \"txt\"",
       {},
       "r\xC3\xA9sum\xC3\xA9s-\xE6\x97\xA5\xE6\x9C\xAC.txt"},
      // The directories of one literal, a value in each component.
      {R"("out/" (U) "/mail" <5(N) . "txt")",
       {{"U", "Bob"}, {"N", "12345678"}},
       "out/Bob/mail12345678.txt"},
      // A backslash of the literal text separates as "/" does; the directory part too.
      {R"("out\\sub" . "txt")", {}, "out/sub.txt"},
      {R"((D) \ "MAIL" <5(N) . "TXT")", {{"D", "out\\x"}, {"N", "1"}}, "out/x/MAIL1.TXT"},
      {R"("/abs/" (D) \ "A")", {{"D", "/x/y"}}, "/abs/x/y/A"},
      // Column rules count the classic columns; text runs on past them.
      {R"("LOG" <7(N) . "TXT")", {{"N", "12"}}, "LOG___12.TXT"},
      {R"("LOG" >1(N) . "TXT")", {{"N", "5"}}, "LOG____5.TXT"},
      {R"("A" . >1(N))", {{"N", "WXYZ"}}, "A.WXYZ"},
      {R"("LOG" >1(N) . "TXT")", {{"N", "1234567890"}}, "1234567890.TXT"},
      {R"("MAIL" <9"TXT")", {}, "MAIL____TXT"},
      // The console keeps its name; nothing at all is ".".
      {R"("CON")", {}, "CON."},
      {"MAIL . TXT", {}, "."},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(build(c), c.path);
  }
}

// Values never choose a directory, whatever they hold; a path that climbs out of the
// literal directories is told, to be refused.
TEST_F(AsWrittenTest, ValuesCannotChooseADirectory) {
  struct Case {
    NameCase name;
    bool confined;
  } cases[] = {
      {{R"("out/" (V) . "txt")", {{"V", "../../etc/passwd"}}, "out/.._.._etc_passwd.txt"}, true},
      {{R"("out/" (V) . "txt")", {{"V", "/etc/passwd"}}, "out/_etc_passwd.txt"}, true},
      {{R"((V) . "txt")", {{"V", "..\\..\\x"}}, ".._.._x.txt"}, true},
      {{R"("out/" (V) "/x")", {{"V", "/"}}, "out/_/x"}, true},
      {{R"("out/" (V) "/x")", {{"V", ".."}}, "out/../x"}, false},
      {{R"((V) "/x")", {{"V", ".."}}, "../x"}, false},
      {{R"("out/" (V) . "log")", {{"V", "a\tb\x1b"}}, "out/a_b_.log"}, true},
      // "\" after a UTF-8 character is a separator, made "_" like any other.
      {{R"("out/" (V))", {{"V", "\xC4\x81\\x"}}, "out/\xC4\x81_x"}, true},
      // In the directory part a value names directories below the literal ones only.
      {{R"("out/" (D) \ "A")", {{"D", "../../etc"}}, "out/__/__/etc/A"}, true},
      {{R"((D) \ "A")", {{"D", "/etc"}}, "etc/A"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.tmpl);
    EXPECT_EQ(build(c.name), c.name.path);
    bool confined = !c.confined;
    build_file_name(arena, vars, rules, c.name.tmpl, template_shape(c.name.tmpl), confined);
    EXPECT_EQ(confined, c.confined);
  }
}

}  // namespace
}  // namespace qor
