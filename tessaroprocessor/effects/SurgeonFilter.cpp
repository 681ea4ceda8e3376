#include "tessaroprocessor/effects/SurgeonFilter.h"

#include "tessaroprocessor/effects/CutoffFm.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

std::vector<ModuleParam> MakeSurgeonFilterParams()
{
    std::vector<ModuleParam> params;
    params.reserve(SurgeonFilter::eNumParams);
    params.push_back(ModuleParam::ModuleParamMapped("Freq", 4, false, 20.0f, 20000.0f, 7.1f, 0.5f));
    params.push_back(ModuleParam::ModuleParamDiscrete("Mode", 4, 0.0f, 1.0f));
    params.push_back(ModuleParam("Width"));
    params.push_back(ModuleParam("WidthBP"));
    params.push_back(ModuleParam::ModuleParamDiscrete("Stereo", 2, 0.0f, 1.0f));
    params.push_back(ModuleParam("FMAmount"));
    return params;
}

constexpr double kSqrt2 = 1.4142135;
constexpr double kPi = 3.14159265358979323846;
constexpr float kFlushThreshold = 1e-15f;
constexpr float kTinyThreshold = 1e-30f;

inline float Flush(float x) noexcept
{
    return std::fabs(x) < kFlushThreshold ? 0.0f : x;
}

} // namespace

SurgeonFilter::SurgeonFilter(std::string name) : UnitModule(std::move(name), 6, 2, MakeSurgeonFilterParams())
{
    SetParameterNormalized(eFmAmount, 0.0f);
    mLowPassCoef = LowPassCoefficients(mLowPassCutoff, mSampleRate);
    mHighPassCoef = HighPassCoefficients(mHighPassCutoff, mSampleRate);
}

SurgeonFilter::~SurgeonFilter() = default;

SurgeonFilter::SCoefficients SurgeonFilter::LowPassCoefficients(double cutoff, double sampleRate) noexcept
{
    const double g = std::tan(kPi * cutoff / sampleRate);
    const double k = 1.0 / (1.0 + kSqrt2 * g + g * g);
    SCoefficients c;
    const double b0 = g * g * k;
    c.mB0 = static_cast<float>(b0);
    c.mB1 = static_cast<float>(2.0 * b0);
    c.mB2 = static_cast<float>(b0);
    c.mA1 = static_cast<float>((2.0 * g * g - 2.0) * k);
    c.mA2 = static_cast<float>((1.0 - kSqrt2 * g + g * g) * k);
    return c;
}

SurgeonFilter::SCoefficients SurgeonFilter::HighPassCoefficients(double cutoff, double sampleRate) noexcept
{
    const double g = std::tan(kPi * cutoff / sampleRate);
    const double k = 1.0 / (1.0 + kSqrt2 * g + g * g);
    SCoefficients c;
    c.mB0 = static_cast<float>(k);
    c.mB1 = static_cast<float>(-2.0 * k);
    c.mB2 = static_cast<float>(k);
    c.mA1 = static_cast<float>((2.0 * g * g - 2.0) * k);
    c.mA2 = static_cast<float>((1.0 - kSqrt2 * g + g * g) * k);
    return c;
}

void SurgeonFilter::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mBufferLength = (std::max<uint32_t>(maxBlockSize, 4) + 3u) & ~3u;
    mFadeBuffer = platform::MakeAlignedArray<float>(mBufferLength);
    mSampleRate = sampleRate;
    mFreqMin = mParams[eFreq].mMin;
    mFreqMax = mParams[eFreq].mMax;
    mFade.mStepSamples = 1;
    mFade.SetSampleRate(sampleRate);
    mFrequencySmoother.mStepSamples = std::max<uint32_t>(maxBlockSize, 1);
    mFrequencySmoother.SetSampleRate(sampleRate);
    mLowPassCoef = LowPassCoefficients(mLowPassCutoff, mSampleRate);
    mHighPassCoef = HighPassCoefficients(mHighPassCutoff, mSampleRate);
}

void SurgeonFilter::ClearStates() noexcept
{
    for (uint32_t lane = 0; lane < 2; ++lane)
    {
        mX1[lane] = mX2[lane] = 0.0f;
        for (SChain* chain : {&mLowPass, &mHighPass})
        {
            for (SSection& s : chain->mSections)
            {
                s.mY1[lane] = s.mY2[lane] = 0.0f;
            }
        }
    }
}

