#include "tessaroprocessor/sources/Oversampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

// Odd-phase tap counts of the half-band stages: the first stage, next to the base rate, needs a narrow transition
// around the base Nyquist frequency; the later ones only see images far above the signal.
constexpr uint32_t kFirstStageOddTaps = 48;
constexpr uint32_t kLaterStageOddTaps = 16;
// Kaiser window shape, about 80 dB of stopband attenuation.
constexpr double kKaiserBeta = 8.0;

// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double q = 0.25 * x * x;
    for (int k = 1; k < 64; ++k)
    {
        term *= q / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < sum * 1e-17)
        {
            break;
        }
    }
    return sum;
}

uint32_t LimitFactor(uint32_t factor)
{
    return std::min(factor, Oversampler::kMaxFactor);
}

// log2 of a power of two up to 32; 0 for anything else.
uint32_t HalfBandStageCount(uint32_t factor)
{
    switch (factor)
    {
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    case 16:
        return 4;
    case 32:
        return 5;
    default:
        return 0;
    }
}

// One transposed direct form II step of a section.
inline float SectionStep(float x, float b1, float a1, float a2, float& s1, float& s2) noexcept
{
    const float y = x + s1;
    s1 = b1 * x + s2 - a1 * y;
    s2 = x - a2 * y;
    return y;
}

inline void FlushState(float& s) noexcept
{
    if (std::fabs(s) < Oversampler::kStateFloor)
    {
        s = 0.0f;
    }
}

// Dot product of `count` (a multiple of 4) values, in four lanes added pairwise at the end: lanes 0 and 2, lanes 1
// and 3, then the two results.
inline float Dot4(const float* a, const float* b, size_t count) noexcept
{
    float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (size_t k = 0; k < count; k += 4)
    {
        lane[0] += a[k] * b[k];
        lane[1] += a[k + 1] * b[k + 1];
        lane[2] += a[k + 2] * b[k + 2];
        lane[3] += a[k + 3] * b[k + 3];
    }
    return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}

inline float Dot(const float* a, const float* b, size_t count) noexcept
{
    const size_t whole = count & ~size_t{3};
    float sum = Dot4(a, b, whole);
    for (size_t k = whole; k < count; ++k)
    {
        sum += a[k] * b[k];
    }
    return sum;
}

} // namespace

// ---- HalfBandStage --------------------------------------------------------------------------------------------------

void HalfBandStage::Configure(std::vector<float> upCoefs, float upCentreGain, uint32_t upCentreDelay,
                              std::vector<float> downCoefs, float downCentreGain, uint32_t downCentreDelay,
                              uint32_t maxBlock)
{
    // Coefficient lists are kept whole groups of four.
    upCoefs.resize((upCoefs.size() + 3) & ~size_t{3}, 0.0f);
    downCoefs.resize((downCoefs.size() + 3) & ~size_t{3}, 0.0f);
    mUpCoefs = std::move(upCoefs);
    mDownCoefs = std::move(downCoefs);
    mUpCentreGain = upCentreGain;
    mUpCentreDelay = upCentreDelay;
    mDownCentreGain = downCentreGain;
    mDownCentreDelay = downCentreDelay;
    // Upsampling reads back to (coefficient count - 1) and D samples; downsampling to 2 x count - 1 and D'.
    const auto upCount = static_cast<uint32_t>(mUpCoefs.size());
    const auto downCount = static_cast<uint32_t>(mDownCoefs.size());
    mUpHistoryLength = std::max(upCentreDelay, upCount);
    mDownHistoryLength = std::max(downCentreDelay, 2 * downCount);
    mMaxBlock = maxBlock;
    mUpHistory.assign(static_cast<size_t>(mUpHistoryLength) + maxBlock, 0.0f);
    mDownHistory.assign(static_cast<size_t>(mDownHistoryLength) + 2 * static_cast<size_t>(maxBlock), 0.0f);
}

