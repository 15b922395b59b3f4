#include "engine/line_buffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>

#include "support/arena.h"

namespace qor {
namespace {

// The arena the buffers take their room from, and the buffers.
struct Buffers {
  Arena arena;
  LineBuffers lines;
};

class LineBufferTest : public testing::Test {
 protected:
  void SetUp() override {
    q = std::make_unique<Buffers>();
    arena_init(q->arena, 6000, 65280);
  }
  // The text of a record of buffer n.
  std::string text(int n, const char* rec) const { return rec + q->lines.buf[n].header_length + 1; }
  std::unique_ptr<Buffers> q;
};

TEST_F(LineBufferTest, RecordLayoutHeaderSeparatorTextAndFinalZero) {
  ASSERT_EQ(linebuf_init(q->arena, q->lines, kDeleteBuffer, 7, 12, 3), 1);
  const LineBuffer& b = q->lines.buf[kDeleteBuffer];
  EXPECT_EQ(b.record_size, 7u + 12 + 2);
  EXPECT_EQ(b.count, 0);

  // A short header and text are padded with zeros; a long text is cut at the text length.
  EXPECT_EQ(linebuf_push(q->lines, kDeleteBuffer, "00001", "ab\n"), 3);
  EXPECT_EQ(linebuf_push(q->lines, kDeleteBuffer, "00002: xyz", "0123456789ABCDEF\n"), 2);
  const char* r1 = linebuf_at(q->lines, kDeleteBuffer, 1);
  const char* r2 = linebuf_at(q->lines, kDeleteBuffer, 2);
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(std::memcmp(r1, "00001\0\0\0ab\n\0\0\0\0\0\0\0\0\0\0", 21), 0);
  EXPECT_EQ(std::string(r2, 7), "00002: ");
  EXPECT_EQ(r2[7], '\0');
  EXPECT_EQ(text(kDeleteBuffer, r2), "0123456789AB");
  EXPECT_EQ(r2[b.record_size - 1], '\0');
  // Records sit in one block, one record size apart.
  EXPECT_EQ(r2 - r1, static_cast<std::ptrdiff_t>(b.record_size));
}

TEST_F(LineBufferTest, FirstInFirstOutAndThePoppedRecordStaysAtPlaceZero) {
  ASSERT_EQ(linebuf_init(q->arena, q->lines, kHeadBuffer, 7, 10, 3), 1);
  EXPECT_EQ(linebuf_push(q->lines, kHeadBuffer, "00001: ", "one\n"), 3);
  EXPECT_EQ(linebuf_push(q->lines, kHeadBuffer, "00002: ", "two\n"), 2);

  char* r = linebuf_pop(q->lines, kHeadBuffer);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r, linebuf_at(q->lines, kHeadBuffer, 0));
  EXPECT_EQ(text(kHeadBuffer, r), "one\n");
  EXPECT_EQ(q->lines.buf[kHeadBuffer].count, 1);
  EXPECT_EQ(text(kHeadBuffer, linebuf_at(q->lines, kHeadBuffer, 1)), "two\n");

  // Pushing while the caller still holds the popped record leaves it untouched.
  EXPECT_EQ(linebuf_push(q->lines, kHeadBuffer, "00003: ", "three\n"), 2);
  EXPECT_EQ(linebuf_push(q->lines, kHeadBuffer, "00004: ", "four\n"), 1);
  EXPECT_EQ(text(kHeadBuffer, r), "one\n");
  EXPECT_EQ(std::string(r, 7), "00001: ");

  for (const char* want : {"two\n", "three\n", "four\n"}) {
    r = linebuf_pop(q->lines, kHeadBuffer);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(kHeadBuffer, r), want);
  }
  EXPECT_EQ(q->lines.buf[kHeadBuffer].count, 0);
}

