/*
 * Checks the text of the script dump against tables built by hand rather than by the script
 * reader. The fixture allocates blocks, patterns and template elements in an arena, a test links
 * them into the fixture's Script and Options, and run captures what dump_script prints to standard
 * output. Most expectations cover the whole dump, so a changed heading or blank line shows up in
 * several tests at once; the output template test looks for its own section alone.
 */
#include "dump/dump.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/options.h"

namespace qor {
namespace {

// arena backs the nodes and patterns linked into script and opt, so it has to be set up before a
// test calls pattern, block or elem.
class Dump : public testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C");
    arena_init(arena, 6000, 65280);
  }

  // A compiled pattern with a zero byte inside: the dump shows the bytes before it.
  const unsigned char* pattern(const char* shown) {
    std::string s(shown);
    // Three bytes beyond the text hold zero, Z and zero: "h" becomes h, 0, Z, 0, so a dump reading
    // past the first zero would show a stray Z.
    auto* p = static_cast<unsigned char*>(arena_alloc(arena, s.size() + 3));
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    p[s.size() + 1] = 'Z';
    p[s.size() + 2] = 0;
    return p;
  }

  // Appends the lines in the order given: cell points at the link to fill next, first b->lines and
  // then the next of the line just added.
  Block* block(int offset1, std::initializer_list<const char*> lines) {
    Block* b = arena_new<Block>(arena);
    b->offset1 = offset1;
    BlockLine** cell = &b->lines;
    for (const char* l : lines) {
      BlockLine* bl = arena_new<BlockLine>(arena);
      bl->pattern = pattern(l);
      *cell = bl;
      cell = &bl->next;
    }
    return b;
  }

  // text is stored as a pointer, so the caller keeps it alive until the dump has run. Passing next
  // lets a whole template be one nested call.
  TextElement* elem(int type, int rule, const char* text, TextElement* next = nullptr) {
    TextElement* e = arena_new<TextElement>(arena);
    e->type = type;
    e->rule = rule;
    e->text = text;
    e->next = next;
    return e;
  }

  std::string run(void (*f)(const Options&, const Script&)) {
    testing::internal::CaptureStdout();
    f(opt, script);
    host::out_flush();
    return testing::internal::GetCapturedStdout();
  }

  Options opt;
  Arena arena;
  Script script;
};

// The closing blank line comes from dump_prompts, which prints it even when there are no prompts;
// the heading of the prompts is absent then.
const std::string kGlobalTail =
    "\n### Delete Blocks ###\n"
    "\n### No-out Blocks ###\n"
    "\n### Variables Blocks ###\n"
    "\n";

// A fresh Script must print no state section, which also pins its initial highest_state below 0.
TEST_F(Dump, ScriptWithoutStates) {
  EXPECT_EQ(run(dump_script), kGlobalTail);
}

TEST_F(Dump, StateWithBeginBlockAndDirectOutput) {
  Script& s = script;
  s.highest_state = 1;
  s.states[0].name = "0";
  s.states[1].name = "MAIL";
  s.states[1].higher = 0;
  // The literal is split because F is a hexadecimal digit and would otherwise be taken into the
  // \x01 escape.
  s.states[1].begin_blocks = block(0, {"\x01"
                                       "From"});
  OutputRecord* o = arena_new<OutputRecord>(arena);
  o->spec = ">>\"MAIL\"";
  o->direct = 1;
  s.states[1].outputs = o;
  // State 0 leaves higher unset and shows -1. An unmarked state prints a space for the mark, hence
  // two spaces before the comma.
  const std::string expected =
      "\n### State number:0, State name:0  , Higher-state number:-1 ###\n"
      "<overhead blocks>\n<head blocks>\n<begin blocks>\n<tail blocks>\n"
      "\n### State number:1, State name:MAIL  , Higher-state number:0 ###\n"
      "<overhead blocks>\n<head blocks>\n<begin blocks>\n"
      "offset1 = 0\n"
      "line1 = \x01"
      "From\n"
      "\n"
      "<tail blocks>\n"
      "<outputs>\n"
      "## OUTPUT FILENAME : >>\"MAIL\" <direct> ##\n"
      "-------------------------------- output begin --------------------------------\n"
      "--------------------------------- output end ---------------------------------\n"
      "\n" +
      kGlobalTail;
  EXPECT_EQ(run(dump_script), expected);
}

