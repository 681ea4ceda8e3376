#include "tessaroprocessor/core/IndexPatterns.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

using Indexes = std::vector<uint16_t>;

uint16_t Idx(uint32_t value)
{
    return static_cast<uint16_t>(value);
}

// Sizes the vector to the list and overwrites it.
void AssignFixed(Indexes& out, std::initializer_list<uint16_t> list)
{
    out.resize(list.size());
    std::copy(list.begin(), list.end(), out.begin());
}

void AppendFixed(Indexes& out, std::initializer_list<uint16_t> list)
{
    out.insert(out.end(), list.begin(), list.end());
}

// 0, 1, ..., N - 1, sized to N.
void Up(uint16_t n, Indexes& out)
{
    out.resize(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        out[i] = Idx(i);
    }
}

void Down(uint16_t n, Indexes& out)
{
    out.resize(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        out[i] = Idx(n - 1u - i);
    }
}

// Sizes the vector to groupCount groups of the given length and writes group k with make(k, pointer to the group).
template <size_t Length, typename Make>
void Groups(Indexes& out, uint32_t groupCount, Make make)
{
    out.resize(static_cast<size_t>(groupCount) * Length);
    for (uint32_t k = 0; k < groupCount; ++k)
    {
        const std::array<uint32_t, Length> group = make(k);
        for (size_t i = 0; i < Length; ++i)
        {
            out[k * Length + i] = Idx(group[i]);
        }
    }
}

// Keys 0 and 1: N = 1 gives 0; otherwise 2T entries that alternate the other indexes with a pedal on the top index T
// (position 2j holds j and every odd position T) or on the bottom index 0 (every even position 0 and position 2j - 1
// holding j).
void InterleaveWithPedal(uint16_t n, Indexes& out, bool pedalOnTop)
{
    if (n == 0)
    {
        return;
    }
    if (n == 1)
    {
        AssignFixed(out, {0});
        return;
    }
    const uint32_t top = n - 1u;
    out.resize(2 * static_cast<size_t>(top), pedalOnTop ? Idx(top) : Idx(0));
    for (uint32_t j = 0; j < top; ++j)
    {
        if (pedalOnTop)
        {
            out[2 * j] = Idx(j);
        }
        else
        {
            out[2 * j + 1] = Idx(j + 1);
        }
    }
}

// Key 0.
void InterleaveTop(uint16_t n, Indexes& out)
{
    InterleaveWithPedal(n, out, true);
}

// Key 2: key 0 rotated right by one.
void InterleaveTopRotated(uint16_t n, Indexes& out)
{
    InterleaveTop(n, out);
    if (!out.empty())
    {
        std::rotate(out.rbegin(), out.rbegin() + 1, out.rend());
    }
}

// Key 1.
void InterleaveBottom(uint16_t n, Indexes& out)
{
    InterleaveWithPedal(n, out, false);
}

// Key 3: pairs (k, k + 2).
void Pairs(uint16_t n, Indexes& out)
{
    if (n < 3)
    {
        Up(n, out);
    }
    else if (n == 3)
    {
        AppendFixed(out, {0, 2, 1});
    }
    else
    {
        Groups<2>(out, n - 2u, [](uint32_t k) { return std::array<uint32_t, 2>{k, k + 2}; });
    }
}

// Key 4: from both ends towards the middle, appended.
void Outside(uint16_t n, Indexes& out)
{
    for (uint32_t i = 0; i < n; ++i)
    {
        out.push_back(i % 2 == 0 ? Idx(i / 2) : Idx(n - (i + 1) / 2));
    }
}

template <size_t Length, typename Make>
void TriplesOrUp(uint16_t n, Indexes& out, Make make)
{
    if (n < 3)
    {
        Up(n, out);
    }
    else
    {
        Groups<Length>(out, n - 2u, make);
    }
}

// Key 7.
void PedalPairs(uint16_t n, Indexes& out)
{
    if (n == 0)
    {
        return;
    }
    if (n == 1)
    {
        AppendFixed(out, {0});
    }
    else if (n == 2)
    {
        AppendFixed(out, {0, 0, 1});
    }
    else
    {
        Groups<6>(out, n - 2u, [](uint32_t k) { return std::array<uint32_t, 6>{0, 0, k + 2, 0, 0, k + 1}; });
    }
}

// Key 11.
void Weave(uint16_t n, Indexes& out)
{
    if (n < 3)
    {
        Up(n, out);
    }
    else if (n == 3)
    {
        AssignFixed(out, {1, 2, 0, 2, 1});
    }
    else
    {
        Groups<8>(out, n - 3u,
                  [](uint32_t k)
                  { return std::array<uint32_t, 8>{k + 3, k + 1, k + 2, k + 3, k, k + 2, k + 3, k + 1}; });
    }
}

