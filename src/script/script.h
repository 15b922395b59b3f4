// The compiled script: the state table, the block lists, the variables blocks, the output
// records and the text templates. Everything these point to lives in the arena and is never
// freed; the buffers a state record points to are filled by the dispatch at run time, and
// the states' statuses belong to the engine.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/limits.h"

namespace qor {

// Text element types besides 0..79 (a substate element: the state whose lines go in).
inline constexpr int kElemLiteral = -1;
inline constexpr int kElemExpression = -2;
inline constexpr int kElemLineEnd = -3;
inline constexpr int kElemLineEndNoFeed = -4;

struct TextElement {
  int type = 0;                // a state number, or one of the kElem values
  int rule = 0;                // column rule: N+1 "<N", 10000 "<", -(N+1) ">N", -10000 ">"
  const char* text = nullptr;  // literal (escapes decoded) or bracket expression as written
  TextElement* next = nullptr;
};

// One variable of a name template; a name beginning with "+" appends.
struct NameEntry {
  TextElement* tmpl = nullptr;
  NameEntry* next = nullptr;
  const char* name = nullptr;
};

inline constexpr unsigned kLineMustNotMatch = 1;  // BlockLine::flags bit 0: the rule had "!"

struct BlockLine {
  const unsigned char* pattern = nullptr;  // compiled form, copied by its length
  BlockLine* next = nullptr;
  unsigned flags = 0;
};

struct Block {
  int offset1 = 0;
  int offset2 = 0;  // delete and no-out blocks only
  BlockLine* lines = nullptr;
  Block* next = nullptr;
};

struct VarsBlock {
  NameEntry* names = nullptr;
  int state = -1;                               // -1: every state
  const unsigned char* line_pattern = nullptr;  // compiled, or "" for a mask or fixed value
  const unsigned char* head = nullptr;          // compiled head pattern, fixed value, or ""
  const unsigned char* tail = nullptr;          // compiled tail pattern, or ""
  int line_offset = 0;                          // -1 when the value is fixed
  int head_offset = 0;                          // or the start column of a column mask
  int tail_offset = 0;                          // or the width of a column mask
  VarsBlock* next = nullptr;
};

struct OutputRecord {
  const char* spec = nullptr;      // the header's file-name text, marks included
  const char* line_var = nullptr;  // line-number variable, or null
  const char* file_var = nullptr;  // file-name variable ("-v"), or null
  TextElement* tmpl = nullptr;     // body; empty for a direct output
  int direct = 1;
  OutputRecord* next = nullptr;
};

struct SubstateRef {
  int state = 0;
  SubstateRef* next = nullptr;
};

struct StateRecord {
  const char* name = nullptr;
  int higher = -1;
  char mark = 0;  // '!' or '%' or 0
  Block* overhead_blocks = nullptr;
  Block* head_blocks = nullptr;
  Block* begin_blocks = nullptr;
  Block* tail_blocks = nullptr;
  const char* key_variable = nullptr;
  const char* key_file = nullptr;  // file-name template of the keyword file
  char* key_file_name = nullptr;   // 80-byte buffer filled at each block start
  OutputRecord* outputs = nullptr;
  SubstateRef* substates = nullptr;
  char* block_start_line = nullptr;  // value storage of the variable "N" + name, or null
};

struct Script {
  std::array<StateRecord, kMaxStates> states{};
  int highest_state = -1;
  Block* delete_blocks = nullptr;
  Block* noout_blocks = nullptr;
  VarsBlock* vars_blocks = nullptr;
  const char* garbage_spec = nullptr;
  const char* deleted_spec = nullptr;
  const char* initial_state = "";
  TextElement* final_command = nullptr;
  // File-name templates by their text: whether the template is of literals alone (no
  // variable in it) and then the name it yields, so that a block start need not lay the
  // same name out again, nor look at the template again to tell. A memo of what the text
  // alone decides: filling it changes nothing the script means, so it is filled through a
  // const script.
  struct TemplateName {
    bool constant = false;
    std::string name;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::unordered_map<std::string, TemplateName, TextHash, std::equal_to<>> template_names;
};

}  // namespace qor
