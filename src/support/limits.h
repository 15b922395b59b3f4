// Fixed capacities of the program. They are observable (memory reports, table slots,
// line widths), so they are kept as named constants in one place; tests build at the edges.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor {

inline constexpr unsigned kArenaBlock = 65280;  // the largest block the arena probes for
inline constexpr unsigned kHeapReserve = 6000;  // left to the ordinary heap
inline constexpr unsigned kArenaSize = kArenaBlock - kHeapReserve;  // 59280
// The blocks a growing arena (the modern profile) takes after its first.
inline constexpr unsigned kArenaGrowth = 64 * 1024;

inline constexpr int kMaxStates = 80;
inline constexpr int kScriptLine = 256;   // logical script line buffer
inline constexpr int kPatternMax = 1000;  // compiled pattern work area
inline constexpr int kGroups = 9;
inline constexpr int kMarkedStack = 10;
inline constexpr int kKeyFileName = 80;

inline constexpr unsigned kMemoryCollection = 61440;  // 0xF000
inline constexpr unsigned kFarLogBuffer = 65536;
inline constexpr int kCollections = 10;
inline constexpr int kDirectOutputs = 5;

inline constexpr int kLineArea = 320;     // template lines for outputs and variables
inline constexpr int kCommandArea = 256;  // the final command's line area
inline constexpr int kValueRoom = 161;    // a capital-letter user variable, -iv, capture variables
inline constexpr int kSmallRoom = 41;     // other user variables
inline constexpr int kVarNameBuffer = 100;
inline constexpr int kCopyLine = 256;  // copy mode's line area in the classic profile

}  // namespace qor
