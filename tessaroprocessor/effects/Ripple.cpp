#include "tessaroprocessor/effects/Ripple.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

std::vector<ModuleParam> MakeRippleParams()
{
    std::vector<ModuleParam> params;
    params.reserve(Ripple::eNumOwnParams);
    params.push_back(ModuleParam::ModuleParamDiscrete("Amount", 3, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Freq", 4, false, 20.0f, 20000.0f, 5.0f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("Pinch", 4, false, 0.5f, 32.0f, 5.5f, 0.5f));
    params.push_back(ModuleParam::ModuleParamMapped("DryPath", 1, false, -1.0f, 1.0f, 1.0f, 0.5f));
    params.push_back(ModuleParam("Feedback"));
    params.push_back(ModuleParam("FMAmount"));
    params.push_back(ModuleParam::ModuleParamDiscrete("Mode", 3, 0.0f, 1.0f));
    return params;
}

constexpr uint32_t kStageCounts[3] = {2, 20, 40};
constexpr float kFlushThreshold = 1e-15f;

inline uint32_t StageCount(int32_t index) noexcept
{
    return kStageCounts[std::clamp(index, 0, 2)];
}

} // namespace

Ripple::Ripple(std::string name)
    : ModuleContainer<Waveshaper>(std::move(name), 9, 2, MakeRippleParams(), std::make_tuple(std::string("Waveshaper")))
{
    SetParameterMapping(Waveshaper::eDrive, 1, false, 0.0f, 48.0f, 1.0f, 0.5f);
    SetParameterMapping(Waveshaper::eOutGain, 1, false, -24.0f, 3.0f, 1.0f, 0.5f);
    SetParameterValue(Waveshaper::eOutGain, -7.0f);
    SetParameterNormalized(Waveshaper::eStereo, 1.0f);
    SetParameterNormalized(Waveshaper::eWet, 1.0f);
    SetParameterNormalized(Waveshaper::eAutoComp, 1.0f);
}

Ripple::~Ripple() = default;

float Ripple::FeedbackGain(float feedback) noexcept
{
    const float t = std::min(2.0f * std::fabs(feedback), 1.0f);
    const float magnitude = 0.8f * (1.0f - std::exp(-3.0f * t)) / (1.0f - std::exp(-3.0f));
    return feedback < 0.0f ? -magnitude : magnitude;
}

float Ripple::FeedbackDelaySeconds(float feedback) noexcept
{
    return 0.003f * std::expm1(std::fabs(feedback)) / std::expm1(1.0f);
}

float Ripple::TanApprox(float x) noexcept
{
    const float x2 = x * x;
    const float x4 = x2 * x2;
    const float x6 = x4 * x2;
    return x * (x6 - 378.0f * x4 + 17325.0f * x2 - 135135.0f) / (28.0f * x6 - 3150.0f * x4 + 62370.0f * x2 - 135135.0f);
}

void Ripple::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    mMaxBlock = std::max<uint32_t>(maxBlockSize, 1);
    mBufferLength = (std::max<uint32_t>(mMaxBlock, 4) + 3u) & ~3u;
    mScratch = platform::MakeAlignedArray<float>(4 * static_cast<size_t>(mBufferLength));
    float* p = mScratch.get();
    for (float** buffer : {&mStage, &mDry, &mFeedbackGain, &mFeedbackDelay})
    {
        *buffer = p;
        p += mBufferLength;
    }
    mPiOverRate = 3.14159265358979f / sampleRate;
    ClearSections();
    const auto lineLength = static_cast<uint32_t>(0.003f * sampleRate) + 6;
    mLines[0].Allocate(lineLength);
    mLines[1].Allocate(lineLength);
    for (SmootherLPF* s :
         {&mCutoffSmoother, &mQSmoother, &mDrySmoother, &mFeedbackGainSmoother, &mFeedbackDelaySmoother})
    {
        s->mStepSamples = 1;
        s->SetSampleRate(sampleRate);
    }
    mStageSmoother.mStepSamples = 1;
    mStageSmoother.SetSampleRate(sampleRate);
}

