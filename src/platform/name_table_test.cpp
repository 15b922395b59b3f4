#include "platform/name_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>

#include "support/sjis.h"

namespace qor::host {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(to_lower(static_cast<unsigned char>(c)));
  return s;
}

TEST(NameTable, LooksUpWithoutLetterCase) {
  NameTable t;
  t.add("S00001.TXT");
  t.add("Mixed.Log");
  t.add("mixed.log");  // equal but for case: the first entry stays
  t.add("\x95\x5c.TXT");
  struct Case {
    const char* name;
    const char* found;
  };
  const Case cases[] = {
      {"s00001.txt", "S00001.TXT"}, {"S00001.TXT", "S00001.TXT"}, {"MIXED.LOG", "Mixed.Log"},
      {"S00001.TX", ""},            {"S00001.TXT.", ""},          {"\x95\x5c.txt", "\x95\x5c.TXT"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.find(c.name), c.found);
  }
  // Only the entry as it is named goes.
  t.remove("MIXED.LOG");
  EXPECT_EQ(t.find("mixed.log"), "Mixed.Log");
  t.remove("Mixed.Log");
  EXPECT_EQ(t.find("mixed.log"), "");
  t.add("MIXED.LOG");
  EXPECT_EQ(t.find("mixed.log"), "MIXED.LOG");
  EXPECT_EQ(t.size(), 3u);
}

// Many additions and removals, as a run creating and removing thousands of files makes,
// against a map of the lower-cased names as the reference: the growth of the table, slots
// of removed names taken again and the pool rebuilt once it is mostly removed names.
TEST(NameTable, AgreesWithAMapOfLowerCasedNames) {
  std::mt19937 rng(7);
  auto random_name = [&rng] {
    static const char kChars[] = "abAB01._~";
    std::string s = (rng() % 2) ? "S" : "s";
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) s += kChars[rng() % (sizeof kChars - 1)];
    return s;
  };
  NameTable t;
  std::unordered_map<std::string, std::string> ref;
  for (int step = 0; step < 200000; ++step) {
    const std::string name = random_name();
    // Removals outnumber additions for a while, then the other way round.
    const bool adding = (step / 20000) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
    if (adding) {
      t.add(name);
      ref.emplace(lower(name), name);
    } else {
      t.remove(name);
      auto it = ref.find(lower(name));
      if (it != ref.end() && it->second == name) ref.erase(it);
    }
    const std::string probe = random_name();
    auto it = ref.find(lower(probe));
    ASSERT_EQ(t.find(probe), it == ref.end() ? std::string() : it->second) << step << " " << probe;
    ASSERT_EQ(t.size(), ref.size()) << step;
  }
  for (const auto& [key, name] : ref) ASSERT_EQ(t.find(key), name);
}

}  // namespace
}  // namespace qor::host