// Over many removals (the view of the addresses goes back to the start every capacity + 1
// of them) every position keeps holding the record a plain queue would hold there.
TEST_F(LineBufferTest, PositionsFollowAPlainQueueOverManyRemovals) {
  for (unsigned capacity : {1u, 2u, 5u}) {
    SCOPED_TRACE(capacity);
    ASSERT_EQ(linebuf_init(q->arena, q->lines, kHeadBuffer, 7, 10, capacity), 1);
    std::deque<std::string> want;
    std::string last_popped;
    std::mt19937 rng(capacity);
    for (int i = 0; i < 200; ++i) {
      if (want.size() < capacity && rng() % 4 != 0) {
        std::string t = std::to_string(i) + "\n";
        linebuf_push(q->lines, kHeadBuffer, "00001: ", t.c_str());
        want.push_back(t);
      } else if (!want.empty()) {
        last_popped = want.front();
        want.pop_front();
        EXPECT_EQ(text(kHeadBuffer, linebuf_pop(q->lines, kHeadBuffer)), last_popped);
      }
      ASSERT_EQ(q->lines.buf[kHeadBuffer].count, static_cast<int>(want.size()));
      for (std::size_t pos = 0; pos < want.size(); ++pos) {
        EXPECT_EQ(text(kHeadBuffer, linebuf_at(q->lines, kHeadBuffer, static_cast<int>(pos) + 1)),
                  want[pos]);
      }
      if (!last_popped.empty()) {
        EXPECT_EQ(text(kHeadBuffer, linebuf_at(q->lines, kHeadBuffer, 0)), last_popped);
      }
    }
  }
}

TEST_F(LineBufferTest, FullAndEmptyBuffersChangeNothing) {
  ASSERT_EQ(linebuf_init(q->arena, q->lines, kOverheadBuffer, 9, 8, 2), 1);
  EXPECT_EQ(linebuf_pop(q->lines, kOverheadBuffer), nullptr);
  EXPECT_EQ(q->lines.buf[kOverheadBuffer].count, 0);

  EXPECT_EQ(linebuf_push(q->lines, kOverheadBuffer, "00001: -b", "a\n"), 2);
  EXPECT_EQ(linebuf_push(q->lines, kOverheadBuffer, "00002: +-", "b\n"),
            1);  // fills the last place
  EXPECT_EQ(linebuf_push(q->lines, kOverheadBuffer, "00003: --", "c\n"), 0);
  EXPECT_EQ(q->lines.buf[kOverheadBuffer].count, 2);
  EXPECT_EQ(text(kOverheadBuffer, linebuf_at(q->lines, kOverheadBuffer, 2)), "b\n");
  EXPECT_EQ(linebuf_at(q->lines, kOverheadBuffer, 3), nullptr);

  ASSERT_EQ(linebuf_init(q->arena, q->lines, kDeleteBuffer, 7, 8, 1), 1);
  EXPECT_EQ(linebuf_push(q->lines, kDeleteBuffer, "00001: ", "x\n"), 1);
  EXPECT_EQ(linebuf_push(q->lines, kDeleteBuffer, "00002: ", "y\n"), 0);
  EXPECT_EQ(text(kDeleteBuffer, linebuf_pop(q->lines, kDeleteBuffer)), "x\n");
  EXPECT_EQ(linebuf_pop(q->lines, kDeleteBuffer), nullptr);
  // The record removed last is still there after a failed pop.
  EXPECT_EQ(text(kDeleteBuffer, linebuf_at(q->lines, kDeleteBuffer, 0)), "x\n");
}

TEST_F(LineBufferTest, SetAcceptsOnlyHeldPositionsAndHeaderColumns) {
  ASSERT_EQ(linebuf_init(q->arena, q->lines, kOverheadBuffer, 9, 8, 3), 1);
  linebuf_push(q->lines, kOverheadBuffer, "00001: --", "a\n");
  linebuf_push(q->lines, kOverheadBuffer, "00002: --", "b\n");
  linebuf_pop(q->lines, kOverheadBuffer);  // position 0 now holds line 1, position 1 line 2

  struct SetCase {
    int pos, column;
    int result;
  };
  const SetCase cases[] = {
      {0, 8, 0},  {1, 7, 0},   {1, 0, 0},   {1, 9, -1},  // column = header length refused
      {2, 7, -1}, {-1, 7, -1}, {1, -1, -1},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "pos " << c.pos << " column " << c.column);
    EXPECT_EQ(linebuf_set(q->lines, kOverheadBuffer, c.pos, c.column, 'b'), c.result);
  }
  EXPECT_EQ(std::string(linebuf_at(q->lines, kOverheadBuffer, 0), 9), "00001: -b");
  EXPECT_EQ(std::string(linebuf_at(q->lines, kOverheadBuffer, 1), 9), "b0002: b-");
  // The separator and text were not reached.
  EXPECT_EQ(linebuf_at(q->lines, kOverheadBuffer, 1)[9], '\0');
}

