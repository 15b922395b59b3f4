// The script dump: every compiled table printed so that a script's author can check it.
// Everything goes to standard output; compiled patterns are printed as their bytes up to the
// first zero byte.
#pragma once

namespace qor {

struct Qor;
struct Block;
struct TextElement;
struct OutputRecord;

// The whole dump: the states, the global block lists, the variables blocks, the prompts;
// standard output is flushed at the end.
void dump_script(Qor& q);
void dump_blocks(Qor& q, const Block* list);
void dump_template(Qor& q, const TextElement* first);
void dump_outputs(Qor& q, const OutputRecord* first);
void dump_variables_blocks(Qor& q);
void dump_prompts(Qor& q);

}  // namespace qor
