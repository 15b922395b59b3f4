// Compiles arbitrary pattern text and searches arbitrary subjects with it, the way the program
// does (match_pattern); where plain backtracking can afford the subject, the plain walk and
// the walk recorded from its first failure must leave the same offset and group table.
// Input: one flag byte (bit 0 anchoring mode, bit 1 escape filtering, bit 2 line-feed
// terminator, bit 3 UTF-8 text: compiled and searched with option u8), the pattern text up to
// the first zero byte, then the subject. With u8 the form must hold only well-formed
// characters and the UTF-8 items, and a match must begin at a character.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "messages/fatal.h"
#include "pattern/pattern.h"
#include "support/arena.h"
#include "support/charset.h"
#include "support/options.h"
#include "support/utf8.h"
#include "vars/variables.h"

namespace {

constexpr std::size_t kMaxText = 1200;    // a little over the compiled form's limit
constexpr std::size_t kMaxSubject = 512;  // longer than any log line the options allow by default

int repetitions(const unsigned char* form) {
  int reps = 0;
  for (std::size_t i = 0, n = qor::pattern_length(form); i < n; ++i) {
    if (form[i] == '*' || form[i] == '+' || form[i] == '?') ++reps;  // over-counts: fine
  }
  return reps;
}

// Plain backtracking costs about length^(repetitions + 2): the start offsets, the steps back
// of each repetition, and the double-byte scan of each step. Keep each input well under a
// second.
std::size_t plain_budget(const unsigned char* form) {
  int reps = repetitions(form);
  if (reps == 0) return kMaxSubject;
  double len = std::pow(1e7, 1.0 / (reps + 2));
  return len < 1 ? 1 : static_cast<std::size_t>(len);
}

// The recorded walk costs about levels x length^2: each place once, and the run of each
// repetition stepped through at each of its places.
std::size_t recorded_budget(const unsigned char* form) {
  double len = std::sqrt(4e7 / (repetitions(form) + 1));
  return len < kMaxSubject ? static_cast<std::size_t>(len) : kMaxSubject;
}

// Whether b[0..n) is well-formed UTF-8, kUtf8Range marks (in a set) passed over.
bool well_formed(const unsigned char* b, std::size_t n, bool in_set) {
  for (std::size_t i = 0; i < n;) {
    if (in_set && b[i] == qor::kUtf8Range) {
      ++i;
      continue;
    }
    const qor::Utf8Unit u = qor::utf8_decode(b + i, b + n);
    if (u.kind != qor::Utf8Kind::kChar) return false;
    i += static_cast<std::size_t>(u.len);
  }
  return true;
}

// Walks the items of a compiled form: false when a code is not one the compiler writes
// for the text's encoding, or a UTF-8 form holds bytes that are no characters.
// Also reports the most brackets in one variable reference (expanding a reference whose
// nested name overflows the name buffer takes time exponential in its nesting, which belongs
// to the variable store and is kept out of this target), and whether the form is always
// walked plainly: it holds a back-reference, a variable reference or a repeated group mark.
bool walk_items(const unsigned char* form, bool utf8, int& nesting, bool& plain_only) {
  nesting = 0;
  plain_only = false;
  std::size_t i = 0;
  bool repeated = false;  // the item follows a repeat code
  for (;;) {
    unsigned char code = form[i];
    bool repeat = false;
    switch (code) {
      case 0:
        return true;
      case '*':
      case '+':
      case '?':
        repeat = true;
        i += 1;
        break;
      case '.':
        if (utf8) return false;
        i += 1;
        break;
      case '[':
      case '_':
        if (utf8) return false;
        i += form[i + 1] + 2u;
        break;
      case qor::kUtf8Any:
        if (!utf8) return false;
        i += 1;
        break;
      case qor::kUtf8Class:
      case qor::kUtf8NotClass:
        if (!utf8 || !well_formed(form + i + 2, form[i + 1], true)) return false;
        i += form[i + 1] + 2u;
        break;
      case '^':
      case '$':
      case ',':
        i += 1;
        break;
      case '(':
      case ')':
        if (repeated && form[i + 1] >= 1 && form[i + 1] <= 9) plain_only = true;
        i += 2;
        break;
      case '\'':
        if (utf8 && !well_formed(form + i + 2, form[i + 1], false)) return false;
        i += form[i + 1] + 2u;
        break;
      case '%':
        if (form[i + 1] <= 9) {
          plain_only = plain_only || form[i + 1] != 0;  // a back-reference
          i += 2;
        } else if (form[i + 1] >= 13) {
          plain_only = true;  // a variable reference
          int open = 0;
          for (std::size_t k = i + 2; k < i + form[i + 1] - 10u; ++k) {
            if (form[k] == '(' || form[k] == '[') ++open;
          }
          if (open > nesting) nesting = open;
          i += form[i + 1] - 10u;
        } else {
          return false;
        }
        break;
      default:
        return false;
    }
    repeated = repeat;
  }
}

// What a search reaches: the "%" items read the store through the match state's hook.
struct PatternRun {
  PatternRun() {
    match.expand_owner = this;
    match.expand = [](void* owner, const char* ref, char* value, std::size_t room) {
      PatternRun& r = *static_cast<PatternRun*>(owner);
      return qor::expand_reference(r.arena, r.vars, ref, value, room);
    };
  }
  qor::Options opt;
  qor::Arena arena;
  qor::VarStore vars;
  qor::MatchState match;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned flags = data[0];
  ++data;
  --size;
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  std::size_t text_len = zero ? static_cast<std::size_t>(zero - data) : size;
  if (text_len > kMaxText) return 0;
  std::string text(reinterpret_cast<const char*>(data), text_len);
  const std::uint8_t* rest = zero ? zero + 1 : data + size;
  std::size_t rest_len = static_cast<std::size_t>(data + size - rest);