// Moving a record that cannot trade places (one that is not the record removed last, or
// between buffers laid out otherwise) copies it, or joins its header with state columns:
// byte for byte the record that linebuf_push of the same header and text makes, also for
// an end-of-file header whose bytes after the first are zeros.
TEST_F(LineBufferTest, RecordCopiesMatchPushedRecords) {
  ASSERT_EQ(linebuf_init(q->arena, q->lines, kDeleteBuffer, 7, 12, 3), 1);
  ASSERT_EQ(linebuf_init(q->arena, q->lines, kHeadBuffer, 7, 12, 3), 1);
  ASSERT_EQ(linebuf_init(q->arena, q->lines, kOverheadBuffer, 10, 12, 4), 1);
  LineBuffer& db = q->lines.buf[kDeleteBuffer];
  LineBuffer& hb = q->lines.buf[kHeadBuffer];
  LineBuffer& ob = q->lines.buf[kOverheadBuffer];
  const std::string headers[] = {"00001: ", std::string("\xff\0\0\0\0\0\0", 7), "00002:n"};
  const std::string texts[] = {"ab\n", "\n", "0123456789ABCDEF\n"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    linebuf_clear(q->lines, kDeleteBuffer);
    linebuf_clear(q->lines, kHeadBuffer);
    linebuf_clear(q->lines, kOverheadBuffer);
    // Leave old bytes in every place first, so that nothing passes by being zero already.
    for (int k = 0; k < 4; ++k)
      linebuf_push(q->lines, kOverheadBuffer, "99999: +++", "zzzzzzzzzzzz");
    for (int k = 0; k < 4; ++k) linebuf_pop(q->lines, kOverheadBuffer);
    for (int k = 0; k < 3; ++k) linebuf_push(q->lines, kHeadBuffer, "99999: ", "zzzzzzzzzzzz");
    for (int k = 0; k < 3; ++k) linebuf_pop(q->lines, kHeadBuffer);

    linebuf_push(q->lines, kDeleteBuffer, headers[i].c_str(), texts[i].c_str());
    char* src = linebuf_at(q->lines, kDeleteBuffer, 1);
    EXPECT_EQ(linebuf_move_record(db, hb, src), 3);
    EXPECT_EQ(linebuf_push(q->lines, kHeadBuffer, src, src + 8), 2);
    char* a = linebuf_at(q->lines, kHeadBuffer, 1);
    const char* b = linebuf_at(q->lines, kHeadBuffer, 2);
    EXPECT_NE(a, src);
    EXPECT_EQ(std::string(a, 7 + 12 + 2), std::string(b, 7 + 12 + 2));

    std::string joined = std::string(a, 7) + "-b+";
    EXPECT_EQ(linebuf_move_columns(hb, ob, a, "-b+"), 4);
    EXPECT_EQ(linebuf_push(q->lines, kOverheadBuffer, joined.c_str(), a + 8), 3);
    const char* c = linebuf_at(q->lines, kOverheadBuffer, 1);
    const char* d = linebuf_at(q->lines, kOverheadBuffer, 2);
    EXPECT_EQ(std::string(c, ob.record_size), std::string(d, ob.record_size));
  }
  // A full buffer takes nothing and says so.
  EXPECT_EQ(linebuf_move_record(db, hb, linebuf_at(q->lines, kHeadBuffer, 1)), 1);
  EXPECT_EQ(linebuf_move_record(db, hb, linebuf_at(q->lines, kHeadBuffer, 1)), 0);
  EXPECT_EQ(hb.count, 3);
  ob.count = static_cast<int>(ob.capacity);
  EXPECT_EQ(linebuf_move_columns(hb, ob, linebuf_at(q->lines, kHeadBuffer, 1), "---"), 0);
}