// A nonzero mark shows as p, whatever its character. The offsets are printed signed, and two
// blocks in one list are kept apart by a blank line.
TEST_F(Dump, MarksKeyLineAndBlockLists) {
  Script& s = script;
  s.highest_state = 1;
  s.states[0].name = "A";
  s.states[0].mark = '%';
  s.states[0].overhead_blocks = block(-2, {"o1", "o2"});
  s.states[0].key_variable = "KEYS";
  s.states[0].key_file = "(DIR)\\key.txt";
  s.states[1].name = "B";
  s.states[1].mark = '!';
  s.states[1].higher = 0;
  s.states[1].head_blocks = block(1, {"h"});
  s.states[1].head_blocks->next = block(2, {"h2"});
  s.states[1].tail_blocks = block(-1, {"t"});
  s.delete_blocks = block(0, {"del"});
  s.noout_blocks = block(3, {"no"});
  const std::string expected =
      "\n### State number:0, State name:A p, Higher-state number:-1 ###\n"
      "<overhead blocks>\noffset1 = -2\nline1 = o1\nline2 = o2\n\n"
      "<head blocks>\n<begin blocks>\n<tail blocks>\n"
      "KEY file : (DIR)\\key.txt => variable : KEYS\n"
      "\n### State number:1, State name:B p, Higher-state number:0 ###\n"
      "<overhead blocks>\n<head blocks>\n"
      "offset1 = 1\nline1 = h\n\noffset1 = 2\nline1 = h2\n\n"
      "<begin blocks>\n<tail blocks>\noffset1 = -1\nline1 = t\n\n"
      "\n### Delete Blocks ###\noffset1 = 0\nline1 = del\n\n"
      "\n### No-out Blocks ###\noffset1 = 3\nline1 = no\n\n"
      "\n### Variables Blocks ###\n"
      "\n";
  EXPECT_EQ(run(dump_script), expected);
}

TEST_F(Dump, IndirectOutputWithSubstateBoxAndColumnRule) {
  Script& s = script;
  s.highest_state = 1;
  s.states[0].name = "TOP";
  s.states[1].name = "MAIL";
  s.states[1].higher = 0;
  OutputRecord* o = arena_new<OutputRecord>(arena);
  o->spec = "out.txt";
  o->direct = 0;
  o->line_var = "LN";
  o->file_var = "FN";
  // Type 1 refers to states[1], so the box shows MAIL. kElemLineEndNoFeed prints nothing, and the
  // one line break after (tab -41) comes from the kElemLineEnd behind it.
  o->tmpl = elem(1, 0, nullptr,
                 elem(kElemLiteral, 11, "Subject",
                      elem(kElemExpression, -41, "(S)",
                           elem(kElemLineEndNoFeed, 0, nullptr, elem(kElemLineEnd, 0, nullptr)))));
  s.states[0].outputs = o;
  std::string out = run(dump_script);
  const std::string expected_outputs =
      "<outputs>\n"
      "## OUTPUT FILENAME : out.txt <indirect> ##\n"
      "line number => LN\n"
      "file name   => FN\n"
      "-------------------------------- output begin --------------------------------\n"
      "+-----------------+\n"
      "| substate : MAIL |\n"
      "+-----------------+\n"
      "Subject(tab 11)(S)(tab -41)\n"
      "--------------------------------- output end ---------------------------------\n\n";
  EXPECT_NE(out.find(expected_outputs), std::string::npos) << out;
}

TEST_F(Dump, VariablesBlocksAndPrompts) {
  Script& s = script;
  VarsBlock* v = arena_new<VarsBlock>(arena);
  v->state = -1;
  v->line_pattern = pattern("Subject: ");
  v->head = pattern("");
  v->tail = pattern("$");
  v->line_offset = 0;
  v->head_offset = 2;
  v->tail_offset = -1;
  NameEntry* a = arena_new<NameEntry>(arena);
  a->name = "SUBJ";
  NameEntry* b = arena_new<NameEntry>(arena);
  b->name = "+LIST";
  b->tmpl = elem(kElemLiteral, 0, "; ",
                 elem(kElemExpression, 0, "(SUBJ)", elem(kElemLineEnd, 0, nullptr)));
  // SUBJ has no template and +LIST has one, so both ways of ending a name's line are covered.
  a->next = b;
  v->names = a;
  VarsBlock* w = arena_new<VarsBlock>(arena);
  w->state = 3;
  w->line_pattern = pattern("");
  w->head = pattern("fixed");
  w->tail = pattern("");
  // head_offset and tail_offset stay unset here; the expected text has them as 0.
  w->line_offset = -1;
  v->next = w;
  s.vars_blocks = v;
  opt.prompts.push_back({'b', pattern("login: $")});
  opt.prompts.push_back({'r', pattern("\x02x$")});
  const std::string expected =
      "\n### Delete Blocks ###\n"
      "\n### No-out Blocks ###\n"
      "\n### Variables Blocks ###\n"
      "state = -1\n"
      "line : offset = 0, line = Subject: \n"
      "head : offset = 2, line = \n"
      "tail : offset = -1, line = $\n"
      "variable name:SUBJ\n"
      "variable name:+LIST = ; (SUBJ)\n"
      "\n"
      "state = 3\n"
      "line : offset = -1, line = \n"
      "head : offset = 0, line = fixed\n"
      "tail : offset = 0, line = \n"
      "\n"
      "\n### Prompts ###\n"
      "prompt (b) : login: $\n"
      "prompt (r) : \x02x$\n"
      "\n";
  EXPECT_EQ(run(dump_script), expected);
}

}  // namespace
}  // namespace qor
