#include "tessaroprocessor/filters/MultiPeakFilter.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

using filtermath::FastLog2;
using filtermath::FastPow2;
using filtermath::Vec4;

constexpr float kPi = 3.14159265358979f;
// The rational tangent has a pole just above pi/2; the angle is kept below it for sample rates under 40 kHz.
constexpr float kMaxAngle = 1.5f;
// 2^(kDbToLog2Half x dB) = 10^(dB / 40).
constexpr float kDbToLog2Half = 0.0830482021f;
// fc x 2^(+-kSplitOctaves x a) = fc x 5^(+-a).
constexpr float kSplitOctaves = 2.3218646f;

constexpr float kNotchGain = 1.122f;
constexpr float kBell9Gain = 0.794f;
constexpr float kBell18Gain = 0.562f;
constexpr float kBandPass12OffsetDb = 4.0f;
constexpr float kBandPass24OffsetDb = 3.3f;
constexpr float kSplit12OffsetDb = 1.0f;
constexpr float kSplit24OffsetDb = -2.7f;

// Peak positions per peak count (row nb - 1).
constexpr float kPeakPositions[5][5] = {
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},         {-1.0f, 1.0f, 0.0f, 0.0f, 0.0f},  {-1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
    {-1.0f, -0.3333f, 0.3333f, 1.0f, 0.0f}, {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f},
};

float ClampFreq(float f) noexcept
{
    return std::clamp(f, MultiPeakFilter::kMinFreq, MultiPeakFilter::kMaxFreq);
}

std::vector<ModuleParam> MakeParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(MultiPeakFilter::eParamCount);
    params.push_back(ModuleParam::ModuleParamDiscrete("Mode", 7, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("FilterNb", 5, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Cutoff", 4, false, 20.0f, 20000.0f, 6.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Spread", 1, false, 0.0f, 1.0f, 0.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Resonance", 4, false, 1.0f, 8.0f, 5.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("ResonancePeak", 4, false, 1.5f, 8.0f, 5.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("ResonanceBP", 4, false, 1.5f, 8.0f, 5.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("ResonanceLPHP", 4, false, 1.5f, 5.0f, 5.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamDiscrete("Stereo", 2, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamMapped("StereoSpread", 1, false, -1.0f, 1.0f, 0.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("FMAmount", 1, false, 0.0f, 1.0f, 0.0f, 0.0f));
    return params;
}

const float* InputOrNull(const ModuleBlock& block, uint32_t index) noexcept
{
    return block.mInputs != nullptr && index < block.mNumInputs ? block.mInputs[index] : nullptr;
}

float* OutputOrNull(const ModuleBlock& block, uint32_t index) noexcept
{
    return block.mOutputs != nullptr && index < block.mNumOutputs ? block.mOutputs[index] : nullptr;
}

} // namespace

void MultiPeakFilter::SSection::SetCoefficients(Vec4 freq, float piOverFs, float k) noexcept
{
    for (int lane = 0; lane < 4; ++lane)
    {
        mG[lane] = filtermath::RationalTan(std::min(freq[lane] * piOverFs, kMaxAngle));
    }
    SetDamping(k);
}

MultiPeakFilter::MultiPeakFilter(std::string name) : UnitModule(std::move(name), eInputCount, 2, MakeParameters())
{
    SetParameterNormalized(eStereo, 1.0f);
    SetParameterValue(eStereoSpread, 0.0f);
}

MultiPeakFilter::~MultiPeakFilter() = default;

float MultiPeakFilter::PeakPosition(uint32_t peaks, uint32_t index) noexcept
{
    const uint32_t row = std::clamp(peaks, 1u, kMaxPeaks) - 1;
    return index < kMaxPeaks ? kPeakPositions[row][index] : 0.0f;
}

float MultiPeakFilter::PeakFrequency(float cutoff, float spread, uint32_t peaks, uint32_t index) noexcept
{
    const float octaves = PeakPosition(peaks, index) * FastLog2(static_cast<float>(peaks)) * 2.0f * spread;
    return cutoff * FastPow2(octaves);
}

void MultiPeakFilter::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mPiOverFs = kPi / sampleRate;
    for (SSection& section : mSections)
    {
        section.Clear();
    }
    const uint32_t steps = std::max(maxBlockSize, 1u);
    mCutoffSmoother.mStepSamples = steps;
    mCutoffSmoother.SetSampleRate(sampleRate);
    for (SmootherLPF& fade : mFade)
    {
        fade.mStepSamples = steps;
        fade.SetSampleRate(sampleRate);
    }
    mCapacity = filtermath::RoundUp4(maxBlockSize);
    mBuffers = platform::MakeAlignedArray<float>(static_cast<size_t>(eBufCount) * mCapacity);
    for (SmootherInterpLPF& smoother : mBufferSmoothers)
    {
        smoother.mStepSamples = 1;
        smoother.SetInterpolationSteps(steps);
        smoother.SetSampleRate(sampleRate);
    }
}