// A record that trades places and gets its columns in one move (a header and columns
// without zero bytes), or cut as linebuf_push would cut them, makes the record that
// linebuf_push of the joined header and the text makes, over places that held other bytes
// before.
TEST_F(LineBufferTest, JoinedRecordsMatchPushedRecords) {
  constexpr unsigned kSpare = 4;
  ASSERT_EQ(linebuf_init(q->arena, q->lines, kHeadBuffer, 7, 12, 2, kSpare), 1);
  ASSERT_EQ(linebuf_init(q->arena, q->lines, kOverheadBuffer, 7 + kSpare, 12, 2), 1);
  ASSERT_EQ(linebuf_init(q->arena, q->lines, kDeleteBuffer, 7 + kSpare, 12, 2), 1);
  LineBuffer& hb = q->lines.buf[kHeadBuffer];
  LineBuffer& ob = q->lines.buf[kOverheadBuffer];
  struct JoinCase {
    std::string header;
    const char* text;
    const char* columns;
  };
  const JoinCase cases[] = {{"00001: ", "ab\n", "-b+-"},
                            {"00002:n", "0123456789ABCDEF\n", "++++"},
                            {"\xff"
                             "0003: ",
                             "\n", "b---"},
                            {std::string("\xff\0\0\0\0\0\0", 7), "\n", "b---"},
                            {"00004: ", "x\n", "-b\0+"}};
  for (const JoinCase& jc : cases) {
    SCOPED_TRACE(jc.text);
    for (int n : {kOverheadBuffer, kDeleteBuffer, kHeadBuffer}) {
      linebuf_clear(q->lines, n);
      for (int k = 0; k < 2; ++k) linebuf_push(q->lines, n, "99999: zzzz", "zzzzzzzzzzzz");
      linebuf_clear(q->lines, n);
    }
    linebuf_push(q->lines, kHeadBuffer, jc.header.c_str(), jc.text);
    char* r = linebuf_pop(hb);
    const std::string columns(jc.columns, kSpare);
    const bool whole =
        std::memchr(jc.header.data(), 0, 7) == nullptr && columns.find('\0') == std::string::npos;
    EXPECT_EQ(linebuf_move_columns(hb, ob, r, columns.data(), whole), 2);
    EXPECT_EQ(linebuf_at(q->lines, kOverheadBuffer, 1), r);  // traded, not copied
    const std::string joined = jc.header + columns;
    EXPECT_EQ(linebuf_push(q->lines, kDeleteBuffer, joined.c_str(), jc.text), 2);
    EXPECT_EQ(std::string(linebuf_at(q->lines, kOverheadBuffer, 1), ob.record_size),
              std::string(linebuf_at(q->lines, kDeleteBuffer, 1), ob.record_size));
  }
  linebuf_push(q->lines, kOverheadBuffer, "00009: ----", "x\n");
  linebuf_push(q->lines, kHeadBuffer, "00010: ", "y\n");
  EXPECT_EQ(linebuf_move_columns(hb, ob, linebuf_pop(hb), "----", true), 0);
  EXPECT_EQ(ob.count, 2);
}

