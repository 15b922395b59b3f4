// Arbitrary script text through the script reader and every section's compiler. The first
// byte chooses a section header put before the text (none, *OPTION, *INITIAL, *INPUT or
// *OUTPUT) so that lines reach each compiler without the fuzzer finding the header first.
// A compile error ends in a Termination; anything else (a crash, a sanitizer report) is a
// fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "messages/console.h"
#include "messages/fatal.h"
#include "scratch.h"
#include "script/command_line.h"
#include "script/reader.h"
#include "script/script.h"
#include "support/arena.h"
#include "support/limits.h"
#include "support/options.h"
#include "vars/variables.h"

namespace {

// What the reader works on, fresh for each input.
struct ReaderRun {
  qor::Options opt;
  qor::Arena arena;
  qor::Console console;
  qor::VarStore vars;
  qor::Script script;
  qor::ScriptReader reader;
  qor::CommandLine args;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 8192) return 0;
  static const char* const kHeaders[] = {"", "*OPTION\n", "*INITIAL\n", "*INPUT\n", "*OUTPUT\n"};
  std::string text = kHeaders[data[0] % 5];
  text.append(reinterpret_cast<const char*>(data) + 1, size - 1);

  fuzz::Scratch scratch;
  fuzz::Scratch::write("s.scr", text.data(), text.size());
  char arg0[] = "qor", arg1[] = "s.scr", arg2[] = "a.log";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  auto r = std::make_unique<ReaderRun>();
  try {
    r->args.argc = 3;
    r->args.argv = argv;
    qor::arena_init(r->arena, qor::kHeapReserve, qor::kArenaBlock);
    qor::console_init(r->console);
    r->args.plan = qor::classify_arguments(3, argv);
    qor::read_script({r->opt, r->arena, r->console, r->vars, r->script, r->reader}, r->args);
  } catch (const qor::Termination&) {
  }
  return 0;
}
