// Compiles arbitrary pattern text and searches arbitrary subjects with it.
// Input: one flag byte (bit 0 anchoring mode, bit 1 escape filtering, bit 2 line-feed
// terminator), the pattern text up to the first zero byte, then the subject.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "messages/fatal.h"
#include "pattern/pattern.h"
#include "support/arena.h"
#include "support/options.h"
#include "vars/variables.h"

namespace {

constexpr std::size_t kMaxText = 1200;    // a little over the compiled form's limit
constexpr std::size_t kMaxSubject = 512;  // longer than any log line the options allow by default

// Backtracking costs about length^(repetitions + 2): the start offsets, the steps back of each
// repetition, and the double-byte scan of each step. Keep each input well under a second.
std::size_t subject_budget(const unsigned char* form) {
  int reps = 0;
  for (std::size_t i = 0, n = qor::pattern_length(form); i < n; ++i) {
    if (form[i] == '*' || form[i] == '+' || form[i] == '?') ++reps;  // over-counts: fine
  }
  if (reps == 0) return kMaxSubject;
  double len = std::pow(1e7, 1.0 / (reps + 2));
  return len < 1 ? 1 : static_cast<std::size_t>(len);
}

// Walks the items of a compiled form: false when a code is not one the compiler writes.
// Also reports the most brackets in one variable reference: expanding a reference whose
// nested name overflows the name buffer takes time exponential in its nesting, which belongs
// to the variable store and is kept out of this target.
bool walk_items(const unsigned char* form, int& nesting) {
  nesting = 0;
  std::size_t i = 0;
  for (;;) {
    unsigned char code = form[i];
    switch (code) {
      case 0:
        return true;
      case '*':
      case '+':
      case '?':
      case '^':
      case '$':
      case '.':
      case ',':
        i += 1;
        break;
      case '(':
      case ')':
        i += 2;
        break;
      case '\'':
      case '[':
      case '_':
        i += form[i + 1] + 2u;
        break;
      case '%':
        if (form[i + 1] <= 9) {
          i += 2;
        } else if (form[i + 1] >= 13) {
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
  unsigned char form[qor::kPatternMax];
  int r = qor::compile_pattern(text.c_str(), 0, terminator, form, (flags & 1) != 0);
  if (r < 0) return 0;
  if (static_cast<std::size_t>(r) > text.size() || text.c_str()[r] != terminator) __builtin_trap();
  if (qor::pattern_length(form) > static_cast<std::size_t>(qor::kPatternMax)) __builtin_trap();
  int nesting = 0;
  if (!walk_items(form, nesting)) __builtin_trap();
  if (nesting > 8) return 0;

  // The subject in a buffer of its exact size, so any read past its zero byte is caught.
  std::size_t n = rest_len < subject_budget(form) ? rest_len : subject_budget(form);
  auto subject = std::make_unique<char[]>(n + 1);
  std::memcpy(subject.get(), rest, n);
  subject[n] = '\0';

  auto q = std::make_unique<PatternRun>();
  qor::arena_init(q->arena, 6000, 65280);
  q->opt.em = (flags & 2) ? 1 : 0;
  int m;
  try {
    m = qor::match_pattern(q->opt, q->match, subject.get(), form);
  } catch (const qor::Termination&) {
    // The form is valid (checked above), so the matcher's damaged-form display cannot be the
    // cause: this is the variable store running out of arena for the names it was asked for,
    // which ends a run as designed.
    return 0;
  }
  int searched = static_cast<int>(std::strlen(q->match.searched));
  if (m < -1 || (m >= 0 && m >= searched)) __builtin_trap();
  for (int g = 1; g <= qor::kGroups; ++g) {
    if (q->match.group_start[g] < 0 || q->match.group_start[g] > searched) __builtin_trap();
    if (q->match.group_end[g] < 0 || q->match.group_end[g] > searched) __builtin_trap();
  }
  return 0;
}