// A text written at the place of the next record, cut at the text length, goes in with a
// header that fills its field exactly as linebuf_push would put them, padded by the push
// or by the caller, whatever the text's length and the bytes the place held before; a
// full buffer refuses it alike.
TEST_F(LineBufferTest, TextsWrittenInPlaceMatchPushedOnes) {
  ASSERT_EQ(linebuf_init(q->arena, q->lines, kDeleteBuffer, 7, 10, 2), 1);
  ASSERT_EQ(linebuf_init(q->arena, q->lines, kHeadBuffer, 7, 10, 2), 1);
  LineBuffer& fast = q->lines.buf[kDeleteBuffer];
  const unsigned size = fast.record_size;
  for (bool padded : {false, true}) {
    for (const char* text : {"", "a\n", "123456789\n", "12345678901234\n"}) {
      SCOPED_TRACE(testing::Message() << text << (padded ? " padded" : ""));
      for (int n : {kDeleteBuffer, kHeadBuffer}) {
        linebuf_clear(q->lines, n);
        for (int k = 0; k < 2; ++k) linebuf_push(q->lines, n, "99999:z", "zzzzzzzzzzzz");
        linebuf_clear(q->lines, n);
      }
      for (int i = 0; i < 3; ++i) {
        char* place = linebuf_next_text(fast);
        if (place != nullptr) {
          const std::string cut = std::string(text).substr(0, fast.text_length);
          std::memcpy(place, cut.data(), cut.size());
          if (padded) {
            std::memset(place + cut.size(), 0, fast.text_length - cut.size());
          } else {
            place[cut.size()] = '\0';
          }
        }
        EXPECT_EQ(linebuf_push_in_place(fast, "00042: ", padded),
                  linebuf_push(q->lines, kHeadBuffer, "00042: ", text));
      }
      EXPECT_EQ(linebuf_next_text(fast), nullptr);
      for (int pos = 1; pos <= 2; ++pos) {
        EXPECT_EQ(std::string(linebuf_at(q->lines, kDeleteBuffer, pos), size),
                  std::string(linebuf_at(q->lines, kHeadBuffer, pos), size));
      }
    }
  }
}

// Records handed from one buffer to the next by trading places: both buffers go on holding
// at every position the bytes that copies would give (two buffers fed by linebuf_push of
// the records' headers and texts alongside), over many rounds in which the places have moved
// between the buffers; buffers laid out otherwise get a copy.
TEST_F(LineBufferTest, MovedRecordsMatchCopiedRecords) {
  for (unsigned capacity : {1u, 3u, 5u}) {
    SCOPED_TRACE(capacity);
    auto copies = std::make_unique<Buffers>();
    arena_init(copies->arena, 6000, 65280);
    for (Buffers* x : {q.get(), copies.get()}) {
      ASSERT_EQ(linebuf_init(x->arena, x->lines, kDeleteBuffer, 7, 10, capacity + 1), 1);
      ASSERT_EQ(linebuf_init(x->arena, x->lines, kHeadBuffer, 7, 10, capacity), 1);
    }
    LineBuffer& from = q->lines.buf[kDeleteBuffer];
    LineBuffer& to = q->lines.buf[kHeadBuffer];
    const unsigned size = to.record_size;
    std::mt19937 rng(capacity);
    for (int i = 0; i < 300; ++i) {
      std::string t = std::string(rng() % 9, 'a' + static_cast<char>(i % 26)) + "\n";
      for (Buffers* x : {q.get(), copies.get()})
        linebuf_push(x->lines, kDeleteBuffer, "00001: ", t.c_str());
      if (rng() % 3 != 0) {
        char* r = linebuf_pop(from);
        char* c = linebuf_pop(copies->lines, kDeleteBuffer);
        ASSERT_EQ(std::string(r, size), std::string(c, size));
        int want = linebuf_push(copies->lines, kHeadBuffer, c, c + 8);
        ASSERT_EQ(linebuf_move_record(from, to, r), want);
      }
      if (rng() % 3 == 0) {
        char* r = linebuf_pop(to);
        char* c = linebuf_pop(copies->lines, kHeadBuffer);
        ASSERT_EQ(r == nullptr, c == nullptr);
        if (r != nullptr) {
          ASSERT_EQ(std::string(r, size), std::string(c, size));
        }
      }
      for (int n : {kDeleteBuffer, kHeadBuffer}) {
        ASSERT_EQ(q->lines.buf[n].count, copies->lines.buf[n].count);
        for (int pos = 1; pos <= q->lines.buf[n].count; ++pos) {
          ASSERT_EQ(std::string(linebuf_at(q->lines, n, pos), size),
                    std::string(linebuf_at(copies->lines, n, pos), size))
              << "buffer " << n << " position " << pos << " round " << i;
        }
      }
    }
  }
  // Other layouts, or a record that is not the one removed last, are copied.
  ASSERT_EQ(linebuf_init(q->arena, q->lines, kDeleteBuffer, 7, 10, 3), 1);
  ASSERT_EQ(linebuf_init(q->arena, q->lines, kOverheadBuffer, 7, 12, 3), 1);
  linebuf_push(q->lines, kDeleteBuffer, "00001: ", "a\n");
  char* r = linebuf_pop(q->lines, kDeleteBuffer);
  EXPECT_EQ(linebuf_move_record(q->lines.buf[kDeleteBuffer], q->lines.buf[kOverheadBuffer], r), 3);
  EXPECT_EQ(linebuf_at(q->lines, kDeleteBuffer, 0), r);
  EXPECT_NE(linebuf_at(q->lines, kOverheadBuffer, 1), r);
}

