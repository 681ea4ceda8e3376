#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

// Lookup tables over a piecewise-uniform grid with linear (one axis) or bilinear (two axes) interpolation.
//
// Each axis is a strictly increasing list of breakpoints split into regions by boundaries B0 < B1 < ... < B(M-1):
// B0 is the first breakpoint, B(M-1) the last, every boundary is a breakpoint, and inside a region the breakpoints
// are evenly spaced. Finding the cell of an input therefore costs a scan over the few region boundaries, one multiply
// and one floor.
//
// Tables are built from arrays (normally constant data of the owning module) or read from a table file, a plain
// sequence of little-endian IEEE-754 single-precision words:
//   one axis:  N, M, N breakpoints, M boundaries, N values
//   two axes:  N0, N1, M0, M1, N0 breakpoints, M0 boundaries, N1 breakpoints, M1 boundaries, N0 x N1 values
//              (row-major: the value of breakpoint i of axis 0 and j of axis 1 is element i * N1 + j)
// The counts are stored as floats and truncated toward zero.
//
// Construction and loading validate the grid and throw Quorvel::CException for a malformed table or file; they run
// on the owner's construction thread. Evaluation is allocation-free, never throws and may run on the audio thread:
// inputs are clamped to the axis range (NaN reads as the first breakpoint) and an empty table evaluates to 0.
//
// Interpolators are built in place inside their owner: their segment records point into their own breakpoint list,
// so they are neither copied nor moved.

// One uniform region of an axis.
struct InterpSegment
{
    const float* mFirst = nullptr; // the region's first breakpoint inside the axis' breakpoint list
    float mInvStep = 1.0f;         // 1 / (second breakpoint - first breakpoint); 1 for a region of a single point
    float mOffset = 0.0f;          // the negated first breakpoint of the region
    uint32_t mPointCount = 0;      // breakpoints of the region, both end points included
};

// The grid of one axis.
class InterpAxis
{
public:
    InterpAxis() = default;
    InterpAxis(const InterpAxis&) = delete;
    InterpAxis& operator=(const InterpAxis&) = delete;

    // Copies and validates the breakpoints and boundaries, then builds the regions. Throws CException for a grid
    // that breaks the rules above (fewer than two breakpoints, fewer than two boundaries, non-finite or
    // non-increasing entries, a boundary that is not a breakpoint, unevenly spaced breakpoints inside a region).
    // `axisName` begins the exception messages.
    void Assign(std::vector<float>&& breakpoints, std::vector<float>&& boundaries, const std::string& axisName);

    bool IsEmpty() const { return mBreakpoints.empty(); }
    uint32_t GetBreakpointCount() const { return mBreakpointCount; }
    uint32_t GetBoundaryCount() const { return mBoundaryCount; }
    const std::vector<float>& GetBreakpoints() const { return mBreakpoints; }
    const std::vector<float>& GetBoundaries() const { return mBoundaries; }
    const std::vector<InterpSegment>& GetSegments() const { return mSegments; }
    const std::vector<uint32_t>& GetSegmentStarts() const { return mSegmentStarts; }

    // Index k of the cell [breakpoint(k), breakpoint(k + 1)] that holds v, and the weight of breakpoint(k + 1)
    // (0 at breakpoint(k), 1 at breakpoint(k + 1)). v is clamped to the axis range first. Axis must not be empty.
    uint32_t FindCell(float v, float& weight) const noexcept;

private:
    void BuildSegments();

    std::vector<float> mBreakpoints;
    uint32_t mBreakpointCount = 0;
    std::vector<InterpSegment> mSegments;
    std::vector<float> mBoundaries;
    uint32_t mBoundaryCount = 0;
    std::vector<uint32_t> mSegmentStarts;
};

template <typename T, unsigned D>
class InterpND;

// One-axis grid and values.
template <>
class InterpND<float, 1>
{
public:
    // An empty table, to be filled by Load.
    InterpND() = default;
    // The grid from N breakpoints and M boundaries; no values yet.
    InterpND(const float* breakpoints, uint32_t breakpointCount, const float* boundaries, uint32_t boundaryCount);
    InterpND(const InterpND&) = delete;
    InterpND& operator=(const InterpND&) = delete;

    // Reads a one-axis table file. Returns false, leaving the table unchanged, when the file cannot be opened;
    // throws CException when its content does not follow the layout (the table is left unchanged as well).
    // Replaces whatever the table held.
    bool Load(const std::string& path);

    bool IsEmpty() const { return mValues.empty(); }
    const InterpAxis& GetAxis() const { return mAxis; }
    const std::vector<float>& GetValues() const { return mValues; }

protected:
    InterpAxis mAxis;
    std::vector<float> mValues;
};

// Two-axis grid and values.
template <>
class InterpND<float, 2>
{
public:
    // An empty table, to be filled by Load.
    InterpND() = default;
    // The grid from the two axes' breakpoints and boundaries, counts as (axis 0, axis 1); no values yet.
    InterpND(const float* breakpoints0, const float* breakpoints1, std::pair<uint32_t, uint32_t> breakpointCounts,
             const float* boundaries0, const float* boundaries1, std::pair<uint32_t, uint32_t> boundaryCounts);
    InterpND(const InterpND&) = delete;
    InterpND& operator=(const InterpND&) = delete;

    // Reads a two-axis table file; same contract as the one-axis Load.
    bool Load(const std::string& path);

    bool IsEmpty() const { return mValues.empty(); }
    const InterpAxis& GetAxis(unsigned axis) const { return mAxes[axis & 1u]; }
    const std::vector<float>& GetValues() const { return mValues; }

protected:
    std::array<InterpAxis, 2> mAxes;
    std::vector<float> mValues;
};

template <typename T>
class LinInterp1D;

// Linear interpolation over a one-axis table.
template <>
class LinInterp1D<float> : public InterpND<float, 1>
{
public:
    LinInterp1D() = default;
    // N breakpoints, N values, M boundaries. Throws CException for a malformed grid.
    LinInterp1D(const float* breakpoints, uint32_t breakpointCount, const float* values, const float* boundaries,
                uint32_t boundaryCount);

    // value(k) + (value(k + 1) - value(k)) * t on the cell of x; x is clamped to the axis range.
    float Evaluate(float x) const noexcept;
};

template <typename T>
class LinInterp2D;

// Bilinear interpolation over a two-axis table.
template <>
class LinInterp2D<float> : public InterpND<float, 2>
{
public:
    LinInterp2D() = default;
    // Axis breakpoints, counts (N0, N1), N0 x N1 values in row-major order, boundary counts (M0, M1), axis
    // boundaries. Throws CException for a malformed grid.
    LinInterp2D(const float* breakpoints0, const float* breakpoints1, std::pair<uint32_t, uint32_t> breakpointCounts,
                const float* values, std::pair<uint32_t, uint32_t> boundaryCounts, const float* boundaries0,
                const float* boundaries1);

    // x runs along axis 0 (rows), y along axis 1 (columns); both are clamped to their axis range.
    float Evaluate(float x, float y) const noexcept;
};

// Writes a table file in the layout that Load reads (used to produce table files and by tests).
void WriteInterpTableFile(const std::string& path, const InterpND<float, 1>& table);
void WriteInterpTableFile(const std::string& path, const InterpND<float, 2>& table);

} // namespace Quorvel::dsp
