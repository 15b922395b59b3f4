/*
 * Compiles small templates and compares the resulting linked lists with tables of expected
 * elements. The lists are first flattened into plain structs that own their text, so that whole
 * results compare by value and print readably on failure. In the tables, type -1 is a literal, -2
 * a bracket expression and -3 a line end. Each case compiles a private copy of its text, because
 * the compilers write into their input.
 */
#include "script/templates.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "messages/fatal.h"
#include "script/script.h"
#include "support/arena.h"

namespace qor {
namespace {

struct Elem {
  int type;
  int rule;
  std::string text;
  bool operator==(const Elem&) const = default;
};

// GoogleTest prints a mismatch with this operator, which it finds because it stands in the same
// namespace as Elem.
std::ostream& operator<<(std::ostream& os, const Elem& e) {
  return os << "{" << e.type << ", " << e.rule << ", \"" << e.text << "\"}";
}

std::vector<Elem> elements(const TextElement* e) {
  std::vector<Elem> out;
  // A null text becomes "<null>", which keeps a line end distinct from an empty literal.
  for (; e != nullptr; e = e->next) out.push_back({e->type, e->rule, e->text ? e->text : "<null>"});
  return out;
}

class Templates : public testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C");
    // Compiled elements live in the arena, so each test starts with a newly set up one.
    arena_init(arena, 6000, 65280);
  }
  Arena arena;
  Script script;
};

