// The steps of a line that do not change the blocks: the display, the writes to the open
// collections and direct outputs, the garbage file for a line that reached no output, and
// the column legend at the start of a log file.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/line_buffers.h"
#include "messages/console.h"
#include "output/assembly.h"
#include "output/collections.h"
#include "platform/host.h"
#include "script/script.h"
#include "script/states.h"
#include "steps/dispatch.h"
#include "steps/line_record.h"
#include "support/charset.h"
#include "support/line_numbers.h"
#include "support/options.h"

namespace qor {

using steps_detail::append_text;
using steps_detail::column_of;
using steps_detail::line_mark;
using steps_detail::marked;
using steps_detail::text_of;
using steps_detail::text_room;

void display_line(const Options& opt, const Charset& charset, const Console& console,
                  LineBuffers& lines, char* record, std::uint32_t line) {
  join_header_to_text(lines, record);
  if (opt.ld < 0) return;
  const char* shown = opt.dn ? record : overhead_text(lines, record);
  std::size_t n = std::strlen(shown);
  // The digits of a whole number past five go in front of the header's five; the line
  // keeps its width.
  char high[5];
  const std::size_t above = opt.dn ? static_cast<std::size_t>(digits_above_five(line, high)) : 0;
  std::size_t width = static_cast<std::size_t>(opt.ld);
  if (above > 0) {
    console_write(console, high, above);
    width = width > above ? width - above : 1;
  }
  if (opt.ld > 0 && n > width) {
    // width columns, never part of a character.
    n = charset.display_cut(reinterpret_cast<const unsigned char*>(shown), n, width);
  }
  if (n > 0 && shown[n - 1] == '\n') --n;
  console_write(console, shown, n);
  console_puts(console, "\r\n");
}

void legend(const StepContext& s) {
  console_puts(s.console, "\r\n");
  char path[kMaxStates * 260];
  for (int i = 0; i <= s.script.highest_state + 1; ++i) {
    std::string line = "      ";
    line.append(static_cast<std::size_t>(i), '|');
    line += '+';
    if (i == 0) {
      line += "no out";
    } else {
      line += state_path_name(s.script, path, sizeof path, i - 1);
    }
    line += "\r\n";
    console_puts(s.console, line.c_str());
  }
}

namespace {

// write_line with collections or more than one direct output, or folding.
__attribute__((noinline)) void write_everywhere(const StepContext& s, char* record, bool no_out) {
  const Options& opt = s.opt;
  const Script& script = s.script;
  Dispatch& d = s.dispatch;
  const char* text = text_of(s.lines, record);
  // Nothing below reads the line mark: it is set once, after the writes.
  bool wrote = false;
  if (d.collections_held) {
    for (int i = 0; i < d.collecting_count; ++i) {
      CollectionSlot& slot = s.collections.slots[d.collecting[i]];
      if (!slot.handle) continue;
      char c = column_of(record, slot.collected_state);
      if ((c == '+' || c == 'b') && (marked(script, slot.collected_state) || !no_out)) {
        append_text(opt, s.lines, s.collections, d, slot.handle, text);
        wrote = true;
      }
    }
  }
  std::size_t length = 0;
  bool measured = false;
  for (int i = 0; i < d.in_use_count; ++i) {
    const DirectSlot& slot = d.direct[d.in_use[i]];
    if (marked(script, slot.state) || !no_out) {
      if (opt.lo > 0) {
        fold_write(d.charset, text, slot.file, opt.lo, d.fold_buffer);
      } else {
        // The same text goes to every output: it is measured once.
        if (!measured) {
          length = std::strlen(text);
          measured = true;
        }
        host::file_write(slot.file, text, length);
      }
      wrote = true;
    }
  }
  if (wrote) line_mark(record) = 'o';
}

}  // namespace

void write_line(const StepContext& s, char* record, bool no_out) {
  const Dispatch& d = s.dispatch;
  // The common cases: one direct output, or one collection, and no folding. Nothing reads
  // the line mark while the line is written, so it is set first.
  if (s.opt.lo <= 0 && d.in_use_count + d.collecting_count == 1) {
    if (d.in_use_count == 1) {
      const DirectSlot& slot = d.direct[d.in_use[0]];
      if (!marked(s.script, slot.state) && no_out) return;
      line_mark(record) = 'o';
      const char* text = text_of(s.lines, record);
      host::file_write(slot.file, text, std::strlen(text));
      return;
    }
    const CollectionSlot& slot = s.collections.slots[d.collecting[0]];
    if (!slot.handle) return;
    const char c = column_of(record, slot.collected_state);
    if ((c != '+' && c != 'b') || (!marked(s.script, slot.collected_state) && no_out)) return;
    line_mark(record) = 'o';
    tmp_append_padded(s.collections, text_of(s.lines, record), text_room(s.lines), slot.handle);
    return;
  }
  if (d.collections_held || d.in_use_count != 0) write_everywhere(s, record, no_out);
}

void garbage_line(const StepContext& s, char* record) {
  const Options& opt = s.opt;
  if (opt.gb == 0 || line_mark(record) == 'o' || s.dispatch.garbage_file == nullptr) return;
  host::File* f = s.dispatch.garbage_file;
  if (opt.gb == 1) {
    char high[5];
    const int above = digits_above_five(s.dispatch.record_line, high);
    if (above > 0) host::file_write(f, high, static_cast<std::size_t>(above));
  }
  host::file_puts(f, opt.gb == 1 ? record : text_of(s.lines, record));
}

}  // namespace qor
