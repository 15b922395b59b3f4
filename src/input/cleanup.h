// Cleanup of raw log bytes into terminal text, in place in the far log buffer: carriage
// returns and backspaces are replayed, double-byte characters broken by stray bytes are
// repaired, and control bytes and escape sequences are dropped or kept by the options.
#pragma once

#include <cstddef>

namespace qor {

struct Options;
struct MatchState;
struct LogReader;

enum class BackspaceDecision { Erase, Keep, Ignore };

// What a backspace after the pending line `line` (n bytes) does, by the prompt list and the
// pairs of the bs text.
BackspaceDecision backspace_decision(const Options& opt, MatchState& match,
                                     const unsigned char* line, long n);
// True when the cleanup depends on nothing but the raw bytes and the options: backspaces
// are not decided by the prompt list, or no prompt pattern holds a group or a reference.
// A group leaves its offsets in the match state that later searches of the engine may
// read, and a reference reads that state or variables, which change as the log is read.
bool cleanup_stands_alone(const Options& opt);

// Cleans the raw bytes of the reader from proc towards data_end. Stops after a line feed
// once proc has reached stop_at. Unless `final`, stops before a carriage return, an escape
// character or the start of a character (a lead byte with cr 4, any with u8) that the raw
// bytes present cannot judge yet, leaving it raw. A prompt pattern's search for a backspace
// leaves its groups in `match`.
void clean_raw(const Options& opt, MatchState& match, LogReader& reader, std::size_t stop_at,
               bool final);

// With cr 4, the end of the head of the pending terminal line to hand out when the line
// fills the text area: whole characters, all but `keep` bytes or a few more.
std::size_t terminal_line_head(const LogReader& reader, std::size_t keep);

}  // namespace qor
