#include "input/cleanup_runs.h"

#include <gtest/gtest.h>

#include <string>

#include "input/log_reader.h"
#include "pattern/escape_filter.h"
#include "pattern/escape_sequences.h"

namespace qor {
namespace {

using Move = void (*)(unsigned char* text, unsigned char* attr, std::size_t& p, std::size_t& w,
                      std::size_t end);

// Where a move leaves the cleaned text: what lies below w, and p. What a fast move stores
// between the new w and the new p is no part of it.
struct Moved {
  std::size_t p, w;
  std::string text, attr;
  bool operator==(const Moved&) const = default;
};

constexpr std::size_t kPast = 32;  // bytes after the raw ones, which no move may touch

// Runs the move on the raw bytes with cleaned bytes ending at w and raw ones starting at p.
// It must leave alone the bytes before w, the raw bytes from its new p on, and every byte
// past the raw ones.
template <typename Run>
Moved run_move(const std::string& raw, std::size_t w, std::size_t p, Run move) {
  std::string text = raw + std::string(kPast, '\x5a');
  std::string attr(text.size(), '\x77');
  const std::size_t w0 = w;
  move(reinterpret_cast<unsigned char*>(text.data()), reinterpret_cast<unsigned char*>(attr.data()),
       p, w, raw.size());
  EXPECT_EQ(text.substr(0, w0), raw.substr(0, w0));
  EXPECT_EQ(attr.substr(0, w0), std::string(w0, '\x77'));
  EXPECT_EQ(text.substr(p), raw.substr(p) + std::string(kPast, '\x5a'));
  EXPECT_EQ(attr.substr(raw.size()), std::string(kPast, '\x77'));
  return {p, w, text.substr(0, w), attr.substr(0, w)};
}

// The cleaned text lags the raw one by these distances: in place, within a block, a block
// or more behind.
const std::size_t kLags[] = {0, 1, 7, 8, 9, 15, 16, 17, 40};
// Run lengths around steps of 8 and 16 bytes.
const std::size_t kLengths[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49};

// A run of printable bytes and katakana ends before each byte that is neither (or at the end
// of the raw bytes), with more bytes after it, at every length and lag.
TEST(CleanupRuns, PlainRunMovesAsByteByByte) {
  const std::string stops[] = {
      "",     std::string(1, '\0'),
      "\x1f", "\x7f",
      "\x80", "\xa0",
      "\xe0", "\x82",
      "\xfd", "\r",
      "\n",   "\x1b",
      "\t",   "\xff",
  };
  for (const std::string& stop : stops) {
    for (std::size_t lag : kLags) {
      for (std::size_t len : kLengths) {
        for (std::size_t after : {0, 1, 20}) {
          std::string run;
          for (std::size_t i = 0; i < len; ++i) {
            run += i % 5 == 3 ? static_cast<char>(0xA1 + i % 63) : static_cast<char>(0x20 + i % 95);
          }
          const std::string raw = "ab" + std::string(lag, '#') + run + stop +
                                  std::string(stop.empty() ? 0 : after, 'c');
          SCOPED_TRACE(testing::Message() << "lag " << lag << " run " << len << " stop "
                                          << testing::PrintToString(stop) << " after " << after);
          const Moved fast = run_move(raw, 2, 2 + lag, move_plain_run);
          const Moved plain = run_move(raw, 2, 2 + lag, move_plain_run_bytewise);
          ASSERT_EQ(fast, plain);
          EXPECT_EQ(fast.p, 2 + lag + len);
        }
      }
    }
  }
}

// Runs of whole double-byte characters (leads of both ranges, seconds of both ranges, lead
// bytes as seconds) end before a lead byte alone, a lead byte before a byte that is no
// second, a byte that is no lead, or the end of the raw bytes.
TEST(CleanupRuns, DoubleByteRunMovesAsByteByByte) {
  const std::string pairs[] = {"\x82\xa0", "\x88\x40", "\xe0\x7e", "\xfc\xfc",
                               "\x81\x81", "\x9f\x80", "\x93\xfa"};
  const std::string stops[] = {"", "\x82", "\x82 ", "\x82\x7f", "a", "\xa0", "\x40\x40", "\n"};
  for (const std::string& stop : stops) {
    for (std::size_t lag : kLags) {
      for (std::size_t chars : {0, 1, 7, 8, 9, 15, 16, 17, 24}) {
        for (std::size_t after : {0, 1, 20}) {
          std::string run;
          for (std::size_t i = 0; i < chars; ++i) run += pairs[i % std::size(pairs)];
          const std::string raw =
              "ab" + std::string(lag, '#') + run + stop + std::string(after, 'c');
          SCOPED_TRACE(testing::Message() << "lag " << lag << " characters " << chars << " stop "
                                          << testing::PrintToString(stop) << " after " << after);
          const Moved fast = run_move(raw, 2, 2 + lag, move_pairs);
          const Moved plain = run_move(raw, 2, 2 + lag, move_pairs_bytewise);
          ASSERT_EQ(fast, plain);
          EXPECT_GE(fast.p, 2 + lag + 2 * chars);
        }
      }
    }
  }
}

// A kept escape sequence of every length up to past one block, at every lag, with the raw
// bytes ending right after it or further on.
TEST(CleanupRuns, KeptEscapeMovesAsByteByByte) {
  for (std::size_t len : {1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 20}) {
    for (std::size_t lag : kLags) {
      for (std::size_t after : {0, 1, 7, 8, 15, 16, 17}) {
        const std::string raw = "ab" + std::string(lag, '#') + "\x1b" + std::string(len - 1, '5') +
                                std::string(after, 'c');
        SCOPED_TRACE(testing::Message()
                     << "length " << len << " lag " << lag << " after " << after);
        auto keep = [len](unsigned char* text, unsigned char* attr, std::size_t& p, std::size_t& w,
                          std::size_t end) { keep_escape(text, attr, p, w, len, end); };
        auto keep_bytewise = [len](unsigned char* text, unsigned char* attr, std::size_t& p,
                                   std::size_t& w,
                                   std::size_t) { keep_escape_bytewise(text, attr, p, w, len); };
        const Moved fast = run_move(raw, 2, 2 + lag, keep);
        const Moved plain = run_move(raw, 2, 2 + lag, keep_bytewise);
        ASSERT_EQ(fast, plain);
        EXPECT_EQ(fast.attr.substr(2), std::string(len, static_cast<char>(kAttrEscape)));
      }
    }
  }
}

// A control sequence measured in one block has the length the escape filter gives it, for
// parameter counts around the block, final bytes known and not, and the raw bytes ending at
// and around the end of the block; other sequences are left to the filter.
TEST(CleanupRuns, EscapeLengthAsTheFilterMeasures) {
  const std::string params = "0123456789;> 1;22;333";
  const char finals[] = {'m', 'H', 'J', 'x', '?', '[', '\x1b', '\x82'};
  for (std::size_t n = 0; n <= 17; ++n) {
    for (char last : finals) {
      for (std::size_t after : {0, 1, 2, 16, 20}) {
        const std::string raw = "\x1b[" + params.substr(0, n) + last + std::string(after, 'b');
        for (std::size_t end = 1; end <= raw.size(); ++end) {
          SCOPED_TRACE(testing::Message() << testing::PrintToString(raw.substr(0, end)));
          const auto* text = reinterpret_cast<const unsigned char*>(raw.data());
          bool decided = false;
          EXPECT_EQ(escape_length(text, 0, end, decided), escape_sequence_length(text, 1, end));
          // Only a sequence whose parameters end before the raw bytes is decided.
          if (decided) {
            EXPECT_LT(2 + n, end);
          }
        }
      }
    }
  }
  const std::string others[] = {"\x1b=!!xyzxyzxyzxyzxyz", "\x1b)0xyzxyzxyzxyzxyzxyz",
                                "\x1bMxyzxyzxyzxyzxyzxyz", "\x1b(xyzxyzxyzxyzxyzxyz"};
  for (const std::string& seq : others) {
    SCOPED_TRACE(testing::PrintToString(seq));
    const auto* text = reinterpret_cast<const unsigned char*>(seq.data());
    bool decided = false;
    EXPECT_EQ(escape_length(text, 0, seq.size(), decided),
              escape_sequence_length(text, 1, seq.size()));
    EXPECT_FALSE(decided);
  }
}

// The quick measure of an ECMA-48 control sequence gives what the recogniser gives wherever
// it gives anything: parameters, intermediates and private markers of every length around
// the sixteen-byte window, each kind of byte after them, and every end of the raw bytes.
TEST(CleanupRuns, Ecma48ControlSequenceAsTheRecogniserMeasures) {
  const std::string inner = "?2004;1>= !\"/0123456789:<";
  const char lasts[] = {'m', 'h', 'K', '@', '~', '\x7f', '\n', '\x1b', '\x82', '\x1f'};
  for (std::size_t n = 0; n <= 20; ++n) {
    for (char last : lasts) {
      std::string body;
      for (std::size_t i = 0; i < n; ++i) body += inner[i % inner.size()];
      const std::string raw = "\x1b[" + body + last + std::string(20, 'b');
      for (std::size_t end = 1; end <= raw.size(); ++end) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(raw.substr(0, end)));
        const auto* text = reinterpret_cast<const unsigned char*>(raw.data());
        const int quick = ecma48_csi_length(text, 0, end);
        if (quick < 0) continue;
        const EscapeMatch m = match_escape(text, end, true, EscapeSet::Ecma48);
        ASSERT_NE(m.verdict, EscapeVerdict::NeedMore);
        EXPECT_EQ(static_cast<std::size_t>(quick), m.length);
      }
    }
  }
  // The quick look never takes what is not a control sequence.
  const std::string others[] = {"\x1b]0;title\x07xxxxxxxxxxxxxxxxxx", "\x1b(Bxxxxxxxxxxxxxxxxxxxx",
                                "\x1b"
                                "7xxxxxxxxxxxxxxxxxxxxxx"};
  for (const std::string& seq : others) {
    EXPECT_EQ(ecma48_csi_length(reinterpret_cast<const unsigned char*>(seq.data()), 0, seq.size()),
              -1);
  }
}

