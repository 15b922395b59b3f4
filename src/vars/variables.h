// The variable store: one tree of named values for the whole run, user variables (room 161
// or 41, values cut to fit) and fixed-size variables (room fixed by the first value), and
// the expansion of one reference such as "(NAME)".
#pragma once

#include <cstddef>
#include <vector>

#include "support/charset.h"

namespace qor {

struct Options;
struct Arena;
struct Console;
struct VarNode;

// Header of one value's heap storage; the blocks are chained so that the store can give
// them back when the run's Qor goes away.
struct ValueBlock {
  ValueBlock* prev;
};

struct VarStore {
  VarNode* root = nullptr;
  char name_buffer[100] = {};    // shared by set_variable_named
  ValueBlock* values = nullptr;  // the latest value storage, chained to the earlier ones
  // Every node by its exact name, so that the names a run sets on every line (the groups of
  // a match, a mail's sender) are found without walking the tree. Used while no name holds
  // "*" or "+": such a name stands for the names it covers, which only the tree can tell.
  struct IndexEntry {
    std::size_t hash = 0;
    VarNode* node = nullptr;
  };
  std::vector<IndexEntry> index;  // open addressing; a power of two long, or empty
  std::size_t indexed = 0;
  bool wild = false;
  // The references expanded again and again (a script's templates and key variables), by
  // the address of their text: the text as it was, up to the byte that ended the name, and
  // the node its plain name named. A memo is used only while its text is still there, and
  // while no name covers others (a name then still names one node for the whole run).
  struct RefMemo {
    const char* ref = nullptr;
    VarNode* node = nullptr;
    unsigned char compared = 0;  // bytes of text, the one that ended the name among them
    unsigned char length = 0;    // bytes of the reference, its closing bracket among them
    char open = 0, close = 0, case_mark = 0;
    char text[40] = {};
  };
  RefMemo ref_memos[64] = {};
  // The nodes of the group variables "0h" to "9h" and "0v" to "9v" (the value a variables
  // block cut out is "0v").
  VarNode* group_nodes[2][10] = {};
  Charset charset;  // the run's text: where a value is cut to its room

  VarStore() = default;
  VarStore(const VarStore&) = delete;
  VarStore& operator=(const VarStore&) = delete;
  ~VarStore();
};

// The node of the name, created empty when new; it becomes the tree's root.
VarNode* find_variable(Arena& arena, VarStore& vars, const char* name);
// Replace (mode 0) or append (mode 1) at most maxlen bytes of text, cut to the room where
// no character is split. The name, or null when the variable is fixed-size.
const char* set_variable(Arena& arena, VarStore& vars, const char* name, const char* text,
                         int maxlen, int mode);
// As set_variable with a name text that may hold references; the parsed name or null.
const char* set_variable_named(Arena& arena, VarStore& vars, const char* name_text,
                               const char* text, int maxlen, int mode);
// Sets a fixed-size variable; its storage (which the caller may overwrite within its room),
// or null when refused.
char* set_fixed_variable(Arena& arena, VarStore& vars, const char* name, const char* text,
                         int min_room);
// The same for a name the caller sets again and again (the groups of every match): `node`
// keeps the name's node between calls, null at first.
char* set_fixed_variable_at(Arena& arena, VarStore& vars, VarNode*& node, const char* name,
                            const char* text, int min_room);
// A variable held by a caller that edits its value in place, again and again (the keyword
// search): its storage, its room (as variable_room gives it) and its name.
struct VarEdit {
  char* value = nullptr;
  int room = 0;
  const char* name = nullptr;
};
// The variable of a name text without references, brackets or marks, once it has a value:
// what expand_reference and set_variable_named would reach through that text. False for any
// other name text, or while names that cover others exist (the tree then decides at each
// look-up); the caller goes through the name text then. A node's storage never moves once
// given, so the edit stays good until the store gets a name with "*" or "+".
bool variable_for_edit(Arena& arena, VarStore& vars, const char* name_text, VarEdit& edit);
// The room (negative for user variables), 0 when no value or the name cannot be parsed.
int variable_room(Arena& arena, VarStore& vars, const char* name_text);
// Expands the reference at ref into out; returns the position just after the reference.
const char* expand_reference(Arena& arena, VarStore& vars, const char* ref, char* out,
                             std::size_t size);
// The name at text into out; the position of its delimiter, or null when it does not fit.
const char* parse_var_name(Arena& arena, VarStore& vars, const char* text, char* out,
                           std::size_t size);
// The current value of a variable by plain name, or null when it has none (no creation).
const char* variable_value(VarStore& vars, const char* name);
// Option dv: name " = " value "\r\n" on the console, then the arena report with dm.
void show_assignment(const Options& opt, const Arena& arena, const Console& console,
                     const char* name, const char* value);

}  // namespace qor