void SurgeonFilter::DoReset(bool /*hard*/)
{
    ClearStates();
    mRecomputePending = true;
}

double SurgeonFilter::ComputeFrequency(const ModuleBlock& block)
{
    return FmShiftedCutoff(block, kFmSourceInput, mParams[eFreq].GetModulatedValue(block, 2),
                           mParams[eFmAmount].GetModulatedValue(block, 4), mFreqMin, mFreqMax);
}

void SurgeonFilter::SelectMode()
{
    mMode = std::min<uint32_t>(static_cast<uint32_t>(std::lround(mParams[eMode].GetPlainValue())), eBandPass);
    mRunLowPass = mMode == eLowPass || mMode == eBandReject || mMode == eBandPass;
    mRunHighPass = mMode == eHighPass || mMode == eBandReject;
    mBandPass = mMode == eBandPass;
}

void SurgeonFilter::UpdateBandEdges() noexcept
{
    const double f = mFrequency;
    const auto clampF = [this](double v)
    { return static_cast<float>(std::clamp(v, double(mFreqMin), double(mFreqMax))); };
    switch (mMode)
    {
    case eLowPass:
        mLowPassCutoff = static_cast<float>(f);
        break;
    case eHighPass:
        mHighPassCutoff = static_cast<float>(f);
        break;
    case eBandReject:
        mHighPassCutoff = clampF(f * mRatio);
        mLowPassCutoff = clampF(f / mRatio);
        break;
    default:
        mHighPassCutoff = clampF(f / mRatio);
        mLowPassCutoff = clampF(f * mRatio);
        break;
    }
    if (mRunLowPass)
    {
        mLowPassCoef = LowPassCoefficients(mLowPassCutoff, mSampleRate);
    }
    if (mRunHighPass || mBandPass)
    {
        mHighPassCoef = HighPassCoefficients(mHighPassCutoff, mSampleRate);
    }
}

bool SurgeonFilter::UpdateParameters(const ModuleBlock& block)
{
    const bool firstUpdate = mResetPending;
    if (firstUpdate)
    {
        mFade.SetValue(1.0f);
        mFrequency = ComputeFrequency(block);
        mFrequencySmoother.SetValuePrecise(mFrequency);
    }
    if (IsParameterChanged(eStereo))
    {
        const bool stereo = mParams[eStereo].GetNormalizedValue() > 0.5f;
        if (stereo && !mStereo)
        {
            // The right channel continues from the left channel's state.
            mX1[1] = mX1[0];
            mX2[1] = mX2[0];
            for (SChain* chain : {&mLowPass, &mHighPass})
            {
                for (SSection& s : chain->mSections)
                {
                    s.mY1[1] = s.mY1[0];
                    s.mY2[1] = s.mY2[0];
                }
            }
        }
        mStereo = stereo;
    }

    bool switched = false;
    // The old mode has faded out (or there is nothing to fade): switch and fade the new one in.
    const auto fadeInNewMode = [&]
    {
        mFadeState = eFadeIn;
        mFade.SetTarget(1.0f);
        SelectMode();
        switched = true;
    };
    switch (mFadeState)
    {
    case eFadeIdle:
        if (IsParameterChanged(eMode))
        {
            if (firstUpdate)
            {
                SelectMode();
                switched = true;
            }
            else
            {
                mFadeState = eFadeOut;
                mFade.SetTarget(0.0f);
                if (mFade.GetCurrent() == 0.0f)
                {
                    fadeInNewMode();
                }
            }
        }
        break;
    case eFadeOut:
        if (mFade.IsSettled())
        {
            fadeInNewMode();
        }
        break;
    case eFadeIn:
        if (mFade.IsSettled() && mFade.GetCurrent() == 1.0f)
        {
            mFadeState = eFadeIdle;
        }
        break;
    }

    const bool widthModulated = block.mNumInputs >= 4 && GetModulationInput(block, 3) != nullptr;

    bool moved = false;
    const double f = ComputeFrequency(block);
    mFrequencySmoother.SetTargetPrecise(f);
    if (!mFrequencySmoother.IsSettled())
    {
        mFrequencySmoother.Process();
        mFrequency = mFrequencySmoother.GetCurrent();
        moved = true;
    }

    if (IsParameterChanged(eWidth) || IsParameterChanged(eWidthBP) || widthModulated || switched || mRecomputePending)
    {
        mWidth = mParams[mBandPass ? eWidthBP : eWidth].GetModulatedValue(block, 3);
        mRatio = static_cast<float>(std::exp2(0.02 * static_cast<double>(mWidth)));
        UpdateBandEdges();
    }
    else if (moved)
    {
        UpdateBandEdges();
    }
    mRecomputePending = widthModulated;
    return true;
}

