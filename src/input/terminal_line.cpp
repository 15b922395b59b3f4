// The terminal line's operations away from the plain append, and the replay of raw bytes
// through it. Every operation that moves bytes first works out what the line becomes, then
// checks that it fits, then changes it, so that a refused write leaves the line as it was.
#include "input/terminal_line.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "input/log_reader.h"
#include "support/sjis.h"
#include "support/utf8.h"

namespace qor {

namespace {

constexpr bool is_escape_attr(unsigned char a) {
  return (a & 0x10) != 0;
}

Cell sjis_at(const unsigned char*, const unsigned char* attr, std::size_t pos, std::size_t end) {
  if (is_escape_attr(attr[pos])) {
    std::size_t i = pos + 1;
    while (i < end && is_escape_attr(attr[i])) ++i;
    return {static_cast<std::uint32_t>(i - pos), 0};
  }
  if (attr[pos] == kAttrLead && pos + 1 < end && attr[pos + 1] == kAttrSecond) return {2, 2};
  return {1, 1};
}

std::size_t sjis_before(const unsigned char*, const unsigned char* attr, std::size_t pos) {
  if (is_escape_attr(attr[pos - 1])) {
    std::size_t i = pos - 1;
    while (i > 0 && is_escape_attr(attr[i - 1])) --i;
    return pos - i;
  }
  return attr[pos - 1] == kAttrSecond && pos >= 2 && attr[pos - 2] == kAttrLead ? 2 : 1;
}

// UTF-8: a cluster (a character with the zero-width ones after it) is one unit, as wide
// as its first character.
Cell utf8_at(const unsigned char* text, const unsigned char* attr, std::size_t pos,
             std::size_t end) {
  if (is_escape_attr(attr[pos])) return sjis_at(text, attr, pos, end);
  const std::size_t stop = utf8_cluster_end(text, end, pos);
  const int width = utf8_unit_width(utf8_decode(text + pos, text + end));
  return {static_cast<std::uint32_t>(stop - pos), static_cast<std::uint32_t>(width)};
}

std::size_t utf8_before(const unsigned char* text, const unsigned char* attr, std::size_t pos) {
  if (is_escape_attr(attr[pos - 1])) return sjis_before(text, attr, pos);
  // A printable ASCII byte is a character of one column that no mark follows.
  if (is_printable(text[pos - 1])) return 1;
  // Back to the cluster's start, but not into a kept escape sequence before it.
  std::size_t floor = pos - 1;
  while (floor > 0 && !is_escape_attr(attr[floor - 1])) --floor;
  return pos - utf8_cluster_start(text, floor, pos);
}

}  // namespace

const CellRules kSjisCells = {sjis_at, sjis_before, kAttrPlain};
const CellRules kUtf8Cells = {utf8_at, utf8_before, kAttrPlain};

TerminalLine::TerminalLine(unsigned char* text, unsigned char* attr, std::size_t start,
                           std::size_t limit, const CellRules& rules, std::size_t budget_cap)
    : text_(text),
      attr_(attr),
      start_(start),
      limit_(limit),
      rules_(&rules),
      budget_cap_(budget_cap) {}

void TerminalLine::release_head(std::size_t n) {
  start_ += n;
  len_ -= n;
  if (pos_ >= n) {
    pos_ -= n;
  } else {
    pos_ = 0;
    half_ = false;
  }
}

std::size_t TerminalLine::column() const {
  std::size_t col = 0;
  for (std::size_t i = 0; i < pos_;) {
    const Cell c = cell(i);
    col += c.columns;
    i += c.bytes;
  }
  return col + (half_ ? 1 : 0) + extra_;
}

void TerminalLine::replace(std::size_t from, std::size_t to, std::size_t before,
                           const unsigned char* bytes, const unsigned char* attrs, std::size_t n,
                           std::size_t after) {
  unsigned char* const tx = t();
  unsigned char* const at = a();
  const std::size_t fill = before + n + after;
  const std::size_t tail = len_ - to;
  if (fill != to - from && tail != 0) {
    std::memmove(tx + from + fill, tx + to, tail);
    std::memmove(at + from + fill, at + to, tail);
  }
  const unsigned char blank_attr = rules_->blank_attr;
  std::size_t w = from;
  for (std::size_t i = 0; i < before; ++i, ++w) {
    tx[w] = ' ';
    at[w] = blank_attr;
  }
  for (std::size_t i = 0; i < n; ++i, ++w) {
    tx[w] = bytes[i];
    at[w] = attrs[i];
  }
  for (std::size_t i = 0; i < after; ++i, ++w) {
    tx[w] = ' ';
    at[w] = blank_attr;
  }
  len_ = from + fill + tail;
}

void TerminalLine::skip_empty_units() {
  while (pos_ < len_) {
    const Cell c = cell(pos_);
    if (c.columns != 0) return;
    pos_ += c.bytes;
  }
}

bool TerminalLine::put_over(const unsigned char* bytes, const unsigned char* attrs, std::size_t n,
                            unsigned columns) {
  // The character's bytes may lie where the line is about to grow into (the raw bytes just
  // consumed, in place): they are taken first. Only a unit of no columns, a kept escape
  // sequence, can be longer than a character.
  unsigned char small[2 * kMaxCharBytes];
  std::vector<unsigned char> large;
  unsigned char* b = small;
  if (n > kMaxCharBytes) {
    large.resize(2 * n);
    b = large.data();
  }
  unsigned char* const at = b + n;
  std::memcpy(b, bytes, n);
  std::memcpy(at, attrs, n);
  const std::size_t old_len = len_;
  if (!half_) skip_empty_units();
  if (pos_ == len_) {
    // Past the end: blanks up to the cursor's column, as far as the budget pays for them.
    if (n > room()) return false;
    const std::size_t blanks = std::min({extra_, budget_, room() - n});
    replace(len_, len_, blanks, b, at, n, 0);
    pos_ = len_;
    extra_ = 0;
    settle(n, old_len);
    return true;
  }
  // The columns the character covers, from the cursor on. On the second column of a wide
  // character, that character's first column is left a blank.
  const std::size_t from = pos_;
  std::size_t q = pos_;
  std::size_t before = 0;
  std::size_t covered = 0;
  if (half_) {
    q += cell(q).bytes;
    before = 1;
    covered = 1;
  }
  while (covered < columns && q < len_) {
    const Cell c = cell(q);
    q += c.bytes;
    covered += c.columns;
  }
  // A wide character whose first column only is covered leaves a blank in its second.
  const std::size_t after = covered > columns ? covered - columns : 0;
  if (len_ - (q - from) + before + n + after > limit_ - start_) return false;
  replace(from, q, before, b, at, n, after);
  pos_ = from + before + n;
  half_ = false;
  settle(n, old_len);
  return true;
}

std::size_t TerminalLine::narrow_cells(std::size_t most) const {
  if (half_ || extra_ != 0) return 0;
  const unsigned char* const tx = t();
  const unsigned char* const at = a();
  const bool utf8 = rules_ == &kUtf8Cells;
  std::size_t k = utf8 ? ascii_cells(tx + pos_, at + pos_, most, len_ - pos_) : 0;
  while (k < most && pos_ + k < len_) {
    const std::size_t i = pos_ + k;
    // In UTF-8 an ASCII byte that no byte from 0x80 up follows is a cell of its own, and in
    // Shift-JIS a plain byte.
    if (utf8 ? tx[i] < 0x80 && !is_escape_attr(at[i]) && (i + 1 == len_ || tx[i + 1] < 0x80)
             : at[i] == kAttrPlain) {
      ++k;
      continue;
    }
    const Cell c = cell(i);
    if (c.bytes != 1 || c.columns != 1) break;
    ++k;
  }
  return k;
}

std::size_t TerminalLine::put_run(const unsigned char* bytes, std::size_t n, unsigned char attr) {
  std::size_t i = 0;
  while (i < n && !at_end()) {
    // Over characters of one byte and one column the run is written in place, as put_over
    // would write it one character after another.
    if (const std::size_t k = narrow_cells(n - i); k != 0) {
      std::memmove(t() + pos_, bytes + i, k);
      std::memset(a() + pos_, attr, k);
      pos_ += k;
      i += k;
      settle(k, len_);
      continue;
    }
    if (!put_over(bytes + i, &attr, 1, 1)) return i;
    ++i;
  }
  if (i == n) return n;
  const std::size_t k = std::min(n - i, room());
  std::memmove(text_ + end(), bytes + i, k);
  std::memset(attr_ + end(), attr, k);
  appended(k);
  return i + k;
}

void TerminalLine::carriage_return() {
  pos_ = 0;
  half_ = false;
  extra_ = 0;
  settle(1, len_);
}

void TerminalLine::backspace() {
  const std::size_t old_len = len_;
  if (at_end()) {
    // The last character goes, with the units of no columns after it.
    std::size_t p = len_;
    while (p > 0) {
      const std::size_t k = rules_->before(t(), a(), p);
      const Cell c = rules_->at(t(), a(), p - k, len_);
      p -= k;
      if (c.columns != 0) {
        extra_ = c.columns - 1;  // the cursor is back one column, inside a wide one
        break;
      }
    }
    len_ = pos_ = p;
  } else {
    move_back(1);
  }
  settle(1, old_len);
}

bool TerminalLine::erase_last_ascii() {
  if (!at_end() || len_ == 0) return false;
  const std::size_t last = start_ + len_ - 1;
  if (!is_printable(text_[last]) || attr_[last] != kAttrPlain) return false;
  len_ = pos_ = len_ - 1;
  settle(1, len_ + 1);
  return true;
}

void TerminalLine::move_back(std::size_t n) {
  while (n > 0) {
    if (half_) {
      half_ = false;
      --n;
    } else if (extra_ > 0) {
      const std::size_t k = std::min(extra_, n);
      extra_ -= k;
      n -= k;
    } else {
      std::size_t p = pos_;
      Cell c{0, 0};
      while (p > 0 && c.columns == 0) {
        const std::size_t k = rules_->before(t(), a(), p);
        c = rules_->at(t(), a(), p - k, len_);
        p -= k;
      }
      if (c.columns == 0) return;  // at the line's start
      pos_ = p;
      if (n < c.columns) {
        half_ = true;
        return;
      }
      n -= c.columns;
    }
  }
}

void TerminalLine::move_forward(std::size_t n) {
  while (n > 0) {
    if (pos_ == len_) {
      // Past the end, never further than the area could hold.
      extra_ = std::min(extra_ + n, limit_ - start_);
      return;
    }
    const Cell c = cell(pos_);
    if (c.columns == 0) {
      pos_ += c.bytes;
    } else if (half_) {
      pos_ += c.bytes;
      half_ = false;
      --n;
    } else if (n < c.columns) {
      half_ = true;
      return;
    } else {
      pos_ += c.bytes;
      n -= c.columns;
    }
  }
}

void TerminalLine::seek(std::size_t column) {
  pos_ = 0;
  half_ = false;
  extra_ = 0;
  move_forward(column);
}

void TerminalLine::control(const ControlSequence& cs, std::size_t length) {
  const std::size_t old_len = len_;
  if (cs.plain) {
    switch (cs.final) {
      case 'K':
        erase_in_line(cs.number);
        break;
      case 'D':
        move_back(cs.count());
        break;
      case 'C':
        move_forward(cs.count());
        break;
      case 'P':
        delete_columns(cs.count());
        break;
      case '@':
        insert_blanks(cs.count(), length);
        break;
      default:
        break;
    }
  }
  settle(length, old_len);
}

void TerminalLine::erase_in_line(unsigned mode) {
  if (mode == 0) {
    if (pos_ == len_) return;
    // From the second column of a wide character, its first column stays, blank.
    if (half_) {
      replace(pos_, pos_ + cell(pos_).bytes, 1, nullptr, nullptr, 0, 0);
      ++pos_;
      half_ = false;
    }
    len_ = pos_;
  } else if (mode == 1) {
    // Blanks from the line's start through the cursor's column, as far as the text goes.
    const std::size_t col = column();
    std::size_t q = 0;
    std::size_t covered = 0;
    while (covered <= col && q < len_) {
      const Cell c = cell(q);
      q += c.bytes;
      covered += c.columns;
    }
    replace(0, q, covered, nullptr, nullptr, 0, 0);
    seek(col);
  } else if (mode == 2) {
    extra_ = column();
    len_ = pos_ = 0;
    half_ = false;
  }
}

void TerminalLine::delete_columns(std::size_t n) {
  if (!half_) skip_empty_units();
  if (pos_ == len_) return;
  const std::size_t from = pos_;
  std::size_t q = pos_;
  std::size_t before = 0;
  std::size_t covered = 0;
  if (half_) {
    q += cell(q).bytes;
    before = 1;
    covered = 1;
  }
  while (covered < n && q < len_) {
    const Cell c = cell(q);
    q += c.bytes;
    covered += c.columns;
  }
  // The second column of a wide character whose first was deleted shows as a blank.
  const std::size_t after = covered > n ? covered - n : 0;
  replace(from, q, before + after, nullptr, nullptr, 0, 0);
  pos_ = from + before;
  half_ = false;
}

void TerminalLine::insert_blanks(std::size_t n, std::size_t raw) {
  if (pos_ == len_) return;  // past the text there is nothing to move
  if (half_) {
    // A wide character split by the insertion leaves blanks in both of its columns.
    const Cell c = cell(pos_);
    replace(pos_, pos_ + c.bytes, c.columns, nullptr, nullptr, 0, 0);
    ++pos_;
    half_ = false;
  }
  const std::size_t k = std::min({n, budget_ + raw, room()});
  replace(pos_, pos_, k, nullptr, nullptr, 0, 0);
}

std::string replay_terminal(std::string_view raw, std::size_t area) {
  constexpr std::size_t kKeepPending = 20;  // as the reader keeps of a line it cuts
  area = std::max<std::size_t>(area, 64);
  std::string text(area, '\0');
  std::string attr(area, '\0');
  auto* tx = reinterpret_cast<unsigned char*>(text.data());
  auto* at = reinterpret_cast<unsigned char*>(attr.data());
  TerminalLine line(tx, at, 0, area, kSjisCells, kInPlaceBudget);
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(raw.data());
  const std::size_t n = raw.size();

  auto emit = [&](std::size_t bytes) {
    out.append(text, line.start(), bytes);
    out += '\n';
  };
  // Hands out the head of a line that fills the area, as the reader does, and moves the
  // rest down.
  auto cut = [&] {
    std::size_t head = 0;
    while (head < line.size()) {
      const Cell c = kSjisCells.at(tx + line.start(), at + line.start(), head, line.size());
      if (head + c.bytes + kKeepPending > line.size()) break;
      head += c.bytes;
    }
    emit(head);
    line.release_head(head);
    std::memmove(tx, tx + line.start(), line.size());
    std::memmove(at, at + line.start(), line.size());
    line.rebase(0);
  };
  auto put = [&](const unsigned char* bytes, const unsigned char* attrs, std::size_t k,
                 unsigned columns) {
    while (!line.put(bytes, attrs, k, columns)) cut();
  };

  static constexpr unsigned char kPlainAttr[1] = {kAttrPlain};
  static constexpr unsigned char kPairAttrs[2] = {kAttrLead, kAttrSecond};
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c == '\n') {
      emit(line.size());
      line.restart(0);
      ++i;
    } else if (c == '\r') {
      line.carriage_return();
      ++i;
    } else if (c == 0x08 || c == 0x1D) {
      line.backspace();
      ++i;
    } else if (c == kEscapeByte) {
      const EscapeMatch m = match_escape(s + i, n - i, false, EscapeSet::Ecma48);
      if (m.verdict != EscapeVerdict::Sequence) {
        line.skip(1);
        ++i;
      } else {
        if (s[i + 1] == '[') {
          line.control(read_control_sequence(s + i, m.length), m.length);
        } else {
          line.skip(m.length);
        }
        i += m.length;
      }
    } else if (is_lead(c) && i + 1 < n && is_trail(s[i + 1])) {
      put(s + i, kPairAttrs, 2, 2);
      i += 2;
    } else if (c == 0x1C) {
      static constexpr unsigned char kBlank[1] = {' '};
      put(kBlank, kPlainAttr, 1, 1);
      ++i;
    } else if (is_printable(c) || is_kana(c) || c == '\t' || c == 0x07) {
      std::size_t k = 1;
      while (i + k < n && (is_printable(s[i + k]) || is_kana(s[i + k]))) ++k;
      for (std::size_t done = 0; done < k;) {
        done += line.put_run(s + i + done, k - done, kAttrPlain);
        if (done < k) cut();
      }
      i += k;
    } else {
      line.skip(1);  // a control byte or a broken lead byte, dropped
      ++i;
    }
  }
  if (line.size() != 0) emit(line.size());
  return out;
}

}  // namespace qor