// Delete and head buffers whose records keep room for the state columns: lines written in
// place, records traded from buffer to buffer and joined with their columns where they are
// must give at every position the records that pushes and copying moves give in buffers
// without the room (fed alongside), over places that held other lines (and a display's
// mark after the header) before. The room takes nothing more from the arena.
// In an arena bound to its block and in one that grows, where the spare room is charged.
class LineBufferArenaTest : public LineBufferTest, public testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Arenas, LineBufferArenaTest, testing::Bool());

TEST_P(LineBufferArenaTest, RecordsWithRoomForColumnsMatchCopiedRecords) {
  const bool grows = GetParam();
  arena_set_growth(q->arena, grows);
  auto copies = std::make_unique<Buffers>();
  arena_init(copies->arena, 6000, 65280);
  constexpr unsigned kText = 12;
  for (Buffers* x : {q.get(), copies.get()}) {
    const unsigned spare = x == q.get() ? 4 : 0;
    ASSERT_EQ(linebuf_init(x->arena, x->lines, kDeleteBuffer, 7, kText, 3, spare), 1);
    ASSERT_EQ(linebuf_init(x->arena, x->lines, kHeadBuffer, 7, kText, 2, spare), 1);
    ASSERT_EQ(linebuf_init(x->arena, x->lines, kOverheadBuffer, 11, kText, 3), 1);
  }
  if (grows) {
    EXPECT_TRUE(q->lines.buf[kDeleteBuffer].spare_records.empty());
  } else {
    EXPECT_EQ(arena_left(q->arena), arena_left(copies->arena));
  }
  LineBuffer& db = q->lines.buf[kDeleteBuffer];
  LineBuffer& hb = q->lines.buf[kHeadBuffer];
  LineBuffer& ob = q->lines.buf[kOverheadBuffer];
  const unsigned size = ob.record_size;
  ASSERT_EQ(db.record_size, size);
  // A record's header end and its text with the padding, wherever the text begins.
  auto shown = [&](const Buffers& x, int n, const char* r) {
    const LineBuffer& b = x.lines.buf[n];
    return std::string(r, 8) + std::string(r + b.text_at, b.text_length + 1);
  };
  std::mt19937 rng(17);
  const char kinds[] = {'-', 'b', '+', '\0'};
  for (int i = 0; i < 2000; ++i) {
    if (db.count < 3) {
      std::string t(rng() % kText, static_cast<char>('a' + i % 26));
      if (!t.empty() && rng() % 4 == 0) t[rng() % t.size()] = '\0';  // held zero byte
      const char header[] = {
          '0', '0', '0', static_cast<char>('0' + i % 10), '0', ':', rng() % 5 == 0 ? 'n' : ' ',
          '\0'};
      char* place = linebuf_next_text(db);
      ASSERT_NE(place, nullptr);
      std::memcpy(place, t.data(), t.size());
      place[t.size()] = '\0';
      const std::string line(t.c_str());
      ASSERT_EQ(linebuf_push_in_place(db, header, false),
                linebuf_push(copies->lines, kDeleteBuffer, header, line.c_str()));
    }
    if (db.count == 3 || rng() % 2 == 0) {
      char* r = linebuf_pop(db);
      char* c = linebuf_pop(copies->lines, kDeleteBuffer);
      ASSERT_EQ(shown(*q, kDeleteBuffer, r), shown(*copies, kDeleteBuffer, c));
      ASSERT_EQ(linebuf_move_record(db, hb, r), linebuf_push(copies->lines, kHeadBuffer, c, c + 8));
    }
    if (hb.count > 0 && rng() % 2 == 0) {
      char* r = linebuf_pop(hb);
      char* c = linebuf_pop(copies->lines, kHeadBuffer);
      char columns[4];
      for (char& col : columns) col = kinds[rng() % (rng() % 8 == 0 ? 4 : 3)];
      const bool whole = std::memchr(columns, 0, 4) == nullptr && r[6] != '\0';
      // Between buffers laid out otherwise, the move copies, as a push of the joined header
      // and the text does.
      const std::string joined = std::string(c, 7) + std::string(columns, 4);
      const int copied = i % 2 == 0
                             ? linebuf_push(copies->lines, kOverheadBuffer, joined.c_str(), c + 8)
                             : linebuf_move_columns(copies->lines.buf[kHeadBuffer],
                                                    copies->lines.buf[kOverheadBuffer], c, columns);
      ASSERT_EQ(linebuf_move_columns(hb, ob, r, columns, whole), copied);
    }
    if (ob.count == 3 || (ob.count > 0 && rng() % 3 == 0)) {
      char* r = linebuf_pop(ob);
      char* c = linebuf_pop(copies->lines, kOverheadBuffer);
      ASSERT_EQ(std::string(r, size), std::string(c, size));
      r[11] = c[11] = ':';
    }
    for (int n : {kDeleteBuffer, kHeadBuffer, kOverheadBuffer}) {
      ASSERT_EQ(q->lines.buf[n].count, copies->lines.buf[n].count);
      for (int pos = 1; pos <= q->lines.buf[n].count; ++pos) {
        const char* r = linebuf_at(q->lines, n, pos);
        const char* c = linebuf_at(copies->lines, n, pos);
        if (n == kOverheadBuffer) {
          ASSERT_EQ(std::string(r, size), std::string(c, size)) << "round " << i;
        } else {
          ASSERT_EQ(shown(*q, n, r), shown(*copies, n, c)) << "buffer " << n << " round " << i;
        }
      }
    }
  }
}