void HalfBandStage::Upsample(const float* input, float* output, uint32_t n) noexcept
{
    n = std::min(n, mMaxBlock);
    if (n == 0)
    {
        return;
    }
    const uint32_t N = mUpHistoryLength;
    float* h = mUpHistory.data();
    // The input goes into the history first, so the output may overwrite it.
    std::copy(input, input + n, h + N);
    const size_t count = mUpCoefs.size();
    const float* coef = mUpCoefs.data();
    for (uint32_t i = 0; i < n; ++i)
    {
        output[2 * i] = mUpCentreGain * h[N - mUpCentreDelay + i];
        float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (size_t j = 0; j < count; j += 4)
        {
            // Group j: coefficient 4j + l against the sample 4j + 3 - l back.
            const float* x = h + N + i - 3 - j;
            lane[0] += coef[j] * x[0];
            lane[1] += coef[j + 1] * x[1];
            lane[2] += coef[j + 2] * x[2];
            lane[3] += coef[j + 3] * x[3];
        }
        output[2 * i + 1] = (lane[0] + lane[2]) + (lane[1] + lane[3]);
    }
    std::copy(h + n, h + n + N, h);
}

void HalfBandStage::Downsample(const float* input, float* output, uint32_t n) noexcept
{
    n = std::min(n, mMaxBlock);
    if (n == 0)
    {
        return;
    }
    const uint32_t N = mDownHistoryLength;
    float* h = mDownHistory.data();
    std::copy(input, input + 2 * static_cast<size_t>(n), h + N);
    const size_t count = mDownCoefs.size();
    const float* coef = mDownCoefs.data();
    for (uint32_t i = 0; i < n; ++i)
    {
        const float* x = h + N + 2 * i - 1;
        float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (size_t k = 0; k < count; k += 4)
        {
            lane[0] += coef[k] * x[-2 * static_cast<std::ptrdiff_t>(k)];
            lane[1] += coef[k + 1] * x[-2 * static_cast<std::ptrdiff_t>(k + 1)];
            lane[2] += coef[k + 2] * x[-2 * static_cast<std::ptrdiff_t>(k + 2)];
            lane[3] += coef[k + 3] * x[-2 * static_cast<std::ptrdiff_t>(k + 3)];
        }
        const float sum = (lane[0] + lane[2]) + (lane[1] + lane[3]);
        output[i] = mDownCentreGain * h[N - mDownCentreDelay + 2 * i] + sum;
    }
    std::copy(h + 2 * static_cast<size_t>(n), h + 2 * static_cast<size_t>(n) + N, h);
}

void HalfBandStage::Reset() noexcept
{
    std::fill(mUpHistory.begin(), mUpHistory.end(), 0.0f);
    std::fill(mDownHistory.begin(), mDownHistory.end(), 0.0f);
}

std::vector<float> HalfBandOddTaps(uint32_t stageIndex)
{
    const uint32_t m = stageIndex == 0 ? kFirstStageOddTaps : kLaterStageOddTaps;
    // h[n], n = 0..2M, t = n - M: 0.5 sinc(t / 2) times a Kaiser window; zero at every even t but the centre.
    std::vector<double> odd(m);
    double sum = 0.0;
    const double i0Beta = BesselI0(kKaiserBeta);
    for (uint32_t k = 0; k < m; ++k)
    {
        const double t = static_cast<double>(2 * k + 1) - static_cast<double>(m);
        const double x = std::numbers::pi * t / 2.0;
        const double sinc = std::sin(x) / x;
        const double r = t / static_cast<double>(m);
        const double window = BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
        odd[k] = 0.5 * sinc * window;
        sum += odd[k];
    }
    std::vector<float> taps(m);
    for (uint32_t k = 0; k < m; ++k)
    {
        taps[k] = static_cast<float>(odd[k] * 0.5 / sum);
    }
    return taps;
}

namespace
{

// The half-band prototypes, built once on first use (oversamplers may be built by other objects' static
// initialisers).
const std::vector<float>& StageTaps(uint32_t stageIndex)
{
    static const std::vector<float> first = HalfBandOddTaps(0);
    static const std::vector<float> later = HalfBandOddTaps(1);
    return stageIndex == 0 ? first : later;
}

} // namespace

// ---- Oversampler: construction
// ---------------------------------------------------------------------------------------

Oversampler::Oversampler()
{
    BuildIir(1, IirDesignNone);
}