// The UTF-8 run, moved sixteen bytes at a time, against the character loop: from every
// start to every end of texts that mix ASCII, characters of each length (alone and in runs
// longer than a block, and the lowest and highest of each length), C1 controls,
// ill-formed parts (overlong, surrogate, above U+10FFFF, truncated, stray) and control
// bytes at every place of a block, at each lag of the cleaned text.
TEST(CleanupRuns, Utf8RunMovesAsCharacterByCharacter) {
  const std::string pieces[] = {
      "a",
      "xyz 0~",
      "\xc3\xa9",
      "\xe6\x97\xa5",
      "\xf0\x9f\x98\x80",
      "\xf4\x8f\xbf\xbf",
      "\xf4\x90\x80\x80",
      "\xf0\x8f\xbf\xbf",
      "\xe0\x9f\xbf",
      "\xc1\xbf",
      "\xc2\x85",
      "\xc2\xa0",
      "\xe2\x82",
      "\x80",
      "\x7f",
      "\t",
      "\x1b[1m",
      "\xed\xa0\x80",
      "\xed\x9f\xbf",
      "\xe0\xa0\x80\xdf\xbf\xc2\x9f\xef\xbf\xbf\xed\x80\x80",
      "\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86\xe6\x9d\xb1\xe4\xba\xac",
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xc3\xa9t\xc3\xa9",
      std::string(17, 'q')};
  std::uint32_t seed = 7;
  for (int round = 0; round < 200; ++round) {
    std::string text;
    while (text.size() < 70) {
      seed = seed * 1103515245u + 12345u;
      text += pieces[(seed >> 16) % std::size(pieces)];
    }
    const std::size_t lag = kLags[round % std::size(kLags)];
    for (std::size_t from = 0; from < text.size(); ++from) {
      for (std::size_t to = from + 1; to <= text.size(); ++to) {
        const std::string raw = std::string(lag, '#') + text.substr(from, to - from);
        SCOPED_TRACE(testing::Message() << "lag " << lag << " "
                                        << testing::PrintToString(text.substr(from, to - from)));
        const Moved fast = run_move(raw, 0, lag, move_utf8_run);
        const Moved plain = run_move(raw, 0, lag, move_utf8_run_bytewise);
        ASSERT_EQ(fast, plain);
      }
    }
  }
}

// The printable run, measured sixteen bytes at a time, against the byte loop: every byte
// value at every place of two blocks.
TEST(CleanupRuns, PrintableLengthAsByteByByte) {
  for (int stop = 0; stop < 256; ++stop) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text(40, 'a');
      text[at] = static_cast<char>(stop);
      const auto* t = reinterpret_cast<const unsigned char*>(text.data());
      for (std::size_t p : {0, 1, 15, 16, 17}) {
        for (std::size_t end = p; end <= text.size(); ++end) {
          SCOPED_TRACE(testing::Message()
                       << "byte " << stop << " at " << at << " from " << p << " to " << end);
          ASSERT_EQ(printable_length(t, p, end), printable_length_bytewise(t, p, end));
        }
      }
    }
  }
}

}  // namespace
}  // namespace qor
