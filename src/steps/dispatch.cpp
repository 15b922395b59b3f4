// What happens to a line record when it leaves the overhead buffer: the display, the
// writes to the open collections and direct outputs, the block starts and ends of its
// states, and the garbage file for a line that reached no output.
#include "steps/dispatch.h"

#include <bit>
#include <cstring>
#include <string>

#include "engine/line_buffers.h"
#include "messages/console.h"
#include "messages/fatal.h"
#include "output/assembly.h"
#include "output/collections.h"
#include "output/output_files.h"
#include "platform/host.h"
#include "script/file_names.h"
#include "script/script.h"
#include "script/states.h"
#include "steps/keyword_step.h"
#include "support/arena.h"
#include "support/options.h"
#include "support/sjis.h"
#include "vars/keywords.h"
#include "vars/variables.h"

namespace qor {

namespace {

inline char& line_mark(char* record) {
  return record[6];
}
inline char column_of(const char* record, int state) {
  return record[7 + state];
}
inline const char* text_of(LineBuffers& lines, const char* record) {
  return record + lines.text_pos;
}

bool marked(const Script& script, int state) {
  return script.states[static_cast<std::size_t>(state)].mark != 0;
}

// How many bytes from the text of a record leaving the overhead buffer may be read: its text
// area, zero-padded, and the record's final zero. 0 when the buffer lays its records out
// otherwise than the text position tells.
inline std::size_t text_room(const LineBuffers& lines) {
  const LineBuffer& ob = lines.buf[kOverheadBuffer];
  return ob.text_at == static_cast<unsigned>(lines.text_pos) ? ob.record_size - ob.text_at : 0;
}

void write_text(Options& opt, Dispatch& dispatch, host::File* f, const char* text) {
  if (opt.lo > 0) {
    fold_write(text, f, opt.lo, dispatch.fold_buffer);
  } else {
    host::file_puts(f, text);
  }
}

void append_text(Options& opt, LineBuffers& lines, Collections& collections, Dispatch& dispatch,
                 TmpHandle h, const char* text) {
  if (opt.lo > 0) {
    fold_append(collections, text, h, opt.lo, dispatch.fold_buffer);
  } else {
    tmp_append_padded(collections, text, text_room(lines), h);
  }
}

}  // namespace

void display_line(Options& opt, Console& console, LineBuffers& lines, char* record) {
  std::size_t header = static_cast<std::size_t>(lines.text_pos) - 1;
  record[header] = ':';
  if (opt.ld < 0) return;
  const char* shown = opt.dn ? record : record + header + 1;
  std::size_t n = std::strlen(shown);
  if (opt.ld > 0 && n > static_cast<std::size_t>(opt.ld)) {
    n = static_cast<std::size_t>(opt.ld);
    const auto* u = reinterpret_cast<const unsigned char*>(shown);
    // Never show the first byte of a double-byte character without its second byte.
    if (is_lead(u[n - 1]) && !is_second_byte_at(u, n - 1)) --n;
  }
  if (n > 0 && shown[n - 1] == '\n') --n;
  console_write(console, shown, n);
  console_puts(console, "\r\n");
}

void legend(Console& console, Script& script) {
  console_puts(console, "\r\n");
  char path[kMaxStates * 260];
  for (int i = 0; i <= script.highest_state + 1; ++i) {
    std::string line = "      ";
    line.append(static_cast<std::size_t>(i), '|');
    line += '+';
    if (i == 0) {
      line += "no out";
    } else {
      line += state_path_name(script, path, sizeof path, i - 1);
    }
    line += "\r\n";
    console_puts(console, line.c_str());
  }
}

namespace {

// The sets and hints of state_dispatch, made for the states of the script.
void prepare(Script& script, Dispatch& dispatch) {
  Dispatch& d = dispatch;
  const int states = script.highest_state + 1;
  static_assert(kMaxStates <= 16 * sizeof d.keyed / sizeof d.keyed[0], "a set for 16 states");
  for (std::size_t g = 0; g < sizeof d.keyed / sizeof d.keyed[0]; ++g) {
    d.keyed[g] = d.ending[g] = d.starting[g] = 0;
  }
  d.hints.clear();
  d.first_hint.assign(static_cast<std::size_t>(states) + 1, 0);
  for (int j = 0; j < states; ++j) {
    const StateRecord& st = script.states[static_cast<std::size_t>(j)];
    const auto bit = static_cast<std::uint16_t>(1u << (j % 16));
    if (st.key_file != nullptr) d.keyed[j / 16] |= bit;
    // block_end of a state with neither does nothing.
    if (st.outputs != nullptr || st.substates != nullptr) d.ending[j / 16] |= bit;
    if (st.outputs != nullptr || st.substates != nullptr ||
        (st.key_file != nullptr && st.key_file_name != nullptr)) {
      d.starting[j / 16] |= bit;
    }
    d.first_hint[static_cast<std::size_t>(j)] = static_cast<int>(d.hints.size());
    for (const OutputRecord* o = st.outputs; o != nullptr; o = o->next) d.hints.emplace_back();
  }
  d.first_hint[static_cast<std::size_t>(states)] = static_cast<int>(d.hints.size());
  d.prepared = states;
}

void ensure_prepared(Script& script, Dispatch& dispatch) {
  if (dispatch.prepared != script.highest_state + 1) prepare(script, dispatch);
}

// The only output of write_line's common case, after either list changed.
void note_only_output(Options& opt, Script& script, LineBuffers& lines, Dispatch& dispatch) {
  Dispatch& d = dispatch;
  const bool only = opt.lo <= 0 && d.in_use_count == 1 && d.collecting_count == 0;
  const DirectSlot& slot = d.direct[d.in_use[0]];
  d.only_file = only ? slot.file : nullptr;
  d.only_marked = only && marked(script, slot.state);
  d.text_room = text_room(lines);
}

// The list of direct slots in use, after a slot was taken or given back.
void list_directs(Options& opt, Script& script, LineBuffers& lines, Dispatch& dispatch) {
  Dispatch& d = dispatch;
  d.in_use_count = 0;
  for (int i = 0; i < 5; ++i) {
    if (d.direct[i].file != nullptr) d.in_use[d.in_use_count++] = static_cast<unsigned char>(i);
  }
  note_only_output(opt, script, lines, dispatch);
}

// The list of collection slots in use, after a collection was opened or released.
void list_collections(Options& opt, Script& script, LineBuffers& lines, Collections& collections,
                      Dispatch& dispatch) {
  Dispatch& d = dispatch;
  static_assert(sizeof collections.slots / sizeof collections.slots[0] <= sizeof d.collecting);
  d.collecting_count = 0;
  for (std::size_t i = 0; i < sizeof collections.slots / sizeof collections.slots[0]; ++i) {
    if (collections.slots[i].handle)
      d.collecting[d.collecting_count++] = static_cast<unsigned char>(i);
  }
  d.collections_held = d.collecting_count > 0;
  note_only_output(opt, script, lines, dispatch);
}

// Block start of a state that has nothing to open: the block's line number alone.
void set_block_start_line(StateRecord& st, const char* record) {
  if (st.block_start_line != nullptr) {
    std::memcpy(st.block_start_line, record, 5);
    st.block_start_line[5] = '\0';
  }
}

}  // namespace

namespace {

// write_line with collections or more than one direct output, or folding.
__attribute__((noinline)) void write_everywhere(Options& opt, Script& script, LineBuffers& lines,
                                                Collections& collections, Dispatch& dispatch,
                                                char* record, bool no_out) {
  Dispatch& d = dispatch;
  const char* text = text_of(lines, record);
  // Nothing below reads the line mark: it is set once, after the writes.
  bool wrote = false;
  if (d.collections_held) {
    for (int i = 0; i < d.collecting_count; ++i) {
      CollectionSlot& slot = collections.slots[d.collecting[i]];
      if (!slot.handle) continue;
      char c = column_of(record, slot.collected_state);
      if ((c == '+' || c == 'b') && (marked(script, slot.collected_state) || !no_out)) {
        append_text(opt, lines, collections, dispatch, slot.handle, text);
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
        fold_write(text, slot.file, opt.lo, dispatch.fold_buffer);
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

void write_line(Options& opt, Script& script, LineBuffers& lines, Collections& collections,
                Dispatch& dispatch, char* record, bool no_out) {
  const Dispatch& d = dispatch;
  // The common cases: one direct output, or one collection, and no folding. Nothing reads
  // the line mark while the line is written, so it is set first.
  if (opt.lo <= 0 && d.in_use_count + d.collecting_count == 1) {
    if (d.in_use_count == 1) {
      const DirectSlot& slot = d.direct[d.in_use[0]];
      if (!marked(script, slot.state) && no_out) return;
      line_mark(record) = 'o';
      const char* text = text_of(lines, record);
      host::file_write(slot.file, text, std::strlen(text));
      return;
    }
    const CollectionSlot& slot = collections.slots[d.collecting[0]];
    if (!slot.handle) return;
    const char c = column_of(record, slot.collected_state);
    if ((c != '+' && c != 'b') || (!marked(script, slot.collected_state) && no_out)) return;
    line_mark(record) = 'o';
    tmp_append_padded(collections, text_of(lines, record), text_room(lines), slot.handle);
    return;
  }
  if (d.collections_held || d.in_use_count != 0)
    write_everywhere(opt, script, lines, collections, dispatch, record, no_out);
}

void block_start(Options& opt, Arena& arena, Console& console, Script& script, VarStore& vars,
                 LineBuffers& lines, Collections& collections, OutputFiles& outputs,
                 Dispatch& dispatch, int j, char* record, bool no_out) {
  ensure_prepared(script, dispatch);
  Dispatch& d = dispatch;
  StateRecord& st = script.states[static_cast<std::size_t>(j)];
  const char* text = text_of(lines, record);
  set_block_start_line(st, record);
  if (st.key_file != nullptr && st.key_file_name != nullptr) {
    std::string name = build_file_name(arena, script, vars, st.key_file);
    std::size_t n = name.size() < kKeyFileName - 1 ? name.size() : kKeyFileName - 1;
    std::memcpy(st.key_file_name, name.data(), n);
    st.key_file_name[n] = '\0';
  }
  for (SubstateRef* s = st.substates; s != nullptr; s = s->next) {
    // The slot is taken before the file exists, so a twelfth collection leaves nothing behind.
    CollectionSlot* free_slot = nullptr;
    for (CollectionSlot& slot : collections.slots) {
      if (!slot.handle) {
        free_slot = &slot;
        break;
      }
    }
    if (free_slot == nullptr) fatal_error(800);
    const char* path = tmp_name(collections, s->state, j);
    TmpHandle h = tmp_open(collections, path, "w+");
    if (!h) fatal_error(102);
    free_slot->block_state = j;
    free_slot->collected_state = s->state;
    free_slot->handle = h;
    list_collections(opt, script, lines, collections, dispatch);
    if (column_of(record, s->state) == 'b' && (marked(script, s->state) || !no_out)) {
      append_text(opt, lines, collections, dispatch, h, text);
      line_mark(record) = 'o';
    }
  }
  int k = d.first_hint[static_cast<std::size_t>(j)];
  for (OutputRecord* o = st.outputs; o != nullptr; o = o->next, ++k) {
    if (!o->direct) continue;
    DirectSlot* free_slot = nullptr;
    for (DirectSlot& slot : d.direct) {
      if (slot.file == nullptr) {
        free_slot = &slot;
        break;
      }
    }
    if (free_slot == nullptr) fatal_error(801);
    OutputHint& hint = d.hints[static_cast<std::size_t>(k)];
    host::File* f = open_output(opt, arena, console, script, vars, outputs, j, o->spec, o->line_var,
                                o->file_var, hint);
    if (f == nullptr) continue;
    free_slot->file = f;
    free_slot->state = j;
    free_slot->cache_slot = hint.slot;
    list_directs(opt, script, lines, dispatch);
    if (st.mark != 0 || !no_out) {
      write_text(opt, dispatch, f, text);
      line_mark(record) = 'o';
    }
  }
}

void block_end(Options& opt, Arena& arena, Console& console, Script& script, VarStore& vars,
               LineBuffers& lines, Collections& colls, OutputFiles& outputs, Assembly& assembly,
               Dispatch& dispatch, int j) {
  ensure_prepared(script, dispatch);
  Dispatch& d = dispatch;
  StateRecord& st = script.states[static_cast<std::size_t>(j)];
  if (st.outputs != nullptr) {
    for (DirectSlot& slot : d.direct) {
      if (slot.file != nullptr && slot.state == j) {
        close_output(outputs, slot.file, slot.cache_slot);
        slot = DirectSlot{};
      }
    }
    list_directs(opt, script, lines, dispatch);
  }
  int k = d.first_hint[static_cast<std::size_t>(j)];
  for (OutputRecord* o = st.outputs; o != nullptr; o = o->next, ++k) {
    if (o->direct) continue;
    bool empty = false;
    for (CollectionSlot& slot : colls.slots) {
      if (slot.handle && slot.collected_state == j && tmp_size(colls, slot.handle) == 0)
        empty = true;
    }
    if (empty) continue;
    OutputHint& hint = d.hints[static_cast<std::size_t>(k)];
    host::File* f = open_output(opt, arena, console, script, vars, outputs, j, o->spec, o->line_var,
                                o->file_var, hint);
    if (f == nullptr) continue;
    char area[kLineArea + 1];
    render_template(arena, vars, colls, assembly, o->tmpl, f, area, kLineArea);
    close_output(outputs, f, hint.slot);
  }
  // Only block_start of j opens collections of j's blocks, one for each substate it refers to.
  if (st.substates == nullptr) return;
  tmp_release(colls, j);
  list_collections(opt, script, lines, colls, dispatch);
}

namespace {

// The steps of the states in `todo` (bits from state `base` on), in ascending order: the
// block start, the keyword step and the block end, each where it has something to do.
// `sets` holds the group's begins in its low sixteen bits and its ends above them.
__attribute__((noinline)) void visit_states(Options& opt, Arena& arena, Console& console,
                                            Script& script, VarStore& vars, Keywords& keys,
                                            LineBuffers& lines, Collections& collections,
                                            OutputFiles& outputs, Assembly& assembly,
                                            Dispatch& dispatch, char* record, bool no_out, int base,
                                            unsigned todo, unsigned sets) {
  const unsigned starting = dispatch.starting[base / 16];
  const unsigned begins = sets & 0xFFFFu;
  const unsigned ends = sets >> 16;
  while (todo != 0) {
    const unsigned bit = todo & (~todo + 1);
    const int j = base + std::countr_zero(todo);
    todo &= todo - 1;
    StateRecord& st = script.states[static_cast<std::size_t>(j)];
    if ((begins & bit) != 0) {
      if ((starting & bit) != 0) {
        block_start(opt, arena, console, script, vars, lines, collections, outputs, dispatch, j,
                    record, no_out);
      } else {
        set_block_start_line(st, record);
      }
    }
    if (st.key_file != nullptr)
      keyword_step(opt, arena, console, vars, keys, lines, outputs, j, st.key_file_name,
                   st.key_variable);
    if ((ends & bit) != 0)
      block_end(opt, arena, console, script, vars, lines, collections, outputs, assembly, dispatch,
                j);
  }
}

// The steps of one group of sixteen states from `base` (fewer for the last group): none
// for a line on which none of them has something to do.
inline void dispatch_group(Options& opt, Arena& arena, Console& console, Script& script,
                           VarStore& vars, Keywords& keys, LineBuffers& lines,
                           Collections& collections, OutputFiles& outputs, Assembly& assembly,
                           Dispatch& dispatch, char* record, const char* next, bool no_out,
                           int base, int count, bool wide) {
  const Dispatch& d = dispatch;
  const ColumnSets c =
      column_sets(record + 7 + base, next != nullptr ? next + 7 + base : nullptr, count, wide);
  const unsigned ends = c.open & c.ends & d.ending[base / 16];
  unsigned todo = c.begins | ends | (c.open & d.keyed[base / 16]);
  if (todo == 0) return;
  // Blocks that begin and do no more than set their line numbers: each state's own
  // variable, so the order of the settings does not matter when nothing else is done.
  const unsigned plain = c.begins & ~(d.starting[base / 16] | d.keyed[base / 16] | ends);
  if (todo != plain) {
    visit_states(opt, arena, console, script, vars, keys, lines, collections, outputs, assembly,
                 dispatch, record, no_out, base, todo, c.begins | ends << 16);
    return;
  }
  for (; todo != 0; todo &= todo - 1) {
    const int j = base + std::countr_zero(todo);
    set_block_start_line(script.states[static_cast<std::size_t>(j)], record);
  }
}

// The record after `record` in the overhead buffer, or null when there is none or it is the
// end-of-file record.
inline const char* next_record(const LineBuffer& ob) {
  const char* next = ob.count >= 1 ? ob.slots[1] : nullptr;
  return next != nullptr && static_cast<unsigned char>(next[0]) == 0xFF ? nullptr : next;
}

__attribute__((noinline)) void dispatch_groups(Options& opt, Arena& arena, Console& console,
                                               Script& script, VarStore& vars, Keywords& keys,
                                               LineBuffers& lines, Collections& collections,
                                               OutputFiles& outputs, Assembly& assembly,
                                               Dispatch& dispatch, char* record, bool no_out) {
  ensure_prepared(script, dispatch);
  const LineBuffer& ob = lines.buf[kOverheadBuffer];
  const char* next = next_record(ob);
  // The record's separator and text area (of the line length + 2 bytes) follow its columns.
  const int states = script.highest_state + 1;
  const int readable = states + static_cast<int>(ob.text_length) + 2;
  for (int base = 0; base < states; base += 16) {
    const int count = states - base < 16 ? states - base : 16;
    dispatch_group(opt, arena, console, script, vars, keys, lines, collections, outputs, assembly,
                   dispatch, record, next, no_out, base, count, base + 16 <= readable);
  }
}

}  // namespace

void state_dispatch(Options& opt, Arena& arena, Console& console, Script& compiled, VarStore& vars,
                    Keywords& keys, LineBuffers& lines, Collections& collections,
                    OutputFiles& outputs, Assembly& assembly, Dispatch& dispatch, char* record,
                    bool no_out) {
  // The overhead buffer does not change here: the next record is the same for every state,
  // and no step below changes a state column of the record or the next one, so the sets
  // are read once. States whose block neither begins, has a keyword file nor ends with
  // something to do are passed over. A script of at most sixteen states, the most common,
  // has one group read at once.
  const int states = compiled.highest_state + 1;
  const LineBuffer& ob = lines.buf[kOverheadBuffer];
  if (states <= 16 && dispatch.prepared == states && ob.text_length + 2 >= 16) {
    dispatch_group(opt, arena, console, compiled, vars, keys, lines, collections, outputs, assembly,
                   dispatch, record, next_record(ob), no_out, 0, states, true);
    return;
  }
  dispatch_groups(opt, arena, console, compiled, vars, keys, lines, collections, outputs, assembly,
                  dispatch, record, no_out);
}

void garbage_line(Options& opt, LineBuffers& lines, Dispatch& dispatch, char* record) {
  if (opt.gb == 0 || line_mark(record) == 'o' || dispatch.garbage_file == nullptr) return;
  host::file_puts(dispatch.garbage_file, opt.gb == 1 ? record : text_of(lines, record));
}

}  // namespace qor