// The columns' short copy, for every count of columns up to past sixteen: the bytes
// copied, and none written after them.
TEST(LineBufferColumns, ShortCopyWritesExactlyTheCount) {
  char from[32];
  for (int i = 0; i < 32; ++i) from[i] = static_cast<char>('A' + i);
  for (unsigned n = 0; n <= 24; ++n) {
    SCOPED_TRACE(n);
    char to[32];
    std::memset(to, '.', sizeof to);
    linebuf_detail::copy_short(to, from, n);
    EXPECT_EQ(std::string(to, sizeof to), std::string(from, n) + std::string(32 - n, '.'));
  }
}

TEST_F(LineBufferTest, BadNumbersAndClearing) {
  EXPECT_EQ(linebuf_init(q->arena, q->lines, 3, 7, 10, 3), 0);
  EXPECT_EQ(linebuf_init(q->arena, q->lines, -1, 7, 10, 3), 0);
  // Operations on a bad number, or on a buffer never set up, are refused.
  for (int n : {-1, 3, kHeadBuffer}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(linebuf_push(q->lines, n, "00001: ", "a\n"), -1);
    EXPECT_EQ(linebuf_pop(q->lines, n), nullptr);
    EXPECT_EQ(linebuf_at(q->lines, n, 0), nullptr);
    EXPECT_EQ(linebuf_set(q->lines, n, 0, 0, 'x'), -1);
  }
  ASSERT_EQ(linebuf_init(q->arena, q->lines, kHeadBuffer, 7, 10, 3), 1);
  linebuf_push(q->lines, kHeadBuffer, "00001: ", "a\n");
  linebuf_push(q->lines, kHeadBuffer, "00002: ", "b\n");
  linebuf_clear(q->lines, kHeadBuffer);
  EXPECT_EQ(q->lines.buf[kHeadBuffer].count, 0);
  EXPECT_EQ(linebuf_push(q->lines, kHeadBuffer, "00003: ", "c\n"), 3);
  EXPECT_EQ(text(kHeadBuffer, linebuf_at(q->lines, kHeadBuffer, 1)), "c\n");
}