void MultiPeakFilter::DoReset(bool)
{
    for (SSection& section : mSections)
    {
        section.Clear();
    }
}

Vec4 MultiPeakFilter::Detune(float f) const noexcept
{
    return Vec4{ClampFreq(f * mUp), ClampFreq(f * mDown), 0.0f, 0.0f};
}

void MultiPeakFilter::UpdateModeGain(EBuffer buffer, float targetDb, bool jump, uint32_t frames) noexcept
{
    SmootherInterpLPF& smoother = mBufferSmoothers[buffer];
    const float target = std::pow(10.0f, targetDb / 20.0f);
    if (jump)
    {
        smoother.SetValue(target);
    }
    else
    {
        smoother.SetTarget(target);
    }
    smoother.ProcessBlock(Buffer(buffer), frames);
}

bool MultiPeakFilter::UpdateParameters(const ModuleBlock& block)
{
    const bool reset = mResetPending;
    if (IsParameterChanged(eStereo))
    {
        mStereo = GetParameterValue(eStereo) > 0.5f;
    }
    if (IsParameterChanged(eFilterNb))
    {
        mPeaks = std::clamp(static_cast<uint32_t>(std::max(GetParameterValue(eFilterNb), 0.0f)) + 1, 1u, kMaxPeaks);
    }
    const bool modeChanged = IsParameterChanged(eMode);
    if (modeChanged)
    {
        mMode = std::min(static_cast<uint32_t>(std::max(GetParameterValue(eMode), 0.0f)), eModeCount - 1);
    }

    const float stereoSpread = mParams[eStereoSpread].GetModulatedValue(block, eInputStereoSpreadMod);
    mUp = FastPow2(0.5f * stereoSpread);
    mDown = FastPow2(-0.5f * stereoSpread);

    float cutoff = mParams[eCutoff].GetModulatedValue(block, eInputCutoffMod);
    const float spread = mParams[eSpread].GetModulatedValue(block, eInputSpreadMod);
    const float resonance = mParams[eResonance].GetModulatedValue(block, eInputResonanceMod);
    const float fm = mParams[eFMAmount].GetModulatedValue(block, eInputFMAmountMod);

    SmootherInterpLPF& resonanceSmoother = mBufferSmoothers[eBufResonance];
    if (reset)
    {
        mCutoffSmoother.SetValue(cutoff);
        resonanceSmoother.SetValue(resonance);
    }
    else
    {
        resonanceSmoother.SetTarget(resonance);
    }
    if (fm > 0.0f)
    {
        // A block without the FM source is read as an FM signal of 0.
        const float* source = InputOrNull(block, eInputFM);
        const float m = source != nullptr ? source[0] : 0.0f;
        cutoff = ClampFreq(FastPow2(fm * 10.0f * m) * cutoff);
    }
    if (static_cast<double>(cutoff) != mCutoffSmoother.GetTarget())
    {
        mCutoffSmoother.SetTarget(cutoff);
    }
    mCutoff = mCutoffSmoother.Process();

    const uint32_t frames = std::min(block.mNumFrames, mCapacity);
    if (mBuffers == nullptr)
    {
        return true;
    }
    resonanceSmoother.ProcessBlock(Buffer(eBufResonance), frames);

    switch (mMode)
    {
    case eNotch:
    {
        for (uint32_t i = 0; i < mPeaks; ++i)
        {
            mNotchFreq[i] = Detune(ClampFreq(PeakFrequency(mCutoff, spread, mPeaks, i)));
            // Only g is set here; the damping follows "Resonance" sample by sample.
            mSections[kNotchA + i].SetCoefficients(mNotchFreq[i], mPiOverFs, 1.0f);
            mSections[kNotchB + i].SetCoefficients(mNotchFreq[i], mPiOverFs, 1.0f);
        }
        break;
    }
    case eBell9:
    case eBell18:
    {
        mWidth = mTables.Width(mCutoff, spread);
        const float bellResonance = mParams[eResonancePeak].GetModulatedValue(block, eInputResonanceMod);
        const float w = mTables.BellGain(mPeaks, bellResonance, spread);
        const float bellDb = w * (mMode == eBell9 ? 9.0f : 18.0f);
        SmootherInterpLPF& gainSmoother = mBufferSmoothers[eBufBellGain];
        SmootherInterpLPF& peakSmoother = mBufferSmoothers[eBufResonancePeak];
        if (reset)
        {
            gainSmoother.SetValue(bellDb);
            peakSmoother.SetValue(bellResonance);
        }
        else
        {
            gainSmoother.SetTarget(bellDb);
            peakSmoother.SetTarget(bellResonance);
        }
        gainSmoother.ProcessBlock(Buffer(eBufBellGain), frames);
        peakSmoother.ProcessBlock(Buffer(eBufResonancePeak), frames);
        for (uint32_t i = 0; i < mPeaks; ++i)
        {
            const float f = PeakFrequency(mCutoff, spread, mPeaks, i);
            float fade = 1.0f;
            if (f <= kMinFreq)
            {
                fade = (f / kMinFreq) * (f / kMinFreq);
            }
            else if (f >= kMaxFreq)
            {
                fade = (kMaxFreq / f) * (kMaxFreq / f);
            }
            if (reset)
            {
                mFade[i].SetValue(fade);
            }
            else
            {
                mFade[i].SetTarget(fade);
            }
            mFade[i].Process();
            mBellFreq[i] = Detune(ClampFreq(f));
            mSections[kBell + i].SetCoefficients(mBellFreq[i], mPiOverFs, 1.0f);
        }
        break;
    }
    case eBandPass12:
    case eBandPass24:
    {
        const bool steep = mMode == eBandPass24;
        const float q = mParams[eResonanceBP].GetModulatedValue(block, eInputResonanceMod);
        for (uint32_t i = 0; i < mPeaks; ++i)
        {
            const Vec4 freq = Detune(ClampFreq(PeakFrequency(mCutoff, spread, mPeaks, i)));
            mSections[kBandPass1 + i].SetCoefficients(freq, mPiOverFs, 1.0f / q);
            if (steep)
            {
                mSections[kBandPass2 + i].SetCoefficients(freq, mPiOverFs, 1.0f / q);
            }
        }
        const float db = mTables.BandPassGainDb(steep, mPeaks, q);
        UpdateModeGain(steep ? eBufGain4 : eBufGain3, db + (steep ? kBandPass24OffsetDb : kBandPass12OffsetDb),
                       modeChanged, frames);
        break;
    }
    case eSplit12:
    case eSplit24:
    default:
    {
        const bool steep = mMode == eSplit24;
        const float q = mParams[eResonanceLPHP].GetModulatedValue(block, eInputResonanceMod);
        const float a = spread * 1.586f + 0.014f;
        const Vec4 low = Detune(ClampFreq(mCutoff * FastPow2(-kSplitOctaves * a)));
        const Vec4 high = Detune(ClampFreq(mCutoff * FastPow2(kSplitOctaves * a)));
        mSections[kSplitL1].SetCoefficients(low, mPiOverFs, 1.0f / q);
        mSections[kSplitH1].SetCoefficients(high, mPiOverFs, 1.0f / q);
        if (steep)
        {
            mSections[kSplitL2].SetCoefficients(low, mPiOverFs, 1.0f / q);
            mSections[kSplitH2].SetCoefficients(high, mPiOverFs, 1.0f / q);
        }
        const float db = mTables.SplitGainDb(steep, q);
        UpdateModeGain(steep ? eBufGain6 : eBufGain5, db + (steep ? kSplit24OffsetDb : kSplit12OffsetDb), modeChanged,
                       frames);
        break;
    }
    }
    return true;
}

