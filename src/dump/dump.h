// The script dump: every compiled table printed so that a script's author can check it.
// Everything goes to standard output; compiled patterns are printed as their bytes up to the
// first zero byte.
#pragma once

namespace qor {

struct Options;
struct Script;
struct Block;
struct TextElement;
struct OutputRecord;

// The whole dump: the states, the global block lists, the variables blocks, the prompts;
// standard output is flushed at the end.
void dump_script(const Options& opt, const Script& script);
void dump_blocks(const Block* list);
void dump_template(const Script& script, const TextElement* first);
void dump_outputs(const Script& script, const OutputRecord* first);
void dump_variables_blocks(const Script& script);
void dump_prompts(const Options& opt);

}  // namespace qor
