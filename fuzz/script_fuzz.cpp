// Arbitrary script text through the script reader and every section's compiler. The first
// byte chooses a section header put before the text (none, *OPTION, *INITIAL, *INPUT or
// *OUTPUT) so that lines reach each compiler without the fuzzer finding the header first.
// A compile error ends in a Termination; anything else (a crash, a sanitizer report) is a
// fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/context.h"
#include "input/log_reader.h"
#include "messages/console.h"
#include "messages/fatal.h"
#include "output/collections.h"
#include "platform/host.h"
#include "scratch.h"
#include "script/command_line.h"
#include "script/reader.h"
#include "support/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 8192) return 0;
  static const char* const kHeaders[] = {"", "*OPTION\n", "*INITIAL\n", "*INPUT\n", "*OUTPUT\n"};
  std::string text = kHeaders[data[0] % 5];
  text.append(reinterpret_cast<const char*>(data) + 1, size - 1);

  fuzz::Scratch scratch;
  fuzz::Scratch::write("s.scr", text.data(), text.size());
  char arg0[] = "qor", arg1[] = "s.scr", arg2[] = "a.log";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  auto q = std::make_unique<qor::Qor>();
  try {
    q->args.argc = 3;
    q->args.argv = argv;
    qor::arena_init(q->arena, qor::kHeapReserve, qor::kArenaBlock);
    qor::console_init(q->console);
    q->tmp.dir = "tmp";
    qor::tmp_init(q->tmp, qor::kMemoryCollection);
    qor::log_buffer_init(q->reader);
    q->args.plan = qor::classify_arguments(3, argv);
    qor::read_script(q->opt, q->arena, q->console, q->args, q->script, q->script_reader, q->vars);
  } catch (const qor::Termination&) {
  }
  qor::tmp_release_all(q->tmp);
  return 0;
}
