// The blocks of the line records leaving the overhead buffer: the block starts and ends of
// their states, which open and close the direct outputs and collections, write the indirect
// outputs and run the keyword step, and the per-state dispatch that finds them.
#include "steps/dispatch.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/line_buffers.h"
#include "messages/fatal.h"
#include "output/assembly.h"
#include "output/collections.h"
#include "output/output_files.h"
#include "platform/host.h"
#include "script/file_names.h"
#include "script/script.h"
#include "steps/keyword_step.h"
#include "steps/line_record.h"
#include "support/limits.h"
#include "support/line_numbers.h"
#include "support/options.h"

namespace qor {

using steps_detail::append_text;
using steps_detail::column_of;
using steps_detail::line_mark;
using steps_detail::marked;
using steps_detail::text_of;
using steps_detail::text_room;

namespace {

// The sets and hints of state_dispatch, made for the states of the script.
void prepare(const Script& script, Dispatch& dispatch) {
  Dispatch& d = dispatch;
  const int states = script.highest_state + 1;
  static_assert(kMaxStates <= 16 * kStateGroups, "a set for 16 states");
  for (int g = 0; g < kStateGroups; ++g) d.keyed[g] = d.ending[g] = d.starting[g] = 0;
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
  d.one_group = -1;  // told by dispatch_groups, which sees the records' length
}

void ensure_prepared(const Script& script, Dispatch& dispatch) {
  if (dispatch.prepared != script.highest_state + 1) prepare(script, dispatch);
}

// The only output of write_line's common case, after either list changed.
[[gnu::always_inline]] inline void note_only_output(const StepContext& s) {
  Dispatch& d = s.dispatch;
  const bool only = s.opt.lo <= 0 && d.in_use_count == 1 && d.collecting_count == 0;
  const DirectSlot& slot = d.direct[d.in_use[0]];
  d.only_file = only ? slot.file : nullptr;
  d.only_marked = only && marked(s.script, slot.state);
  d.text_room = text_room(s.lines);
}

// The list of direct slots in use, after a slot was taken or given back.
void list_directs(const StepContext& s) {
  Dispatch& d = s.dispatch;
  d.in_use_count = 0;
  for (int i = 0; i < kDirectOutputs; ++i) {
    if (d.direct[i].file != nullptr) d.in_use[d.in_use_count++] = static_cast<unsigned char>(i);
  }
  note_only_output(s);
}

// The list of collection slots in use, after a collection was opened or released.
void list_collections(const StepContext& s) {
  Dispatch& d = s.dispatch;
  const Collections& collections = s.collections;
  static_assert(sizeof collections.slots / sizeof collections.slots[0] <= sizeof d.collecting);
  d.collecting_count = 0;
  for (std::size_t i = 0; i < sizeof collections.slots / sizeof collections.slots[0]; ++i) {
    if (collections.slots[i].handle)
      d.collecting[d.collecting_count++] = static_cast<unsigned char>(i);
  }
  d.collections_held = d.collecting_count > 0;
  note_only_output(s);
}

// Block start of a state that has nothing to open: the block's line number alone, the
// header's five digits after those of the whole number `line` in front of them (none in the
// classic profile, whose variables have room for five).
void set_block_start_line(const StateRecord& st, const char* record, std::uint32_t line) {
  if (st.block_start_line != nullptr) {
    const int n = digits_above_five(line, st.block_start_line);
    std::memcpy(st.block_start_line + n, record, 5);
    st.block_start_line[n + 5] = '\0';
  }
}

void write_text(const Options& opt, const Dispatch& dispatch, host::File* f, const char* text) {
  if (opt.lo > 0) {
    fold_write(dispatch.charset, text, f, opt.lo, dispatch.fold_buffer);
  } else {
    host::file_puts(f, text);
  }
}

}  // namespace

void block_start(const StepContext& s, int j, char* record, bool no_out) {
  const Script& script = s.script;
  Collections& collections = s.collections;
  Dispatch& d = s.dispatch;
  ensure_prepared(script, d);
  const StateRecord& st = script.states[static_cast<std::size_t>(j)];
  const char* text = text_of(s.lines, record);
  set_block_start_line(st, record, s.dispatch.record_line);
  if (st.key_file != nullptr && st.key_file_name != nullptr) {
    std::string name = build_file_name(s.arena, script, s.vars, name_rules(s.opt), st.key_file);
    std::size_t n = name.size() < kKeyFileName - 1 ? name.size() : kKeyFileName - 1;
    std::memcpy(st.key_file_name, name.data(), n);
    st.key_file_name[n] = '\0';
  }
  for (SubstateRef* sub = st.substates; sub != nullptr; sub = sub->next) {
    // The slot is taken before the file exists, so an eleventh collection leaves nothing
    // behind.
    CollectionSlot* free_slot = nullptr;
    for (CollectionSlot& slot : collections.slots) {
      if (!slot.handle) {
        free_slot = &slot;
        break;
      }
    }
    if (free_slot == nullptr) fatal_error(800);
    const char* path = tmp_name(collections, sub->state, j);
    TmpHandle h = tmp_open(collections, path, "w+", s.opt.nl != 0);
    // The outputs' idle streams give their descriptors to the collection, which must open.
    if (!h && (errno == EMFILE || errno == ENFILE) && close_idle_outputs(s.outputs))
      h = tmp_open(collections, path, "w+", s.opt.nl != 0);
    if (h.refused) continue;  // its file is a log: reported, and the block has no collection
    if (!h) fatal_error(102);
    free_slot->block_state = j;
    free_slot->collected_state = sub->state;
    free_slot->handle = h;
    list_collections(s);
    if (column_of(record, sub->state) == 'b' && (marked(script, sub->state) || !no_out)) {
      append_text(s.opt, s.lines, collections, d, h, text);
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
    host::File* f = open_output(s.opt, s.arena, s.console, script, s.vars, s.outputs, j, o->spec,
                                o->line_var, o->file_var, hint);
    if (f == nullptr) continue;
    free_slot->file = f;
    free_slot->state = j;
    free_slot->cache_slot = hint.slot;
    list_directs(s);
    if (st.mark != 0 || !no_out) {
      write_text(s.opt, d, f, text);
      line_mark(record) = 'o';
    }
  }
}

void block_end(const StepContext& s, int j) {
  const Script& script = s.script;
  Collections& colls = s.collections;
  Dispatch& d = s.dispatch;
  ensure_prepared(script, d);
  const StateRecord& st = script.states[static_cast<std::size_t>(j)];
  if (st.outputs != nullptr) {
    for (DirectSlot& slot : d.direct) {
      if (slot.file != nullptr && slot.state == j) {
        close_output(s.outputs, slot.file, slot.cache_slot);
        slot = DirectSlot{};
      }
    }
    list_directs(s);
  }
  int k = d.first_hint[static_cast<std::size_t>(j)];
  for (const OutputRecord* o = st.outputs; o != nullptr; o = o->next, ++k) {
    if (o->direct) continue;
    bool empty = false;
    for (CollectionSlot& slot : colls.slots) {
      if (slot.handle && slot.collected_state == j && tmp_size(colls, slot.handle) == 0)
        empty = true;
    }
    if (empty) continue;
    OutputHint& hint = d.hints[static_cast<std::size_t>(k)];
    host::File* f = open_output(s.opt, s.arena, s.console, script, s.vars, s.outputs, j, o->spec,
                                o->line_var, o->file_var, hint);
    if (f == nullptr) continue;
    char area[kLineArea + 1];
    render_template(s.arena, s.vars, colls, s.assembly, o->tmpl, f, area, kLineArea);
    close_output(s.outputs, f, hint.slot);
  }
  // Only block_start of j opens collections of j's blocks, one for each substate it refers to.
  if (st.substates == nullptr) return;
  tmp_release(colls, j);
  list_collections(s);
}

namespace {

// The steps of the states in `todo` (bits from state `base` on), in ascending order: the
// block start, the keyword step and the block end, each where it has something to do.
// `sets` holds the group's begins in its low sixteen bits and its ends above them.
__attribute__((noinline)) void visit_states(const StepContext& s, char* record, bool no_out,
                                            int base, unsigned todo, unsigned sets) {
  const unsigned starting = s.dispatch.starting[base / 16];
  const unsigned begins = sets & 0xFFFFu;
  const unsigned ends = sets >> 16;
  while (todo != 0) {
    const unsigned bit = todo & (~todo + 1);
    const int j = base + std::countr_zero(todo);
    todo &= todo - 1;
    const StateRecord& st = s.script.states[static_cast<std::size_t>(j)];
    if ((begins & bit) != 0) {
      if ((starting & bit) != 0) {
        block_start(s, j, record, no_out);
      } else {
        set_block_start_line(st, record, s.dispatch.record_line);
      }
    }
    if (st.key_file != nullptr && !keyword_step(s.opt, s.arena, s.console, s.vars, s.keys, s.lines,
                                                s.outputs, j, st.key_file_name, st.key_variable)) {
      s.status.exit_status |= kExitLostOutput;
    }
    if ((ends & bit) != 0) block_end(s, j);
  }
}

// The steps of one group of sixteen states from `base` (fewer for the last group): none
// for a line on which none of them has something to do.
inline void dispatch_group(const StepContext& s, char* record, const char* next, bool no_out,
                           int base, int count, bool wide) {
  const Dispatch& d = s.dispatch;
  const ColumnSets c =
      column_sets(record + kFirstStateColumn + base,
                  next != nullptr ? next + kFirstStateColumn + base : nullptr, count, wide);
  const unsigned ends = c.open & c.ends & d.ending[base / 16];
  unsigned todo = c.begins | ends | (c.open & d.keyed[base / 16]);
  if (todo == 0) return;
  // Blocks that begin and do no more than set their line numbers: each state's own
  // variable, so the order of the settings does not matter when nothing else is done.
  const unsigned plain = c.begins & ~(d.starting[base / 16] | d.keyed[base / 16] | ends);
  if (todo != plain) {
    visit_states(s, record, no_out, base, todo, c.begins | ends << 16);
    return;
  }
  for (; todo != 0; todo &= todo - 1) {
    const int j = base + std::countr_zero(todo);
    set_block_start_line(s.script.states[static_cast<std::size_t>(j)], record,
                         s.dispatch.record_line);
  }
}

// The record after `record` in the overhead buffer, or null when there is none or it is the
// end-of-file record.
inline const char* next_record(const LineBuffer& ob) {
  const char* next = ob.count >= 1 ? ob.slots[1] : nullptr;
  return next != nullptr && is_end_of_file(next) ? nullptr : next;
}

__attribute__((noinline)) void dispatch_groups(const StepContext& s, char* record, bool no_out) {
  ensure_prepared(s.script, s.dispatch);
  const LineBuffer& ob = s.lines.buf[kOverheadBuffer];
  const char* next = next_record(ob);
  // The record's separator and text area (of the line length + 2 bytes) follow its columns.
  const int states = s.script.highest_state + 1;
  const int readable = states + static_cast<int>(ob.text_length) + 2;
  s.dispatch.one_group = states <= 16 && ob.text_length + 2 >= 16 ? states : -1;
  for (int base = 0; base < states; base += 16) {
    const int count = states - base < 16 ? states - base : 16;
    dispatch_group(s, record, next, no_out, base, count, base + 16 <= readable);
  }
}

}  // namespace

void state_dispatch(const StepContext& s, char* record, bool no_out) {
  // The overhead buffer does not change here: the next record is the same for every state,
  // and no step below changes a state column of the record or the next one, so the sets
  // are read once. States whose block neither begins, has a keyword file nor ends with
  // something to do are passed over. A script of at most sixteen states, the most common,
  // has one group read at once.
  const int states = s.script.highest_state + 1;
  if (s.dispatch.one_group == states) {
    dispatch_group(s, record, next_record(s.lines.buf[kOverheadBuffer]), no_out, 0, states, true);
    return;
  }
  dispatch_groups(s, record, no_out);
}

}  // namespace qor
