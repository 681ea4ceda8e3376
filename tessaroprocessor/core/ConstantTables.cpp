#include "tessaroprocessor/core/ConstantTables.h"

#include "basictools/Exception.h"
#include "tessaroprocessor/core/FirOversamplingKernelData.h"

#include <cmath>
#include <numbers>
#include <string>

namespace Quorvel::dsp
{

namespace
{

constexpr unsigned kSteepOrder = 16;
constexpr unsigned kSteepSections = kSteepOrder / 2;
constexpr double kSteepStopbandAttenuationDb = 100.0;

} // namespace

IIRDesign ComputeSteepOversamplingDesign(uint32_t factor)
{
    if (factor < 2)
    {
        QUORVEL_THROW("Steep oversampling design: factor " + std::to_string(factor) + " is below 2");
    }
    const double pi = std::numbers::pi;
    // Stopband edge at the oversampled rate, prewarped for the bilinear transform s = (z - 1) / (z + 1).
    const double stopbandEdge = 10.0 * pi / (9.0 * factor);
    const double warpedEdge = std::tan(stopbandEdge / 2.0);
    const double epsilon = 1.0 / std::sqrt(std::pow(10.0, kSteepStopbandAttenuationDb / 10.0) - 1.0);
    const double mu = std::asinh(1.0 / epsilon) / kSteepOrder;

    IIRDesign design;
    design.mSectionCount = kSteepSections;
    design.mLatency = factor == 2 ? 4 : 5;
    design.mNumerators.resize(kSteepSections);
    design.mDenominators.resize(2 * kSteepSections);
    double gain = 1.0;
    for (unsigned section = 0; section < kSteepSections; ++section)
    {
        const unsigned k = kSteepSections - section; // section 1 holds k = 8, section 8 holds k = 1
        const double phi = (2.0 * k - 1.0) * pi / (2.0 * kSteepOrder);

        // Zero pair at +-j warpedEdge / cos(phi), mapped to the unit circle.
        const double zero = warpedEdge / std::cos(phi);
        const double b1 = -2.0 * (1.0 - zero * zero) / (1.0 + zero * zero);

        // Inverse of the type I prototype pole: warpedEdge / (sigma + j omega).
        const double sigma = -std::sinh(mu) * std::sin(phi);
        const double omega = std::cosh(mu) * std::cos(phi);
        const double norm = sigma * sigma + omega * omega;
        const double poleRe = warpedEdge * sigma / norm;
        const double poleIm = -warpedEdge * omega / norm;
        // z = (1 + p) / (1 - p): a1 = -2 Re z, a2 = |z|^2.
        const double poleMagnitude2 = poleRe * poleRe + poleIm * poleIm;
        const double below = (1.0 - poleRe) * (1.0 - poleRe) + poleIm * poleIm;
        const double above = (1.0 + poleRe) * (1.0 + poleRe) + poleIm * poleIm;
        const double a1 = -2.0 * (1.0 - poleMagnitude2) / below;
        const double a2 = above / below;

        design.mNumerators[section] = static_cast<float>(b1);
        design.mDenominators[2 * section] = static_cast<float>(a1);
        design.mDenominators[2 * section + 1] = static_cast<float>(a2);
        gain *= (1.0 + a1 + a2) / (2.0 + b1);
    }
    design.mGain = static_cast<float>(gain);
    return design;
}

IIRDesign MakeSteepOversamplingDesign(uint32_t factor, float gain)
{
    IIRDesign design = ComputeSteepOversamplingDesign(factor);
    design.mGain = gain;
    return design;
}

FirKernel MakeFirOversamplingKernel(uint32_t factor)
{
    for (const detail::SFirHalfKernel& half : detail::kFirHalfKernels)
    {
        if (half.mFactor == factor)
        {
            FirKernel kernel(2 * static_cast<size_t>(half.mTapCount) - 1);
            const size_t centre = half.mTapCount - 1;
            for (size_t i = 0; i <= centre; ++i)
            {
                kernel[i] = half.mTaps[i];
                kernel[kernel.size() - 1 - i] = half.mTaps[i];
            }
            return kernel;
        }
    }
    return {};
}

IIRDesignMap MakeIirDesignMap(std::initializer_list<std::pair<uint32_t, const IIRDesign*>> entries)
{
    IIRDesignMap map;
    map.max_load_factor(1.0f);
    for (const auto& entry : entries)
    {
        map.emplace(entry.first, entry.second);
    }
    return map;
}

FirKernelMap MakeFirKernelMap(std::initializer_list<std::pair<uint32_t, const FirKernel*>> entries)
{
    FirKernelMap map;
    map.max_load_factor(1.0f);
    for (const auto& entry : entries)
    {
        map.emplace(entry.first, entry.second);
    }
    return map;
}

const IIRDesign& FindSteepIirDesign(uint32_t factor) noexcept
{
    const auto found = InverseChebyshevOversamplingDesigns.find(factor);
    return found == InverseChebyshevOversamplingDesigns.end() ? IirDesignNone : *found->second;
}

const IIRDesign* FindLightIirDesign(uint32_t factor) noexcept
{
    const auto found = ChebyshevOversamplingDesigns.find(factor);
    return found == ChebyshevOversamplingDesigns.end() ? nullptr : found->second;
}

const FirKernel& FindFirOversamplingKernel(uint32_t factor) noexcept
{
    const auto found = FirOversamplingKernels.find(factor);
    return found == FirOversamplingKernels.end() ? FirKernelNone : *found->second;
}

} // namespace Quorvel::dsp