TEST_F(LineBufferTest, AllocationFailureReturnsZeroAndLeavesTheBufferUnset) {
  auto small = std::make_unique<Buffers>();
  arena_init(small->arena, 65280 - 600, 65280);  // 600 bytes
  EXPECT_EQ(linebuf_init(small->arena, small->lines, kDeleteBuffer, 7, 82, 6),
            0);  // 7 records of 91 bytes
  EXPECT_EQ(small->lines.buf[kDeleteBuffer].slots, nullptr);
  EXPECT_EQ(linebuf_push(small->lines, kDeleteBuffer, "00001: ", "a\n"), -1);
  EXPECT_EQ(linebuf_init(small->arena, small->lines, kDeleteBuffer, 7, 82, 3), 1);  // 4 records fit

  // A record block above 64 KB is refused even when the arena could hold it.
  EXPECT_EQ(linebuf_init(q->arena, q->lines, kOverheadBuffer, 87, 1002, 60), 0);
  const unsigned before = arena_left(q->arena);
  EXPECT_EQ(linebuf_init(q->arena, q->lines, kOverheadBuffer, 87, 82, 30), 1);
  EXPECT_LT(arena_left(q->arena), before - 31 * (87 + 82 + 2) + 1);
}

// Which buffers an arena gives room for: one bound to its block holds 64 KB of records at
// most, one that grows any that the heap has room for, the longest line and large buffers
// among them, their last record as usable as the first.
TEST(LineBufferSizes, AGrowingArenaHoldsAnySize) {
  struct Case {
    unsigned reserve;  // of the 65280-byte block
    bool grows;
    unsigned header, text, capacity, spare;
    int made;
  };
  const Case cases[] = {
      {65280 - 600, false, 7, 82, 6, 0, 0},  // 7 records of 91 bytes in 600
      {65280 - 600, true, 7, 82, 6, 0, 1},
      {6000, false, 87, 1002, 60, 0, 0},  // a block over 64 KB
      {6000, true, 87, 1002, 60, 0, 1},
      {6000, false, 7, 32769, 1, 0, 0},  // a record over 64 KB twice
      {6000, true, 7, 32769, 200, 80, 1},
      {6000, true, 88, 32769, 200, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " x " << c.capacity << " grows " << c.grows);
    auto x = std::make_unique<Buffers>();
    arena_init(x->arena, c.reserve, 65280);
    arena_set_growth(x->arena, c.grows);
    ASSERT_EQ(linebuf_init(x->arena, x->lines, kHeadBuffer, c.header, c.text, c.capacity, c.spare),
              c.made);
    if (c.made == 0) continue;
    LineBuffer& b = x->lines.buf[kHeadBuffer];
    EXPECT_EQ(b.record_size, c.header + c.text + 2 + c.spare);
    const std::string line(c.text - 2, 'x');
    for (unsigned i = 0; i < c.capacity; ++i) linebuf_push(b, "00001: ", line.c_str());
    EXPECT_EQ(linebuf_push(b, "00002: ", "y\n"), 0);
    const char* last = linebuf_at(x->lines, kHeadBuffer, static_cast<int>(c.capacity));
    EXPECT_EQ(std::string(record_text(b, last)), line);
    EXPECT_EQ(last[b.record_size - 1], '\0');
  }
}

}  // namespace
}  // namespace qor