Oversampler::Oversampler(uint32_t factor)
{
    factor = LimitFactor(factor);
    BuildIir(factor, FindSteepIirDesign(factor));
}

Oversampler::Oversampler(uint32_t factor, const IIRDesign& design)
{
    BuildIir(LimitFactor(factor), design);
}

Oversampler::Oversampler(uint32_t factor, EMode mode)
{
    factor = LimitFactor(factor);
    switch (mode)
    {
    case eModeFir:
        BuildFir(factor);
        break;
    case eModeHalfBand:
        BuildHalfBand(factor);
        break;
    case eModeIir:
    default:
        BuildIir(factor, FindSteepIirDesign(factor));
        break;
    }
}

void Oversampler::Rebuild(uint32_t factor, const IIRDesign& design)
{
    *this = Oversampler(factor, design);
}

void CreateOversampler(Oversampler& oversampler, uint32_t factor, uint32_t mode, uint32_t /*reserved*/)
{
    oversampler = Oversampler(factor, static_cast<Oversampler::EMode>(mode));
}

void Oversampler::BuildIir(uint32_t factor, const IIRDesign& design)
{
    mMode = eModeIir;
    mFactor = factor;
    mLatency = design.mLatency;
    mGain = design.mGain;
    mUpGain = static_cast<float>(factor) * design.mGain;
    // A design whose lists are shorter than its section count only gets the sections it can fill.
    const size_t count = std::min<size_t>(
        {static_cast<size_t>(design.mSectionCount), design.mNumerators.size(), design.mDenominators.size() / 2});
    mSections.assign(count, SSection{});
    for (size_t i = 0; i < count; ++i)
    {
        mSections[i].mB1 = design.mNumerators[i];
        mSections[i].mA1 = design.mDenominators[2 * i];
        mSections[i].mA2 = design.mDenominators[2 * i + 1];
    }
    mSilent = factor == 0 || count == 0 || design.mGain == 0.0f;
}

void Oversampler::BuildFir(uint32_t factor)
{
    mMode = eModeFir;
    mFactor = factor;
    mSilent = factor == 0;
    if (mSilent)
    {
        return;
    }
    const FirKernel& kernel = FindFirOversamplingKernel(factor);
    const auto length = static_cast<uint32_t>(kernel.size());
    // Zero insertion leaves 1/factor of the energy in the band; a real kernel's gain is made up for by the factor.
    mUpGain = length > 1 ? static_cast<float>(factor) : 1.0f;
    mGain = 1.0f;
    mLatency = length > 1 ? (length - 1) / factor : 0;

    // Interpolation phases, reversed so that each output is a contiguous dot product with the history.
    mFirPhases.assign(factor, {});
    size_t longest = 0;
    for (uint32_t p = 0; p < factor; ++p)
    {
        std::vector<float>& phase = mFirPhases[p];
        for (uint32_t k = p; k < length; k += factor)
        {
            phase.push_back(kernel[k] * mUpGain);
        }
        std::reverse(phase.begin(), phase.end());
        longest = std::max(longest, phase.size());
    }
    mFirUpKeep = longest > 0 ? static_cast<uint32_t>(longest - 1) : 0;
    mFirUpHistory.assign(mFirUpKeep + kChunk, 0.0f);

    mFirReversed.assign(kernel.rbegin(), kernel.rend());
    mFirDownKeep = length - 1;
    mFirDownHistory.assign(mFirDownKeep + static_cast<size_t>(kChunk) * factor, 0.0f);
}