// Key 12.
void Climb(uint16_t n, Indexes& out)
{
    if (n < 3)
    {
        Up(n, out);
    }
    else if (n == 3)
    {
        AssignFixed(out, {0, 1, 2, 1, 0, 2});
    }
    else if (n == 4)
    {
        AssignFixed(out, {0, 1, 3, 2, 1, 3});
    }
    else
    {
        Groups<6>(out, n - 4u,
                  [](uint32_t k) { return std::array<uint32_t, 6>{k, k + 1, k + 4, k + 3, k + 2, k + 4}; });
    }
}

// Key 13.
void PedalWeave(uint16_t n, Indexes& out)
{
    if (n == 0)
    {
        return;
    }
    if (n == 1)
    {
        AppendFixed(out, {0});
    }
    else if (n == 2)
    {
        AssignFixed(out, {0, 0, 1, 0, 1, 0, 1, 1});
    }
    else if (n == 3)
    {
        AssignFixed(out, {0, 0, 2, 0, 1, 0, 1, 2});
    }
    else
    {
        Groups<8>(out, n - 3u,
                  [](uint32_t k) { return std::array<uint32_t, 8>{0, 0, k + 3, 0, k + 1, 0, k + 1, k + 2}; });
    }
}

// Key 14.
void Roll(uint16_t n, Indexes& out)
{
    if (n < 3)
    {
        Up(n, out);
    }
    else if (n == 3)
    {
        AssignFixed(out, {0, 1, 2, 1, 0, 2, 1, 2});
    }
    else
    {
        Groups<8>(out, n - 3u,
                  [](uint32_t k) { return std::array<uint32_t, 8>{k, k + 1, k + 2, k + 1, k, k + 2, k + 1, k + 3}; });
    }
}

// Keys 17 and 18.
void Shuffled(uint16_t n, Indexes& out)
{
    const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
    GenerateShuffledIndexPattern(n, out, static_cast<uint32_t>(static_cast<uint64_t>(ticks)));
}

} // namespace

void GenerateShuffledIndexPattern(uint16_t count, std::vector<uint16_t>& indexes, uint32_t seed)
{
    Up(count, indexes);
    if (count < 2)
    {
        return;
    }
    uint32_t x = seed != 0 ? seed : 0x9E3779B9u;
    for (uint32_t i = count - 1u; i >= 1; --i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const float scaled = static_cast<float>(i) * 2.3283064e-10f * static_cast<float>(x);
        uint32_t j = static_cast<uint32_t>(std::round(scaled));
        j = std::min(j, i);
        std::swap(indexes[i], indexes[j]);
    }
}

IndexPatternTable MakeIndexPatternTable()
{
    const IndexPatternGenerator shuffled = Shuffled;
    const std::pair<int32_t, IndexPatternGenerator> entries[] = {
        {16, Down},
        {15, Up},
        {0, InterleaveTop},
        {2, InterleaveTopRotated},
        {1, InterleaveBottom},
        {3, Pairs},
        {4, Outside},
        {5,
         [](uint16_t n, Indexes& out) {
             TriplesOrUp<3>(n, out, [](uint32_t k) { return std::array<uint32_t, 3>{k, k + 1, k + 2}; });
         }},
        {6,
         [](uint16_t n, Indexes& out) {
             TriplesOrUp<4>(n, out, [](uint32_t k) { return std::array<uint32_t, 4>{k, k + 2, k + 1, k + 2}; });
         }},
        {7, PedalPairs},
        {8,
         [](uint16_t n, Indexes& out) {
             TriplesOrUp<3>(n, out, [](uint32_t k) { return std::array<uint32_t, 3>{0, 1, k + 2}; });
         }},
        {9,
         [](uint16_t n, Indexes& out) {
             TriplesOrUp<3>(n, out, [](uint32_t k) { return std::array<uint32_t, 3>{0, k + 1, k + 2}; });
         }},
        {10,
         [](uint16_t n, Indexes& out) {
             TriplesOrUp<3>(n, out, [](uint32_t k) { return std::array<uint32_t, 3>{0, k + 2, k + 1}; });
         }},
        {11, Weave},
        {12, Climb},
        {13, PedalWeave},
        {14, Roll},
        {17, shuffled},
        {18, shuffled},
    };
    IndexPatternTable table;
    table.max_load_factor(1.0f);
    for (const auto& entry : entries)
    {
        table.emplace(entry.first, entry.second);
    }
    return table;
}

} // namespace Quorvel::dsp
