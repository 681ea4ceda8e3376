#pragma once

#include "tessaroprocessor/core/TableInterpolation.h"

#include <array>
#include <cstdint>

namespace Quorvel::dsp
{

// The seventeen curves that shape the multi-peak filter, as interpolation tables built from constant data:
// - the width value c at (cutoff in Hz, spread): how much the bells narrow when several peaks are close;
// - the bell gain factor w at (bell resonance, spread), one table per peak count 2 to 5;
// - the output gain in dB of the band-pass modes at the band-pass resonance, one table per slope (12 and 24 dB/oct)
//   and peak count 1 to 5;
// - the output gain in dB of the low/high-pass split modes at their resonance, one table per slope.
// Inputs outside an axis are clamped to it.
class MultiPeakCurveTables
{
public:
    static constexpr uint32_t kMaxPeaks = 5;
    // Points per axis of the two-dimensional tables, of the band-pass tables and of the split tables.
    static constexpr uint32_t kGridPoints = 11;
    static constexpr uint32_t kBandPassPoints = 14;
    static constexpr uint32_t kSplitPoints = 8;

    // Builds every table (allocates).
    MultiPeakCurveTables();

    MultiPeakCurveTables(const MultiPeakCurveTables&) = delete;
    MultiPeakCurveTables& operator=(const MultiPeakCurveTables&) = delete;

    float Width(float cutoff, float spread) const noexcept { return mWidth.Evaluate(cutoff, spread); }
    // w for `peaks` peaks (1 for a single peak).
    float BellGain(uint32_t peaks, float resonance, float spread) const noexcept;
    // The band-pass output gain in dB for `peaks` peaks (1..5) and a slope of 12 or 24 dB/oct (`steep`).
    float BandPassGainDb(bool steep, uint32_t peaks, float resonance) const noexcept;
    // The split output gain in dB, 12 or 24 dB/oct (`steep`).
    float SplitGainDb(bool steep, float resonance) const noexcept;

private:
    LinInterp2D<float> mWidth;
    std::array<LinInterp2D<float>, kMaxPeaks - 1> mBellGain;
    std::array<LinInterp1D<float>, kMaxPeaks> mBandPass12;
    std::array<LinInterp1D<float>, kMaxPeaks> mBandPass24;
    LinInterp1D<float> mSplit12;
    LinInterp1D<float> mSplit24;
};

} // namespace Quorvel::dsp
