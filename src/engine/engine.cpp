// The state engine. The delete step marks the lines of the delete buffer that delete and
// no-out blocks match; the engine step fixes every state's status for the oldest line of the
// head buffer, with the lines behind it as look-ahead and the overhead buffer (lines not yet
// written out) as look-back that negative offsets and overhead blocks may still rewrite.
// Nothing here allocates but reset_states, once, for the remembered steps.
#include "engine/engine.h"

#include "engine/line_buffers.h"
#include "engine/list_search.h"
#include "engine/remembered_steps.h"
#include "engine/walk.h"
#include "platform/host.h"
#include "script/script.h"
#include "script/states.h"
#include "support/line_numbers.h"
#include "support/options.h"

namespace qor {

EngineState::EngineState() = default;
EngineState::~EngineState() = default;

namespace {

// The text of the first record from position 1 not marked "d"; null when there is none.
inline const char* text_from_one(const LineBuffers& lines, int buffer) {
  const LineBuffer& b = lines.buf[buffer];
  // A buffer holds records only once it is set up.
  if (b.count < 1) return nullptr;
  if (b.slots[1][kMarkColumn] != 'd') return record_text(b, b.slots[1]);
  int at = 2;
  while (at <= b.count && b.slots[at][kMarkColumn] == 'd') ++at;
  if (at > b.count) return nullptr;
  return record_text(b, b.slots[at]);
}

// Works out the sets of every state afresh; the remembered steps were taken for other
// statuses or lists.
void note_all_states(const Script& sc, EngineState& e) {
  note_all(sc, e.states);
  forget_remembered_steps(e);
  ++e.states.generation;
}

// Gives the mark to the first n records of the delete buffer that are not marked "d",
// from position 1 on, and hands each record it marks to on_mark. End-of-file records take
// part in the count but keep their header: they are never deleted or kept out.
template <class OnMark>
void mark_records(LineBuffers& lines, int n, char mark, OnMark on_mark) {
  const LineBuffer& b = lines.buf[kDeleteBuffer];
  for (int pos = 1; pos <= b.count && n > 0; ++pos) {
    char* rec = b.slots[pos];
    if (rec[kMarkColumn] == 'd') continue;
    --n;
    if (is_end_of_file(rec)) continue;
    rec[kMarkColumn] = mark;
    on_mark(rec);
  }
}

// The delete step on a line that the lists may match (text), or on none (null), in which
// case every list is tried.
[[gnu::noinline]] void delete_by_lists(const EngineRun& run, const char* text) {
  const Script& sc = run.script;
  const LineFilters& lf = run.engine.filters;
  int offset = 0;
  auto tried = [&](const FirstBytes& f, const Block* list) {
    if (list == nullptr) return false;
    if (text == nullptr) return true;
    HeldLookup found(text);
    return may_match(f, list, text, found);
  };
  const LineBuffer& db = run.lines.buf[kDeleteBuffer];
  if (tried(lf.delete_first, sc.delete_blocks)) {
    int n = match_list(run.opt, run.match, db, sc.delete_blocks, 1, &offset);
    if (n > 0) {
      host::File* f = run.engine.deleted_file;
      mark_records(run.lines, n, 'd', [&](const char* rec) {
        if (f == nullptr) return;
        if (run.opt.dl == 1) {
          // In the modern profile the number is shown whole.
          char high[5];
          const int above =
              run.opt.md != 0
                  ? digits_above_five(whole_line_number(run.engine.last_line, rec), high)
                  : 0;
          if (above > 0) host::file_write(f, high, static_cast<std::size_t>(above));
          host::file_printf(f, "%.6s", rec);
        }
        host::file_puts(f, record_text(db, rec));
      });
      // The records just deleted are passed over: the first one may be another now.
      if (text != nullptr) text = text_from_one(run.lines, kDeleteBuffer);
    }
  }
  if (tried(lf.noout_first, sc.noout_blocks)) {
    int n = match_list(run.opt, run.match, db, sc.noout_blocks, 1, &offset);
    if (n > 0) mark_records(run.lines, n, 'n', [](const char*) {});
  }
}

// The whole number of the record leaving the delete buffer, in the modern profile, kept
// for the record when it goes on. Out of line: the classic profile's delete step, on every
// line, then sets up nothing for it.
[[gnu::noinline]] void note_whole_number(EngineState& e, const char* r) {
  if (r == nullptr || is_end_of_file(r)) return;
  // Most records carry the number of the one before or the next: told by the five digits
  // alone, without working the whole number out again.
  const std::uint32_t low = header_line_number(r);
  if (low != e.last_low) {
    e.last_line = low == e.last_low + 1 ? e.last_line + 1 : whole_line_number(e.last_line, r);
    e.last_low = low;
  }
  if (r[kMarkColumn] != 'd') e.kept_lines.push(e.last_line);
}

}  // namespace

int block_match(const Options& opt, MatchState& match, const LineBuffers& lines, const Block* list,
                int* offset, int buffer, int start) {
  if (buffer < 0 || buffer > 2 || lines.buf[buffer].slots == nullptr) return 0;
  return match_list(opt, match, lines.buf[buffer], list, start, offset);
}

char* delete_step(const EngineRun& run) {
  LineBuffers& lines = run.lines;
  // The line the lists are tried on; without one, every list is tried.
  const char* text = run.engine.plain ? nullptr : text_from_one(lines, kDeleteBuffer);
  if (text == nullptr || !run.engine.filters.no_delete_step[static_cast<unsigned char>(text[0])]) {
    delete_by_lists(run, text);
  }
  char* r = linebuf_pop(lines.buf[kDeleteBuffer]);
  if (run.opt.md != 0) note_whole_number(run.engine, r);
  return r;
}

char* engine_step(const EngineRun& run) {
  const Script& script = run.script;
  EngineState& e = run.engine;
  StateStatuses& ss = e.states;
  LineBuffer& hb = run.lines.buf[kHeadBuffer];
  if (ss.known != script.highest_state + 1) note_all_states(script, e);
  // The line the lists are tried on, and the states whose lists cannot match it; without
  // one, every list is tried.
  StepLine line;
  line.plain = run.engine.plain;
  line.text = line.plain ? nullptr : text_from_one(run.lines, kHeadBuffer);
  if (line.text != nullptr) {
    line.first = static_cast<unsigned char>(line.text[0]);
    // The text is a head buffer record's, with its padding after it.
    line.no_list = out_of_reach(script, e.filters, line.text, hb.text_length + 1);
  }
  if (!line.plain && e.top < 0) {
    // With no state to visit, the walk would do nothing at all.
    if (!ss.touched.empty()) settle(ss);
    if (unmoved_complement(ss, line.no_list).empty()) return linebuf_pop(hb);
  }
  // A remembered step if one fits, else the walk.
  StepKey key;
  if (line.text == nullptr || !may_remember(e)) {
    walk_step(run, line);
  } else if (!repeat_remembered_step(run, line, key)) {
    walk_and_remember(run, line, key);
  }
  return linebuf_pop(hb);
}

void reset_states(const Options& opt, const Script& sc, EngineState& e) {
  // The plain walk is taken with the engine's shortcuts off, and with option em, with which
  // the matcher searches the line without its escape sequences: then the line's own bytes
  // tell nothing of what a list can match.
  e.plain = !e.shortcuts || opt.em != 0;
  work_out_filters(sc, e.filters);
  prepare_remembered_steps(sc, e);
  e.top = -1;
  e.filter_state = -1;  // the filter is worked out afresh
  e.last_line = 0;
  e.last_low = 0;
  e.kept_lines.clear();
  int initial = -1;
  if (sc.initial_state != nullptr && sc.initial_state[0] != '\0') {
    initial = find_state(sc, sc.initial_state);
  }
  // The countdowns go on as they are.
  for (int c = 0; c <= sc.highest_state; ++c) {
    e.states.status[c] = initial >= 0 && is_within(sc, c, initial) ? 'b' : '-';
  }
  note_all_states(sc, e);
}

}  // namespace qor