TEST_F(Templates, TextTemplateTable) {
  struct Case {
    const char* text;
    std::vector<Elem> expected;
  };
  // A column n is stored as n + 1, negative for ">", so that 0 can mean no rule: "<10" gives 11,
  // ">40" gives -41 and "<0" gives 1. Without a number the value is 10000 or -10000. In "<<4" the
  // first sign is dropped because no element follows it, and the second gives 5.
  const Case cases[] = {
      {"<10\"x\" >40(N)", {{-1, 11, "x"}, {-2, -41, "(N)"}}},
      {"<  \"lit\"", {{-1, 10000, "lit"}}},
      {"< 5\"lit\"", {{-1, 0, "lit"}}},  // the number must follow the sign directly
      {">\"r\"", {{-1, -10000, "r"}}},
      {"<0[A]", {{-2, 1, "[A]"}}},
      {"\"a\"\"b\"", {{-1, 0, "a"}, {-1, 0, "b"}}},
      {"\"a\"\n\"b\"", {{-1, 0, "a"}}},  // stops at the line feed
      {"\"a\" <3\n\"b\"", {{-1, 0, "a"}}},
      {"\"open\\tend\n", {{-1, 0, "open\tend\n"}}},  // unterminated: the rest, line feed too
      {"\"q\\\"q\" (A[B)D] x", {{-1, 0, "q\"q"}, {-2, 0, "(A[B)D]"}}},
      {"junk <7 junk \"z\"", {{-1, 0, "z"}}},
      {"<<4\"w\"", {{-1, 5, "w"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buf(c.text);
    TextElement* head = nullptr;
    TextElement** end = compile_text_template(arena, buf.data(), &head);
    EXPECT_EQ(elements(head), c.expected);
    if (head == nullptr) {
      // The returned cell is where the next element is to be linked: the head itself when nothing
      // was compiled, otherwise the last element's next pointer. Callers rely on it to append a
      // line end.
      EXPECT_EQ(end, &head);
    } else {
      TextElement* last = head;
      while (last->next != nullptr) last = last->next;
      EXPECT_EQ(end, &last->next);
    }
  }
}

TEST_F(Templates, CompiledTextOutlivesTheSourceBuffer) {
  TextElement* head = nullptr;
  {
    std::string buf = "\"abc\" (X)";
    compile_text_template(arena, buf.data(), &head);
    // Overwrites the source before it goes away, so an element still pointing into it would show
    // "#" instead of its text.
    buf.assign(buf.size(), '#');
  }
  EXPECT_EQ(elements(head), (std::vector<Elem>{{-1, 0, "abc"}, {-2, 0, "(X)"}}));
}

TEST_F(Templates, ColumnRuleValueAndPosition) {
  struct Case {
    const char* text;
    int value;
    int after;
  };
  // The last number is the offset past the sign, the digits and the blanks: 4 for "<10 " with its
  // blank. A line feed is not skipped, so "<\n" stops at 1.
  const Case cases[] = {
      {"<10 \"x\"", 11, 4}, {">40(N)", -41, 3}, {"<", 10000, 1},   {">  x", -10000, 3},
      {"<9999", 10000, 5},  {"<0", 1, 2},       {"<\n", 10000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* after = nullptr;
    EXPECT_EQ(read_column_rule(c.text, &after), c.value);
    EXPECT_EQ(after - c.text, c.after);
  }
}

struct Entry {
  std::string name;
  std::vector<Elem> tmpl;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  os << e.name << "{";
  for (const Elem& x : e.tmpl) os << x;
  return os << "}";
}

TEST_F(Templates, NameTemplateTable) {
  struct Case {
    const char* text;
    std::vector<Entry> expected;
  };
  // A body with text gets a closing line end, while "E{}" and a bare name keep an empty template.
  // Whatever follows "}" begins the next name, as B does. In the Y case the escaped quote leaves
  // the string open, so the "}" after it is still text.
  const Case cases[] = {
      {"SUBJ", {{"SUBJ", {}}}},
      {"+LIST{\"; \" (SUBJ)}", {{"+LIST", {{-1, 0, "; "}, {-2, 0, "(SUBJ)"}, {-3, 0, "<null>"}}}}},
      {"A{\"1\"}B", {{"A", {{-1, 0, "1"}, {-3, 0, "<null>"}}}, {"B", {}}}},
      {"X{\"}\"}", {{"X", {{-1, 0, "}"}, {-3, 0, "<null>"}}}}},  // a quoted "}" does not end it
      {"Y{\"\\\"}\"}", {{"Y", {{-1, 0, "\"}"}, {-3, 0, "<null>"}}}}},
      {"E{}", {{"E", {}}}},
      {"N A{(V)", {{"N A", {{-2, 0, "(V)"}, {-3, 0, "<null>"}}}}},  // no closing brace
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buf(c.text);
    NameEntry* head = nullptr;
    compile_name_template(arena, &head, buf.data());
    std::vector<Entry> got;
    for (NameEntry* e = head; e != nullptr; e = e->next)
      got.push_back({e->name, elements(e->tmpl)});
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(Templates, FinalCommandForms) {
  struct Case {
    const char* text;
    std::vector<Elem> expected;
  };
  // Text that begins with a quote or bracket is compiled as a template, which stops before the
  // line feed. Other text becomes one literal with its line feed kept. A lone "ex" still yields an
  // empty literal and a line end.
  const Case cases[] = {
      {"ex copy a b\n", {{-1, 0, "copy a b\n"}, {-3, 0, "<null>"}}},
      {"  ex   echo hi", {{-1, 0, "echo hi"}, {-3, 0, "<null>"}}},
      {"ex \"echo \" (NAME)\n", {{-1, 0, "echo "}, {-2, 0, "(NAME)"}, {-3, 0, "<null>"}}},
      {"ex [X]", {{-2, 0, "[X]"}, {-3, 0, "<null>"}}},
      {"ex", {{-1, 0, ""}, {-3, 0, "<null>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buf(c.text);
    compile_final_command(arena, script, buf.data());
    // The script is shared by all cases; this works because each compilation starts the final
    // command's list anew.
    EXPECT_EQ(elements(script.final_command), c.expected);
  }
  // The command line's text is not limited in length.
  std::string longcmd = "ex " + std::string(300, 'c') + " ";
  compile_final_command(arena, script, longcmd.data());
  EXPECT_EQ(elements(script.final_command),
            (std::vector<Elem>{{-1, 0, std::string(300, 'c') + " "}, {-3, 0, "<null>"}}));
}

TEST_F(Templates, ArenaExhaustionIsFatal400) {
  // Set up again with only 40 of the 65280 bytes left, too few for the element and its text
  // together.
  arena_init(arena, 65280 - 40, 65280);
  std::string buf = "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"";
  TextElement* head = nullptr;
  testing::internal::CaptureStderr();
  try {
    compile_text_template(arena, buf.data(), &head);
    // Reached only if the compilation returns, which would otherwise skip the status check
    // unnoticed.
    ADD_FAILURE() << "no termination";
  } catch (const Termination& t) {
    EXPECT_EQ(t.status, kExitAbnormal);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "memory full.\n");
}

}  // namespace
}  // namespace qor
