#pragma once

#include "basictools/math/mapping/IPotardMapping.h"

#include <cstdint>
#include <vector>

namespace Quorvel::MappingTools
{

// An absolute curve given by n strictly increasing values spaced evenly over the positions 0..1, interpolated
// linearly. Held by ValueMapping through a pointer that it does not own.
class TablePotardMapping final : public IPotardMappingCustom
{
public:
    // Takes over the values (the caller's list is left empty). Throws std::invalid_argument
    // "TablePotardMapping: empty table." for no values and "TablePotardMapping: table is not striclty increasing."
    // when a value is not below the next one (or does not compare). A single value is accepted.
    explicit TablePotardMapping(std::vector<float>&& table);

    // Positions outside 0..1 (and NaN) read as the nearest end of the table.
    float Map(float x) const override;
    // 0 at or below the first value; above the last value the result is +infinity (the holder limits it to 1).
    float Unmap(float y) const override;
    void MapBlock(float* values, uint32_t count) const override;
    bool IsAbsolute() const override { return true; }
    float GetMin() const override { return mTable.front(); }
    float GetMax() const override { return mTable[mTable.size() - 2]; }

    // Number of table values (without the stored copy of the last one).
    uint32_t GetSize() const { return static_cast<uint32_t>(mTable.size() - 1); }

private:
    float Compute(float x) const;

    // The n values followed by a copy of the last one, so that interpolation at position 1 stays inside.
    std::vector<float> mTable;
};

} // namespace Quorvel::MappingTools
