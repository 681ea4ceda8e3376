#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

// Index-pattern generators: functions that, given a count N, write an ordered sequence of indices in 0..N - 1
// (up, down, interleavings, groups, a random order), and the process-wide table from a pattern key (0..18) to its
// generator.
//
// Each generator is meant to be called with an empty vector. Like the original generators, some size the vector and
// overwrite it while others append, so a non-empty vector is not simply replaced. The generators allocate: call them
// outside the audio path or reserve the vector first.

namespace Quorvel::dsp
{

using IndexPatternGenerator = std::function<void(uint16_t count, std::vector<uint16_t>& indexes)>;
using IndexPatternTable = std::unordered_map<int32_t, IndexPatternGenerator>;

// Keys 17 and 18: 0..N - 1 shuffled by a xorshift32 sequence started from `seed` (the table's generator seeds it
// from the system clock at every call). For i = N - 1 down to 1 the entry at i is swapped with the one at
// j = round(i x 2^-32 x x) (single precision, halves away from zero), x being the next xorshift32 value. A seed of
// 0, which xorshift32 would never leave, is replaced by a fixed non-zero seed.
void GenerateShuffledIndexPattern(uint16_t count, std::vector<uint16_t>& indexes, uint32_t seed);

// Builds a table holding the 19 generators (keys 0..18; 17 and 18 share one generator).
IndexPatternTable MakeIndexPatternTable();

// The process-wide table, built during the library's static initialisation. A key outside 0..18 has no entry.
inline const IndexPatternTable IndexPatternGenerators = MakeIndexPatternTable();

} // namespace Quorvel::dsp