float SurgeonFilter::RunChain(SChain& chain, const SCoefficients& c, uint32_t lane, float x, float x1, float x2,
                              float& lastY1, float& lastY2) noexcept
{
    float y = 0.0f;
    for (SSection& s : chain.mSections)
    {
        const float y1 = s.mY1[lane];
        const float y2 = s.mY2[lane];
        y = c.mB0 * x + c.mB1 * x1 + c.mB2 * x2 - c.mA1 * y1 - c.mA2 * y2;
        // The onset of a low cutoff passes through values far below audibility (b0^10); they are kept out of the
        // denormal range.
        y = std::fabs(y) < kTinyThreshold ? 0.0f : y;
        s.mY2[lane] = y1;
        s.mY1[lane] = y;
        x = y;
        x1 = y1;
        x2 = y2;
    }
    lastY1 = x1;
    lastY2 = x2;
    return y;
}

float SurgeonFilter::ProcessSample(uint32_t lane, float x) noexcept
{
    const float x1 = mX1[lane];
    const float x2 = mX2[lane];
    float out = 0.0f;
    float lastY1 = 0.0f;
    float lastY2 = 0.0f;
    switch (mMode)
    {
    case eLowPass:
        out = RunChain(mLowPass, mLowPassCoef, lane, x, x1, x2, lastY1, lastY2);
        break;
    case eHighPass:
        out = RunChain(mHighPass, mHighPassCoef, lane, x, x1, x2, lastY1, lastY2);
        break;
    case eBandReject:
        out = RunChain(mLowPass, mLowPassCoef, lane, x, x1, x2, lastY1, lastY2) +
              RunChain(mHighPass, mHighPassCoef, lane, x, x1, x2, lastY1, lastY2);
        break;
    default:
    {
        const float lp = RunChain(mLowPass, mLowPassCoef, lane, x, x1, x2, lastY1, lastY2);
        out = RunChain(mHighPass, mHighPassCoef, lane, lp, lastY1, lastY2, lastY1, lastY2);
        break;
    }
    }
    mX2[lane] = x1;
    mX1[lane] = x;
    return out;
}

bool SurgeonFilter::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mBufferLength);
    if (n == 0 || block.mNumInputs < 1 || block.mNumOutputs < 1)
    {
        return true;
    }
    const bool stereo = mStereo && block.mNumInputs >= 2 && block.mNumOutputs >= 2;
    const float* in0 = block.mInputs[0];
    float* out0 = block.mOutputs[0];
    if (stereo)
    {
        const float* in1 = block.mInputs[1];
        float* out1 = block.mOutputs[1];
        for (uint32_t i = 0; i < n; ++i)
        {
            const float l = ProcessSample(0, in0[i]);
            const float r = ProcessSample(1, in1[i]);
            out0[i] = l;
            out1[i] = r;
        }
    }
    else
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            out0[i] = ProcessSample(0, in0[i]);
        }
    }

    float* gain = mFadeBuffer.get();
    mFade.ProcessBlock(gain, n);
    if (mFadeState != eFadeIdle)
    {
        const uint32_t outputs = std::min<uint32_t>(block.mNumOutputs, 2);
        for (uint32_t c = 0; c < outputs; ++c)
        {
            float* out = block.mOutputs[c];
            if (out == nullptr)
            {
                continue;
            }
            for (uint32_t i = 0; i < n; ++i)
            {
                out[i] *= gain[i];
            }
        }
    }

    for (uint32_t lane = 0; lane < 2; ++lane)
    {
        mX1[lane] = Flush(mX1[lane]);
        mX2[lane] = Flush(mX2[lane]);
        for (SChain* chain : {&mLowPass, &mHighPass})
        {
            for (SSection& s : chain->mSections)
            {
                s.mY1[lane] = Flush(s.mY1[lane]);
                s.mY2[lane] = Flush(s.mY2[lane]);
            }
        }
    }
    return true;
}

} // namespace Quorvel::dsp