  const char terminator = (flags & 4) ? '\n' : '\0';
  const bool utf8 = (flags & 8) != 0;
  const qor::Charset charset{utf8 ? qor::Encoding::kUtf8 : qor::Encoding::kShiftJis};
  unsigned char form[qor::kPatternMax];
  int r = qor::compile_pattern(text.c_str(), 0, terminator, form, (flags & 1) != 0, charset);
  if (r < 0) return 0;
  if (static_cast<std::size_t>(r) > text.size() || text.c_str()[r] != terminator) __builtin_trap();
  if (qor::pattern_length(form) > static_cast<std::size_t>(qor::kPatternMax)) __builtin_trap();
  int nesting = 0;
  bool plain_only = false;
  if (!walk_items(form, utf8, nesting, plain_only)) __builtin_trap();
  if (nesting > 8) return 0;

  // The subject in a buffer of its exact size, so any read past its zero byte is caught. A
  // form with back-references or variable references is always walked plainly.
  const std::size_t plain = plain_budget(form);
  const std::size_t limit = plain_only ? plain : recorded_budget(form);
  std::size_t n = rest_len < limit ? rest_len : limit;
  auto subject = std::make_unique<char[]>(n + 1);
  std::memcpy(subject.get(), rest, n);
  subject[n] = '\0';

  // Each way searches from a store of its own: reading a name creates it, and one that holds
  // "*" or "+" covers others from then on, so a search can leave the store reading otherwise.
  struct Found {
    int offset;
    std::string searched;
    int highest;
    int start[qor::kGroups + 1], end[qor::kGroups + 1];
  };
  using Matcher = int (*)(const qor::Options&, qor::MatchState&, const char*, const unsigned char*);
  auto search = [&](Matcher matcher, Found& f) {
    auto q = std::make_unique<PatternRun>();
    qor::arena_init(q->arena, 6000, 65280);
    q->opt.em = (flags & 2) ? 1 : 0;
    q->opt.u8 = utf8 ? 1 : 0;
    try {
      f.offset = matcher(q->opt, q->match, subject.get(), form);
    } catch (const qor::Termination&) {
      // The form is valid (checked above), so the matcher's damaged-form display cannot be
      // the cause: this is the variable store running out of arena for the names it was
      // asked for, which ends a run as designed.
      return false;
    }
    f.searched = q->match.searched;
    f.highest = q->match.highest_closed;
    std::memcpy(f.start, q->match.group_start, sizeof f.start);
    std::memcpy(f.end, q->match.group_end, sizeof f.end);
    return true;
  };
  Found m;
  if (!search(qor::match_pattern, m)) return 0;
  int searched = static_cast<int>(m.searched.size());
  if (m.offset < -1 || (m.offset >= 0 && m.offset >= searched)) __builtin_trap();
  if (utf8 && m.offset > 0) {
    // The characters of the searched text, read from its start, reach the match's offset.
    const auto* t = reinterpret_cast<const unsigned char*>(m.searched.c_str());
    int o = 0;
    while (o < m.offset) o += qor::utf8_decode(t + o, nullptr).len;
    if (o != m.offset) __builtin_trap();
  }
  for (int g = 1; g <= qor::kGroups; ++g) {
    if (m.start[g] < 0 || m.start[g] > searched) __builtin_trap();
    if (m.end[g] < 0 || m.end[g] > searched) __builtin_trap();
  }

  if (n > plain) return 0;
  for (Matcher other : {qor::match_pattern_plain, qor::match_pattern_recorded}) {
    Found o;
    if (!search(other, o)) __builtin_trap();
    if (o.offset != m.offset || o.searched != m.searched || o.highest != m.highest) {
      __builtin_trap();
    }
    if (std::memcmp(o.start, m.start, sizeof o.start) != 0) __builtin_trap();
    if (std::memcmp(o.end, m.end, sizeof o.end) != 0) __builtin_trap();
  }
  return 0;
}