void Ripple::ClearSections() noexcept
{
    for (uint32_t i = 0; i < kMaxSections; ++i)
    {
        std::fill(std::begin(mS1[i]), std::end(mS1[i]), 0.0f);
        std::fill(std::begin(mS2[i]), std::end(mS2[i]), 0.0f);
    }
}

void Ripple::DoReset(bool /*hard*/)
{
    ClearSections();
    mLines[0].Clear();
    mLines[1].Clear();
    mPrevious[0] = mPrevious[1] = 0.0f;
}

double Ripple::ComputeFrequency(const ModuleBlock& block)
{
    double f = mParams[eFreq].GetModulatedValue(block, 2);
    const float amount = mParams[eFmAmount].GetModulatedValue(block, 4);
    if (amount > 0.0f && kFmSourceInput < block.mNumInputs && block.mInputs != nullptr &&
        block.mInputs[kFmSourceInput] != nullptr)
    {
        const double s = block.mInputs[kFmSourceInput][0];
        f = std::clamp(std::exp2(10.0 * static_cast<double>(amount) * s) * f, 20.0, 20000.0);
    }
    return f;
}

float Ripple::ShapedFeedback(const ModuleBlock& block)
{
    float fb = mParams[eFeedback].GetModulatedValue(block, 6);
    const auto mode = static_cast<int32_t>(mParams[eMode].GetPlainValue());
    if (mode == 1)
    {
        fb = -fb;
    }
    else if (mode == 0)
    {
        fb = 0.0f;
    }
    return fb;
}

void Ripple::ComputeCoefficients(double cutoff, double q) noexcept
{
    const float k = 1.0f / static_cast<float>(q);
    mMinusK = -k;
    mG = TanApprox(mPiOverRate * static_cast<float>(cutoff));
    mKPlusG = k + mG;
    mH = 1.0f / (1.0f + mG * mKPlusG);
}

bool Ripple::UpdateParameters(const ModuleBlock& block)
{
    const float fb = ShapedFeedback(block);
    if (fb != mLastFeedback || mResetPending)
    {
        mLastFeedback = fb;
        mFeedbackGainTarget = FeedbackGain(fb);
        mFeedbackDelayTarget = FeedbackDelaySeconds(fb) * mSampleRate;
    }
    const double f = ComputeFrequency(block);
    const float q = mParams[ePinch].GetModulatedValue(block, 3);
    const float dry = mParams[eDryPath].GetModulatedValue(block, 5);
    if (mResetPending)
    {
        mCutoffSmoother.SetValuePrecise(f);
        mQSmoother.SetValue(q);
        mStageSmoother.SetValue(mParams[eAmount].GetPlainValue());
        mDrySmoother.SetValue(dry);
        mFeedbackGainSmoother.SetValue(mFeedbackGainTarget);
        mFeedbackDelaySmoother.SetValue(mFeedbackDelayTarget);
        ComputeCoefficients(f, q);
    }
    else
    {
        mCutoffSmoother.SetTargetPrecise(f);
        mQSmoother.SetTarget(q);
        if (IsOwnParameterChanged(eAmount))
        {
            mStageSmoother.SetTarget(mParams[eAmount].GetPlainValue());
        }
        mDrySmoother.SetTarget(dry);
        mFeedbackGainSmoother.SetTarget(mFeedbackGainTarget);
        mFeedbackDelaySmoother.SetTarget(mFeedbackDelayTarget);
    }
    mStageSmoother.ProcessBlock(mStage, mMaxBlock);
    mDrySmoother.ProcessBlock(mDry, mMaxBlock);
    mFeedbackGainSmoother.ProcessBlock(mFeedbackGain, mMaxBlock);
    mFeedbackDelaySmoother.ProcessBlock(mFeedbackDelay, mMaxBlock);
    return true;
}

void Ripple::RunSections(SLanes& x, uint32_t from, uint32_t to) noexcept
{
    const float g = mG;
    const float kg = mKPlusG;
    const float h = mH;
    const float mk = mMinusK;
    for (uint32_t j = from; j < to; ++j)
    {
        float* s1 = mS1[j];
        float* s2 = mS2[j];
        for (uint32_t lane = 0; lane < 4; ++lane)
        {
            const float v = x.v[lane];
            const float hp = (v - kg * s1[lane] - s2[lane]) * h;
            const float bp = s1[lane] + g * hp;
            const float lp = s2[lane] + g * bp;
            s1[lane] = bp + g * hp;
            s2[lane] = lp + g * bp;
            x.v[lane] = hp + mk * bp + lp;
        }
    }
}

