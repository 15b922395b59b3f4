// What happens to a line record when it leaves the overhead buffer: the display, the
// writes to the open collections and direct outputs, the block starts and ends of its
// states, and the garbage file for a line that reached no output.
#include "engine/dispatch.h"

#include <cstring>
#include <string>

#include "driver/context.h"
#include "engine/line_buffers.h"
#include "output/assembly.h"
#include "output/collections.h"
#include "output/output_files.h"
#include "platform/host.h"
#include "script/file_names.h"
#include "script/states.h"
#include "support/console.h"
#include "support/fatal.h"
#include "support/sjis.h"
#include "vars/keywords.h"

namespace qor {

namespace {

// A record opens with five digits and a colon, then the mark at 6 and one column for each state
// from 7. In "00005:n+-" the mark is n, state 0 has + and state 1 has -.
inline char& line_mark(char* record) {
  return record[6];
}
inline char column_of(const char* record, int state) {
  return record[7 + state];
}
inline const char* text_of(Qor& q, const char* record) {
  return record + q.run.text_pos;
}

// A state with a mark takes lines even when they are flagged no_out; the writes below test this
// together with no_out.
bool marked(const Qor& q, int state) {
  return q.script.states[static_cast<std::size_t>(state)].mark != 0;
}

void write_text(Qor& q, host::File* f, const char* text) {
  if (q.opt.lo > 0) {
    fold_write(q, text, f, q.opt.lo, q.run.fold_buffer);
  } else {
    host::file_puts(f, text);
  }
}

void append_text(Qor& q, TmpHandle h, const char* text) {
  if (q.opt.lo > 0) {
    fold_append(q, text, h, q.opt.lo, q.run.fold_buffer);
  } else {
    tmp_append(q, text, h);
  }
}

}  // namespace

void display_line(Qor& q, char* record) {
  std::size_t header = static_cast<std::size_t>(q.run.text_pos) - 1;
  // The separator before the text turns from a zero byte into a colon, so header and text read as
  // one string. This happens even with the display off, as garbage_line may print the whole
  // record.
  record[header] = ':';
  if (q.opt.ld < 0) return;
  const char* shown = q.opt.dn ? record : record + header + 1;
  std::size_t n = std::strlen(shown);
  // With dn the header counts towards the limit too. If ld is 10 and byte 9 starts a double-byte
  // character, 9 bytes are shown.
  if (q.opt.ld > 0 && n > static_cast<std::size_t>(q.opt.ld)) {
    n = static_cast<std::size_t>(q.opt.ld);
    const auto* u = reinterpret_cast<const unsigned char*>(shown);
    // Never show the first byte of a double-byte character without its second byte.
    if (is_lead(u[n - 1]) && !is_second_byte_at(u, n - 1)) --n;
  }
  if (n > 0 && shown[n - 1] == '\n') --n;
  console_write(q, shown, n);
  console_puts(q, "\r\n");
}

void legend(Qor& q) {
  console_puts(q, "\r\n");
  char path[kMaxStates * 260];
  for (int i = 0; i <= q.script.highest_state + 1; ++i) {
    std::string line = "      ";
    // Row i places its + in column 6 + i: row 0 points at the line mark, row 1 at state 0, row 2
    // at state 1.
    line.append(static_cast<std::size_t>(i), '|');
    line += '+';
    if (i == 0) {
      line += "no out";
    } else {
      line += state_path_name(q.script, path, sizeof path, i - 1);
    }
    line += "\r\n";
    console_puts(q, line.c_str());
  }
}

// Has to run before state_dispatch for the same record: block_start writes the opening line into
// what it opens, so a later call would write that line again, and block_end closes files that
// still need the last line.
void write_line(Qor& q, char* record, bool no_out) {
  const char* text = text_of(q, record);
  // Nothing below reads the line mark: it is set once, after the writes.
  bool wrote = false;
  if (q.dispatch.collections_held) {
    for (CollectionSlot& slot : q.tmp.slots) {
      if (!slot.handle) continue;
      char c = column_of(record, slot.collected_state);
      if ((c == '+' || c == 'b') && (marked(q, slot.collected_state) || !no_out)) {
        append_text(q, slot.handle, text);
        wrote = true;
      }
    }
  }
  if (q.dispatch.directs_held) {
    for (const DirectSlot& slot : q.dispatch.direct) {
      if (slot.file == nullptr) continue;
      // The column is not tested here, since a direct file is held from the start of its state's
      // block until block_end closes it.
      if (marked(q, slot.state) || !no_out) {
        write_text(q, slot.file, text);
        wrote = true;
      }
    }
  }
  if (wrote) line_mark(record) = 'o';
}

void block_start(Qor& q, int j, char* record, bool no_out) {
  StateRecord& st = q.script.states[static_cast<std::size_t>(j)];
  const char* text = text_of(q, record);
  if (st.block_start_line != nullptr) {
    std::memcpy(st.block_start_line, record, 5);
    st.block_start_line[5] = '\0';
  }
  if (st.key_file != nullptr && st.key_file_name != nullptr) {
    std::string name = build_file_name(q, st.key_file);
    // A longer name is cut to leave room for the terminating zero. state_dispatch passes the
    // stored name to keyword_step while the block is open.
    std::size_t n = name.size() < kKeyFileName - 1 ? name.size() : kKeyFileName - 1;
    std::memcpy(st.key_file_name, name.data(), n);
    st.key_file_name[n] = '\0';
  }
  for (SubstateRef* s = st.substates; s != nullptr; s = s->next) {
    // The slot is taken before the file exists, so a twelfth collection leaves nothing behind.
    CollectionSlot* free_slot = nullptr;
    for (CollectionSlot& slot : q.tmp.slots) {
      if (!slot.handle) {
        free_slot = &slot;
        break;
      }
    }
    if (free_slot == nullptr) fatal_error(800);
    const char* path = tmp_name(q, s->state, j);
    TmpHandle h = tmp_open(q, path, "w+");
    if (!h) fatal_error(102);
    free_slot->block_state = j;
    free_slot->collected_state = s->state;
    free_slot->handle = h;
    q.dispatch.collections_held = true;
    // When both blocks open on one record, as with columns "bb", write_line had no slot yet to
    // write to, so the text is added here.
    if (column_of(record, s->state) == 'b' && (marked(q, s->state) || !no_out)) {
      append_text(q, h, text);
      line_mark(record) = 'o';
    }
  }
  for (OutputRecord* o = st.outputs; o != nullptr; o = o->next) {
    if (!o->direct) continue;
    DirectSlot* free_slot = nullptr;
    for (DirectSlot& slot : q.dispatch.direct) {
      if (slot.file == nullptr) {
        free_slot = &slot;
        break;
      }
    }
    if (free_slot == nullptr) fatal_error(801);
    host::File* f = open_output(q, j, o->spec, o->line_var, o->file_var);
    if (f == nullptr) continue;
    free_slot->file = f;
    free_slot->state = j;
    q.dispatch.directs_held = true;
    if (st.mark != 0 || !no_out) {
      write_text(q, f, text);
      line_mark(record) = 'o';
    }
  }
}

void block_end(Qor& q, int j) {
  StateRecord& st = q.script.states[static_cast<std::size_t>(j)];
  if (st.outputs != nullptr) {
    bool held = false;
    for (DirectSlot& slot : q.dispatch.direct) {
      if (slot.file != nullptr && slot.state == j) {
        close_output(q, slot.file);
        slot = DirectSlot{};
      }
      held = held || slot.file != nullptr;
    }
    q.dispatch.directs_held = held;
  }
  for (OutputRecord* o = st.outputs; o != nullptr; o = o->next) {
    if (o->direct) continue;
    // An output is skipped if state j's own lines are being collected for another block and
    // nothing has arrived; with no such collection this test does not hold it back.
    bool empty = false;
    for (CollectionSlot& slot : q.tmp.slots) {
      if (slot.handle && slot.collected_state == j && tmp_size(q, slot.handle) == 0) empty = true;
    }
    if (empty) continue;
    host::File* f = open_output(q, j, o->spec, o->line_var, o->file_var);
    if (f == nullptr) continue;
    char area[kLineArea + 1];
    render_template(q, o->tmpl, f, area, kLineArea);
    close_output(q, f);
  }
  // Only block_start of j opens collections of j's blocks, one for each substate it refers to.
  if (st.substates == nullptr) return;
  // Comes after the outputs, as the loop above still reads the handles and sizes of the
  // collections.
  tmp_release(q, j);
  bool held = false;
  for (const CollectionSlot& slot : q.tmp.slots) held = held || static_cast<bool>(slot.handle);
  q.dispatch.collections_held = held;
}

void state_dispatch(Qor& q, char* record, bool no_out) {
  // The overhead buffer does not change here: the next record is the same for every state.
  const LineBuffer& ob = q.lines.buf[kOverheadBuffer];
  const char* next = ob.count >= 1 ? ob.slots[1] : nullptr;
  const bool last = next == nullptr || static_cast<unsigned char>(next[0]) == 0xFF;
  // The record's separator and text area (of the line length + 2 bytes) follow its columns.
  const bool wide = ob.text_length + 2 >= 8;
  for_each_open_column(record + 7, q.script.highest_state + 1, wide, [&](int j) {
    // Start comes before end, so a block of one line opens and closes on the same record.
    if (column_of(record, j) == 'b') block_start(q, j, record, no_out);
    const StateRecord& st = q.script.states[static_cast<std::size_t>(j)];
    if (st.key_file != nullptr) keyword_step(q, j, st.key_file_name, st.key_variable);
    if (last) {
      block_end(q, j);
      return;
    }
    char n = column_of(next, j);
    // A b in the next record ends this block too, because a new one of the same state starts
    // there. With + now and - next, as from "00007: ++" to "00008: --", both states end.
    if (n == '-' || n == 'b') block_end(q, j);
  });
}

void garbage_line(Qor& q, char* record) {
  // Relies on the mark being final, so write_line and state_dispatch must already have run. With
  // gb at 1 the header is printed as well, otherwise the text alone.
  if (q.opt.gb == 0 || line_mark(record) == 'o' || q.run.garbage_file == nullptr) return;
  host::file_puts(q.run.garbage_file, q.opt.gb == 1 ? record : text_of(q, record));
}

}  // namespace qor
