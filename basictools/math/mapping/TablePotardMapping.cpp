#include "basictools/math/mapping/TablePotardMapping.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Quorvel::MappingTools
{

TablePotardMapping::TablePotardMapping(std::vector<float>&& table) : mTable(std::move(table))
{
    table.clear();
    if (mTable.empty())
    {
        throw std::invalid_argument("TablePotardMapping: empty table.");
    }
    for (size_t i = 0; i + 1 < mTable.size(); ++i)
    {
        if (!(mTable[i] < mTable[i + 1]))
        {
            throw std::invalid_argument("TablePotardMapping: table is not striclty increasing.");
        }
    }
    mTable.push_back(mTable.back());
}

float TablePotardMapping::Compute(float x) const
{
    const uint32_t last = GetSize() - 1;
    // Keeps the read inside the table whatever the caller passes.
    x = x > 1.0f ? 1.0f : x;
    x = x >= 0.0f ? x : 0.0f;
    const float a = static_cast<float>(last) * x;
    uint32_t i = static_cast<uint32_t>(a);
    i = std::min(i, last);
    return mTable[i] + (mTable[i + 1] - mTable[i]) * (a - static_cast<float>(i));
}

float TablePotardMapping::Map(float x) const
{
    return Compute(x);
}

float TablePotardMapping::Unmap(float y) const
{
    const size_t n = mTable.size() - 1;
    // The first of the n values that is at least y; past the n values this is the stored copy of the last one.
    const size_t j = static_cast<size_t>(std::lower_bound(mTable.begin(), mTable.begin() + n, y) - mTable.begin());
    if (j == 0)
    {
        return 0.0f;
    }
    const float c = mTable[j - 1];
    const float d = mTable[j];
    return (static_cast<float>(j - 1) + (y - c) / (d - c)) / static_cast<float>(n - 1);
}

void TablePotardMapping::MapBlock(float* values, uint32_t count) const
{
    for (uint32_t i = 0; i < count; ++i)
    {
        values[i] = Compute(values[i]);
    }
}

} // namespace Quorvel::MappingTools