bool Ripple::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mBufferLength);
    if (n == 0 || block.mNumInputs < 2 || block.mNumOutputs < 2)
    {
        return true;
    }
    const float* in0 = block.mInputs[0];
    const float* in1 = block.mInputs[1];
    float* out0 = block.mOutputs[0];
    float* out1 = block.mOutputs[1];

    for (uint32_t i = 0; i < n; ++i)
    {
        if (!mCutoffSmoother.IsSettled() || !mQSmoother.IsSettled())
        {
            mCutoffSmoother.Process();
            mQSmoother.Process();
            ComputeCoefficients(mCutoffSmoother.GetCurrent(), mQSmoother.GetCurrent());
        }
        const float d = mFeedbackDelay[i] + 1.0f;
        const auto whole = static_cast<int32_t>(d);
        const float frac = d - static_cast<float>(whole);
        float taps[2];
        for (uint32_t c = 0; c < 2; ++c)
        {
            const float a = mLines[c].Read(whole);
            const float b = mLines[c].Read(whole + 1);
            taps[c] = a + (b - a) * frac;
        }
        const float x0 = in0[i];
        const float x1 = in1[i];
        SLanes lanes;
        lanes.v[0] = x0 + mFeedbackGain[i] * taps[0];
        lanes.v[1] = x1 + mFeedbackGain[i] * taps[1];
        lanes.v[2] = mPrevious[0];
        lanes.v[3] = mPrevious[1];

        const float p = mStage[i];
        const auto whole2 = static_cast<int32_t>(p);
        const uint32_t count = StageCount(whole2);
        RunSections(lanes, 0, count);
        const float r2 = p - static_cast<float>(whole2);
        if (r2 > 0.0f)
        {
            const uint32_t longer = StageCount(static_cast<int32_t>(std::ceil(p)));
            if (longer > count)
            {
                SLanes extended = lanes;
                RunSections(extended, count, longer);
                for (uint32_t lane = 0; lane < 4; ++lane)
                {
                    lanes.v[lane] += (extended.v[lane] - lanes.v[lane]) * r2;
                }
            }
        }
        out0[i] = lanes.v[0];
        out1[i] = lanes.v[1];
        mPrevious[0] = lanes.v[0];
        mPrevious[1] = lanes.v[1];
        mLines[0].Write(lanes.v[2]);
        mLines[1].Write(lanes.v[3]);
    }
    // The dry path joins after the feedback has been taken.
    for (uint32_t i = 0; i < n; ++i)
    {
        out0[i] += mDry[i] * in0[i];
        out1[i] += mDry[i] * in1[i];
    }

    for (uint32_t j = 0; j < kMaxSections; ++j)
    {
        for (uint32_t lane = 0; lane < 4; ++lane)
        {
            if (std::fabs(mS1[j][lane]) < kFlushThreshold)
            {
                mS1[j][lane] = 0.0f;
            }
            if (std::fabs(mS2[j][lane]) < kFlushThreshold)
            {
                mS2[j][lane] = 0.0f;
            }
        }
    }
    for (float& prev : mPrevious)
    {
        if (std::fabs(prev) < kFlushThreshold)
        {
            prev = 0.0f;
        }
    }

    if (static_cast<int32_t>(mParams[eMode].GetPlainValue()) == 0)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            out0[i] *= kShaperGain;
            out1[i] *= kShaperGain;
        }
        float* shaperInputs[5] = {out0, out1,
                                  kWaveshaperInput < block.mNumInputs ? block.mInputs[kWaveshaperInput] : nullptr,
                                  nullptr, nullptr};
        float* shaperOutputs[2] = {out0, out1};
        RunModuleBlock(GetWaveshaper(), block.ForChild(shaperInputs, 5, shaperOutputs, 2));
    }
    return true;
}

} // namespace Quorvel::dsp