void Oversampler::BuildHalfBand(uint32_t factor)
{
    mMode = eModeHalfBand;
    mFactor = factor;
    mGain = 1.0f;
    mUpGain = static_cast<float>(factor);
    const uint32_t stageCount = HalfBandStageCount(factor);
    mSilent = stageCount == 0 && factor != 1;
    mStages.resize(stageCount);
    mLatency = 0;
    for (uint32_t s = 0; s < stageCount; ++s)
    {
        const std::vector<float>& odd = StageTaps(s);
        const auto m = static_cast<uint32_t>(odd.size());
        // Interpolation: the centre phase is the input delayed by M / 2 (gain 2 x 0.5); the odd phase holds 2 g[m]
        // against the sample m back, stored in groups of four newest-last.
        std::vector<float> up(m);
        for (uint32_t j = 0; j < m; j += 4)
        {
            for (uint32_t l = 0; l < 4; ++l)
            {
                up[j + l] = 2.0f * odd[j + 3 - l];
            }
        }
        // Decimation: the centre tap 0.5 against the sample M back, g[m] against 2m + 1 back.
        const uint32_t maxBlock = kChunk << s;
        mStages[s].Configure(std::move(up), 1.0f, m / 2, odd, 0.5f, m, maxBlock);
        // Each direction delays by M / 2 samples of the stage's low rate, 2^s times the base rate.
        mLatency += m >> s;
    }
    mWork.assign(stageCount > 1 ? static_cast<size_t>(kChunk) * factor / 2 : 0, 0.0f);
}

// ---- Oversampler: processing ----------------------------------------------------------------------------------------

void Oversampler::Upsample(const float* input, float* output, uint32_t n) noexcept
{
    const size_t total = static_cast<size_t>(n) * mFactor;
    if (mSilent)
    {
        std::fill(output, output + total, 0.0f);
        return;
    }
    switch (mMode)
    {
    case eModeFir:
        UpsampleFir(input, output, n);
        break;
    case eModeHalfBand:
        UpsampleHalfBand(input, output, n);
        break;
    case eModeIir:
    default:
        UpsampleIir(input, output, n);
        break;
    }
}

void Oversampler::Downsample(const float* input, float* output, uint32_t n) noexcept
{
    if (mSilent)
    {
        std::fill(output, output + n, 0.0f);
        return;
    }
    switch (mMode)
    {
    case eModeFir:
        DownsampleFir(input, output, n);
        break;
    case eModeHalfBand:
        DownsampleHalfBand(input, output, n);
        break;
    case eModeIir:
    default:
        DownsampleIir(input, output, n);
        break;
    }
}

void Oversampler::Reset() noexcept
{
    for (SSection& section : mSections)
    {
        section.mUpS1 = section.mUpS2 = section.mDownS1 = section.mDownS2 = 0.0f;
    }
    mUpFlushCount = 0;
    mDownFlushCount = 0;
    std::fill(mFirUpHistory.begin(), mFirUpHistory.end(), 0.0f);
    std::fill(mFirDownHistory.begin(), mFirDownHistory.end(), 0.0f);
    for (HalfBandStage& stage : mStages)
    {
        stage.Reset();
    }
    std::fill(mWork.begin(), mWork.end(), 0.0f);
}

void Oversampler::UpsampleIir(const float* input, float* output, uint32_t n) noexcept
{
    const uint32_t factor = mFactor;
    SSection* sections = mSections.data();
    const size_t count = mSections.size();
    for (uint32_t i = 0; i < n; ++i)
    {
        for (uint32_t m = 0; m < factor; ++m)
        {
            float v = m == 0 ? mUpGain * input[i] : 0.0f;
            for (size_t k = 0; k < count; ++k)
            {
                SSection& s = sections[k];
                v = SectionStep(v, s.mB1, s.mA1, s.mA2, s.mUpS1, s.mUpS2);
            }
            output[static_cast<size_t>(i) * factor + m] = v;
            if (++mUpFlushCount == kFlushInterval)
            {
                mUpFlushCount = 0;
                for (size_t k = 0; k < count; ++k)
                {
                    FlushState(sections[k].mUpS1);
                    FlushState(sections[k].mUpS2);
                }
            }
        }
    }
}

void Oversampler::DownsampleIir(const float* input, float* output, uint32_t n) noexcept
{
    const uint32_t factor = mFactor;
    SSection* sections = mSections.data();
    const size_t count = mSections.size();
    for (uint32_t i = 0; i < n; ++i)
    {
        for (uint32_t m = 0; m < factor; ++m)
        {
            float v = mGain * input[static_cast<size_t>(i) * factor + m];
            for (size_t k = 0; k < count; ++k)
            {
                SSection& s = sections[k];
                v = SectionStep(v, s.mB1, s.mA1, s.mA2, s.mDownS1, s.mDownS2);
            }
            // The filtered first sample of each group is kept.
            if (m == 0)
            {
                output[i] = v;
            }
            if (++mDownFlushCount == kFlushInterval)
            {
                mDownFlushCount = 0;
                for (size_t k = 0; k < count; ++k)
                {
                    FlushState(sections[k].mDownS1);
                    FlushState(sections[k].mDownS2);
                }
            }
        }
    }
}