bool MultiPeakFilter::Process(const ModuleBlock& block)
{
    const float* in0 = InputOrNull(block, eInputLeft);
    if (in0 == nullptr || mBuffers == nullptr)
    {
        return true;
    }
    const float* in1 = mStereo ? InputOrNull(block, eInputRight) : nullptr;
    if (in1 == nullptr)
    {
        in1 = in0;
    }
    float* out0 = OutputOrNull(block, 0);
    float* out1 = OutputOrNull(block, 1);
    const uint32_t frames = std::min(block.mNumFrames, mCapacity);
    const uint32_t peaks = mPeaks;

    const float* resonance = Buffer(eBufResonance);
    const float* bellResonance = Buffer(eBufResonancePeak);
    const float* bellGain = Buffer(eBufBellGain);
    const float* gain3 = Buffer(eBufGain3);
    const float* gain4 = Buffer(eBufGain4);
    const float* gain5 = Buffer(eBufGain5);
    const float* gain6 = Buffer(eBufGain6);
    std::array<float, kMaxPeaks> fades{};
    for (uint32_t i = 0; i < kMaxPeaks; ++i)
    {
        fades[i] = static_cast<float>(mFade[i].GetCurrent());
    }

    for (uint32_t n = 0; n < frames; ++n)
    {
        const Vec4 x = Vec4{in0[n], in1[n], 0.0f, 0.0f};
        Vec4 y = x;
        Vec4 hp;
        Vec4 bp;
        Vec4 lp;
        switch (mMode)
        {
        case eNotch:
        {
            const float k = 1.0f / resonance[n];
            for (uint32_t i = 0; i < peaks; ++i)
            {
                for (uint32_t stage : {kNotchA + i, kNotchB + i})
                {
                    SSection& section = mSections[stage];
                    section.SetDamping(k);
                    section.Step(y, hp, bp, lp);
                    y = hp + lp;
                }
            }
            y *= kNotchGain;
            break;
        }
        case eBell9:
        case eBell18:
        {
            for (uint32_t i = 0; i < peaks; ++i)
            {
                const float q =
                    std::clamp(bellResonance[n] * (mWidth / static_cast<float>(peaks - i) + 1.0f - mWidth), 1.5f, 8.0f);
                const float amplitude = FastPow2(fades[i] * bellGain[n] * kDbToLog2Half);
                SSection& section = mSections[kBell + i];
                section.SetDamping(1.0f / (amplitude * q));
                section.Step(y, hp, bp, lp);
                y = hp + lp + (amplitude / q) * bp;
            }
            y *= mMode == eBell9 ? kBell9Gain : kBell18Gain;
            break;
        }
        case eBandPass12:
        {
            Vec4 sum{};
            for (uint32_t i = 0; i < peaks; ++i)
            {
                mSections[kBandPass1 + i].Step(x, hp, bp, lp);
                sum += bp;
            }
            y = sum * gain3[n];
            break;
        }
        case eBandPass24:
        {
            Vec4 sum{};
            for (uint32_t i = 0; i < peaks; ++i)
            {
                mSections[kBandPass1 + i].Step(x, hp, bp, lp);
                mSections[kBandPass2 + i].Step(bp, hp, bp, lp);
                sum += bp;
            }
            y = sum * gain4[n];
            break;
        }
        case eSplit12:
        {
            Vec4 high;
            Vec4 low;
            mSections[kSplitL1].Step(x, hp, bp, low);
            mSections[kSplitH1].Step(x, high, bp, lp);
            y = (low + high) * gain5[n];
            break;
        }
        default:
        {
            Vec4 high;
            Vec4 low;
            mSections[kSplitL1].Step(x, hp, bp, low);
            mSections[kSplitL2].Step(low, hp, bp, low);
            mSections[kSplitH1].Step(x, high, bp, lp);
            mSections[kSplitH2].Step(high, high, bp, lp);
            y = (low + high) * gain6[n];
            break;
        }
        }
        if (out0 != nullptr)
        {
            out0[n] = y[0];
        }
        if (out1 != nullptr)
        {
            out1[n] = y[1];
        }
    }
    for (SSection& section : mSections)
    {
        section.Flush();
    }
    return true;
}

} // namespace Quorvel::dsp