void Oversampler::UpsampleFir(const float* input, float* output, uint32_t n) noexcept
{
    const uint32_t factor = mFactor;
    const uint32_t keep = mFirUpKeep;
    float* h = mFirUpHistory.data();
    for (uint32_t done = 0; done < n;)
    {
        const uint32_t c = std::min(kChunk, n - done);
        std::copy(input + done, input + done + c, h + keep);
        for (uint32_t i = 0; i < c; ++i)
        {
            float* out = output + static_cast<size_t>(done + i) * factor;
            for (uint32_t p = 0; p < factor; ++p)
            {
                const std::vector<float>& phase = mFirPhases[p];
                // The phase's oldest tap meets the sample (size - 1) back of the current one.
                const size_t start = keep + i + 1 - phase.size();
                out[p] = Dot(phase.data(), h + start, phase.size());
            }
        }
        std::copy(h + c, h + c + keep, h);
        done += c;
    }
}

void Oversampler::DownsampleFir(const float* input, float* output, uint32_t n) noexcept
{
    const uint32_t factor = mFactor;
    const uint32_t keep = mFirDownKeep;
    const size_t length = mFirReversed.size();
    float* h = mFirDownHistory.data();
    for (uint32_t done = 0; done < n;)
    {
        const uint32_t c = std::min(kChunk, n - done);
        const size_t samples = static_cast<size_t>(c) * factor;
        std::copy(input + static_cast<size_t>(done) * factor, input + static_cast<size_t>(done) * factor + samples,
                  h + keep);
        for (uint32_t i = 0; i < c; ++i)
        {
            // Output i is the filtered value at the first sample of its group, position keep + i x factor.
            output[done + i] = Dot(mFirReversed.data(), h + static_cast<size_t>(i) * factor, length);
        }
        std::copy(h + samples, h + samples + keep, h);
        done += c;
    }
}

void Oversampler::UpsampleHalfBand(const float* input, float* output, uint32_t n) noexcept
{
    if (mStages.empty())
    {
        std::copy(input, input + n, output);
        return;
    }
    const uint32_t factor = mFactor;
    for (uint32_t done = 0; done < n;)
    {
        const uint32_t c = std::min(kChunk, n - done);
        float* out = output + static_cast<size_t>(done) * factor;
        // The first stage from the input into the output, the following ones in place, the count doubling.
        mStages[0].Upsample(input + done, out, c);
        uint32_t count = 2 * c;
        for (size_t s = 1; s < mStages.size(); ++s)
        {
            mStages[s].Upsample(out, out, count);
            count *= 2;
        }
        done += c;
    }
}

void Oversampler::DownsampleHalfBand(const float* input, float* output, uint32_t n) noexcept
{
    if (mStages.empty())
    {
        std::copy(input, input + n, output);
        return;
    }
    const uint32_t factor = mFactor;
    const size_t last = mStages.size() - 1;
    for (uint32_t done = 0; done < n;)
    {
        const uint32_t c = std::min(kChunk, n - done);
        const float* in = input + static_cast<size_t>(done) * factor;
        if (last == 0)
        {
            mStages[0].Downsample(in, output + done, c);
        }
        else
        {
            // The stages in reverse order, the intermediate ones in place in the work area, the count halving.
            uint32_t count = c * factor / 2;
            mStages[last].Downsample(in, mWork.data(), count);
            for (size_t s = last - 1; s > 0; --s)
            {
                count /= 2;
                mStages[s].Downsample(mWork.data(), mWork.data(), count);
            }
            mStages[0].Downsample(mWork.data(), output + done, c);
        }
        done += c;
    }
}

} // namespace Quorvel::dsp
