#include "tessaroprocessor/filters/ParamEq.h"

#include "tessaroprocessor/filters/FilterMath.h"

#include <algorithm>
#include <cmath>

namespace Quorvel::dsp
{

namespace
{

constexpr float kPi = 3.1415927f;
// log2(10) / 40: 2^(dB x this) = 10^(dB / 40).
constexpr float kDbToAmplitude = 0.0830482f;

} // namespace

// ---- ParamEqBand ----------------------------------------------------------------------------------------------------

void ParamEqBand::Init(uint32_t blockLength)
{
    mBlockLength = blockLength;
    mInvBlockLength = blockLength > 0 ? 1.0f / static_cast<float>(blockLength) : 0.0f;
    mCapacity = filtermath::RoundUp4(blockLength);
    mArrays = platform::MakeAlignedArray<float>(static_cast<size_t>(eArrayCount) * mCapacity);
    // Arrays are meaningful only after the next computation, which snaps and fills them.
    mSnap = true;
    mChanged.fill(false);
    mChangedBefore.fill(false);
}

void ParamEqBand::ClearState() noexcept
{
    mS1.fill(0.0f);
    mS2.fill(0.0f);
}

ParamEqBand::SCoefficients ParamEqBand::Compute(int32_t type, float a, float w, float k) noexcept
{
    SCoefficients c;
    const float g0 = std::tan(kPi * w);
    float warp = 1.0f;
    c.mR = 0.5f * k;
    switch (type)
    {
    case eLowPass:
        c.mLP = 1.0f;
        break;
    case eBandPass:
        c.mBP = 1.0f;
        break;
    case eHighPass:
        c.mHP = 1.0f;
        break;
    case eLowShelf:
        warp = 1.0f / std::sqrt(a);
        c.mLP = a * a;
        c.mBP = k * a;
        c.mHP = 1.0f;
        break;
    case eBell:
        c.mLP = 1.0f;
        c.mBP = k * a;
        c.mHP = 1.0f;
        c.mR = k / (2.0f * a);
        break;
    case eHighShelf:
        warp = std::sqrt(a);
        c.mLP = 1.0f;
        c.mBP = k * a;
        c.mHP = a * a;
        break;
    default:
        break;
    }
    c.mG = g0 * warp;
    c.mH = 1.0f / (1.0f + c.mG * (2.0f * c.mR + c.mG));
    return c;
}

void ParamEqBand::ComputeCoefficients(int32_t type, float a, float w, float k) noexcept
{
    const bool typeChanged = !mValid || type != mType;
    const bool anyChanged = typeChanged || a != mA || w != mW || k != mK;
    if (anyChanged)
    {
        if (typeChanged)
        {
            mType = type;
            ClearState();
            mSnap = true;
        }
        if (!mValid || w != mW)
        {
            mW = w;
            mG0 = std::tan(kPi * w);
        }
        mA = a;
        mK = k;
        mValid = true;
        // The same law as Compute, with the tangent kept from the last cutoff change.
        SCoefficients c = Compute(mType, mA, 0.0f, mK);
        const float warp = mType == eLowShelf ? 1.0f / std::sqrt(mA) : (mType == eHighShelf ? std::sqrt(mA) : 1.0f);
        c.mG = mG0 * warp;
        c.mH = 1.0f / (1.0f + c.mG * (2.0f * c.mR + c.mG));
        mCurrent = c;
    }
    if (mSnap)
    {
        mPrevious = mCurrent;
        mChanged.fill(true);
        mSnap = false;
    }
}

void ParamEqBand::FillRamp(float* out, float previous, float current) const noexcept
{
    const float step = (current - previous) * mInvBlockLength;
    for (uint32_t i = 0; i < mCapacity; i += 4)
    {
        out[i] = previous + static_cast<float>(i) * step;
        out[i + 1] = previous + static_cast<float>(i + 1) * step;
        out[i + 2] = previous + static_cast<float>(i + 2) * step;
        out[i + 3] = previous + static_cast<float>(i + 3) * step;
    }
}

void ParamEqBand::FillConstant(float* out, float value) const noexcept
{
    for (uint32_t i = 0; i < mCapacity; ++i)
    {
        out[i] = value;
    }
}

void ParamEqBand::FillArrays() noexcept
{
    if (mArrays == nullptr)
    {
        return;
    }
    mChangedBefore = mChanged;
    float* const current[5] = {&mCurrent.mR, &mCurrent.mG, &mCurrent.mLP, &mCurrent.mBP, &mCurrent.mHP};
    float* const previous[5] = {&mPrevious.mR, &mPrevious.mG, &mPrevious.mLP, &mPrevious.mBP, &mPrevious.mHP};
    const uint32_t arrays[5] = {eArrayR, eArrayG, eArrayLP, eArrayBP, eArrayHP};
    for (uint32_t i = 0; i < 5; ++i)
    {
        mChanged[i] = *current[i] != *previous[i];
        if (mChanged[i])
        {
            FillRamp(Array(arrays[i]), *previous[i], *current[i]);
            *previous[i] = *current[i];
        }
        else if (mChangedBefore[i])
        {
            FillConstant(Array(arrays[i]), *current[i]);
        }
    }
    float* h = Array(eArrayH);
    if (mChanged[0] || mChanged[1])
    {
        const float* r = Array(eArrayR);
        const float* g = Array(eArrayG);
        for (uint32_t i = 0; i < mCapacity; ++i)
        {
            h[i] = 1.0f / (1.0f + g[i] * (2.0f * r[i] + g[i]));
        }
    }
    else if (mChangedBefore[0] || mChangedBefore[1])
    {
        FillConstant(h, mCurrent.mH);
    }
}

void ParamEqBand::Process(const float* in0, const float* in1, float* out0, float* out1, uint32_t frames) noexcept
{
    if (mArrays == nullptr)
    {
        return;
    }
    frames = std::min(frames, mCapacity);
    const float* rArray = Array(eArrayR);
    const float* gArray = Array(eArrayG);
    const float* hArray = Array(eArrayH);
    const float* lpArray = Array(eArrayLP);
    const float* bpArray = Array(eArrayBP);
    const float* hpArray = Array(eArrayHP);
    const float* in[2] = {in0, in1};
    float* out[2] = {out0, out1};
    const uint32_t channels = in1 != nullptr && out1 != nullptr ? 2 : 1;
    for (uint32_t c = 0; c < channels; ++c)
    {
        float s1 = mS1[c];
        float s2 = mS2[c];
        const float* x = in[c];
        float* y = out[c];
        for (uint32_t i = 0; i < frames; ++i)
        {
            const float g = gArray[i];
            const float hp = hArray[i] * (x[i] - (2.0f * rArray[i] + g) * s1 - s2);
            const float bp = s1 + g * hp;
            const float lp = s2 + g * bp;
            s1 = bp + g * hp;
            s2 = lp + g * bp;
            y[i] = lpArray[i] * lp + bpArray[i] * bp + hpArray[i] * hp;
        }
        // A decaying state never reaches denormal numbers.
        mS1[c] = filtermath::FlushTiny(s1);
        mS2[c] = filtermath::FlushTiny(s2);
    }
}

// ---- ParamEq<N> -----------------------------------------------------------------------------------------------------

template <uint32_t N>
std::vector<ModuleParam> ParamEq<N>::MakeParameters()
{
    std::vector<ModuleParam> params;
    params.reserve(kNumParams);
    params.push_back(ModuleParam::ModuleParamDiscrete("Stereo", 2, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamMapped("Scale", 1, false, 0.0f, 1.0f, 0.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("SmoothOn", 1, false, 0.0f, 1.0f, 0.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("FMAmount", 1, false, 0.0f, 1.0f, 0.0f, 0.0f));
    for (uint32_t b = 1; b <= N; ++b)
    {
        params.push_back(ModuleParam::ModuleParamDiscrete("On" + std::to_string(b), 2, 0.0f, 1.0f));
    }
    for (uint32_t b = 1; b <= N; ++b)
    {
        params.push_back(ModuleParam::ModuleParamDiscrete("Mode" + std::to_string(b), 6, 0.0f, 1.0f));
    }
    for (uint32_t b = 1; b <= N; ++b)
    {
        params.push_back(
            ModuleParam::ModuleParamMapped("Gain" + std::to_string(b), 1, false, -20.0f, 20.0f, 0.0f, 0.0f));
    }
    for (uint32_t b = 1; b <= N; ++b)
    {
        params.push_back(
            ModuleParam::ModuleParamMapped("Cutoff" + std::to_string(b), 1, false, 20.0f, 20000.0f, 0.0f, 0.0f));
    }
    for (uint32_t b = 1; b <= N; ++b)
    {
        params.push_back(ModuleParam::ModuleParamMapped("Q" + std::to_string(b), 1, false, 0.1f, 20.0f, 0.0f, 0.0f));
    }
    return params;
}

template <uint32_t N>
ParamEq<N>::ParamEq(std::string name) : UnitModule(std::move(name), kNumInputs, kNumOutputs, MakeParameters())
{
    mASmoothers.assign(N, SmootherLPF(kGainSmoothTime, 1));
    mWSmoothers.assign(N, SmootherLPF(kCutoffSmoothTime, 1));
    mKSmoothers.assign(N, SmootherLPF(kQSmoothTime, 1));
    SetParameterNormalized(eStereo, 1.0f);
    SetParameterNormalized(eFMAmount, 0.0f);
}

template <uint32_t N>
ParamEq<N>::~ParamEq() = default;

template <uint32_t N>
void ParamEq<N>::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    mInvSampleRate = 1.0f / sampleRate;
    const uint32_t steps = std::max(maxBlockSize, 1u);
    for (uint32_t b = 0; b < N; ++b)
    {
        mBands[b].Init(maxBlockSize);
        const ModuleParam& cutoff = GetParameter(CutoffId(b));
        mWMin[b] = cutoff.mMin / sampleRate;
        mWMax[b] = cutoff.mMax / sampleRate;
    }
    auto setUp = [&](SmootherLPF& smoother)
    {
        smoother.mStepSamples = steps;
        smoother.SetSampleRate(static_cast<double>(sampleRate));
    };
    for (uint32_t b = 0; b < N; ++b)
    {
        setUp(mASmoothers[b]);
        setUp(mWSmoothers[b]);
        setUp(mKSmoothers[b]);
    }
    setUp(mFMSmoother);
}

template <uint32_t N>
void ParamEq<N>::DoReset(bool)
{
    for (ParamEqBand& band : mBands)
    {
        band.ClearState();
        band.RequestSnap();
    }
}

template <uint32_t N>
float ParamEq<N>::FMValue(const ModuleBlock& block) const noexcept
{
    const float* fm = GetModulationInput(block, kFMInput);
    return fm != nullptr ? fm[0] : 0.0f;
}

template <uint32_t N>
bool ParamEq<N>::UpdateParameters(const ModuleBlock& block)
{
    if (IsParameterChanged(eStereo))
    {
        mStereo = mParams[eStereo].GetNormalizedValue() > 0.5f;
        for (ParamEqBand& band : mBands)
        {
            band.ClearState();
            band.RequestSnap();
        }
    }
    mScale = mParams[eScale].GetModulatedValue(block, kScaleInput);
    if (IsParameterChanged(eSmoothOn))
    {
        mSmoothing = mParams[eSmoothOn].GetPlainValue() > 0.5f;
    }
    const float x = FMValue(block);
    const float amountScale = mScale * kDbToAmplitude;
    if (mResetPending)
    {
        for (uint32_t b = 0; b < N; ++b)
        {
            const float q = mParams[QId(b)].GetModulatedValue(block, QInput(b));
            const float gain = mParams[GainId(b)].GetModulatedValue(block, GainInput(b));
            const float cutoff = mParams[CutoffId(b)].GetModulatedValue(block, CutoffInput(b));
            mKSmoothers[b].SetValuePrecise(static_cast<double>(1.0f / q));
            mASmoothers[b].SetValuePrecise(static_cast<double>(std::exp2(gain * amountScale)));
            mWSmoothers[b].SetValuePrecise(static_cast<double>(cutoff * mInvSampleRate));
        }
        const float f = mParams[eFMAmount].GetModulatedValue(block, kFMAmountInput);
        const float multiplier = f > 0.0f ? std::exp2(10.0f * f * x) : 1.0f;
        mFMSmoother.SetValuePrecise(static_cast<double>(multiplier));
        mFMMultiplier = multiplier;
    }

    const float f = mParams[eFMAmount].GetModulatedValue(block, kFMAmountInput);
    mLastFMAmount = f;
    mFMSmoother.SetTargetPrecise(static_cast<double>(std::exp2(10.0f * f * x)));
    mFMMultiplier = mFMSmoother.Process();

    for (uint32_t b = 0; b < N; ++b)
    {
        ParamEqBand& band = mBands[b];
        if (IsParameterChanged(OnId(b)))
        {
            mActive[b] = mParams[OnId(b)].GetNormalizedValue() > 0.5f;
            band.ClearState();
            band.RequestSnap();
        }
        bool typeJustChanged = false;
        if (IsParameterChanged(ModeId(b)))
        {
            const float mode = mParams[ModeId(b)].GetPlainValue();
            mTypes[b] = std::clamp(static_cast<int32_t>(mode), 0, static_cast<int32_t>(ParamEqBand::eHighShelf));
            typeJustChanged = true;
        }
        const int32_t type = mTypes[b];
        const bool gainBearing = type >= ParamEqBand::eLowShelf;
        const float gain = mParams[GainId(b)].GetModulatedValue(block, GainInput(b));
        const float cutoff = mParams[CutoffId(b)].GetModulatedValue(block, CutoffInput(b));
        const float q = mParams[QId(b)].GetModulatedValue(block, QInput(b));
        float a = gainBearing ? std::exp2(gain * amountScale) : 0.0f;
        float w = 0.0f;
        float k = 0.0f;
        if (!mSmoothing)
        {
            w = std::clamp(cutoff * mInvSampleRate * mFMMultiplier, mWMin[b], mWMax[b]);
            k = 1.0f / q;
        }
        else
        {
            if (gainBearing)
            {
                if (typeJustChanged)
                {
                    mASmoothers[b].SetValuePrecise(static_cast<double>(a));
                }
                else
                {
                    mASmoothers[b].SetTargetPrecise(static_cast<double>(a));
                }
                a = mASmoothers[b].Process();
            }
            mWSmoothers[b].SetTargetPrecise(static_cast<double>(cutoff * mInvSampleRate));
            w = std::clamp(mWSmoothers[b].Process() * mFMMultiplier, mWMin[b], mWMax[b]);
            mKSmoothers[b].SetTargetPrecise(static_cast<double>(1.0f / q));
            k = mKSmoothers[b].Process();
        }
        band.ComputeCoefficients(type, a, w, k);
        band.FillArrays();
    }
    return true;
}

template <uint32_t N>
bool ParamEq<N>::Process(const ModuleBlock& block)
{
    auto input = [&](uint32_t i) -> const float*
    { return block.mInputs != nullptr && i < block.mNumInputs ? block.mInputs[i] : nullptr; };
    auto output = [&](uint32_t i) -> float*
    { return block.mOutputs != nullptr && i < block.mNumOutputs ? block.mOutputs[i] : nullptr; };
    const float* in0 = input(0);
    float* out0 = output(0);
    if (in0 == nullptr || out0 == nullptr)
    {
        return true;
    }
    const float* in1 = mStereo ? input(1) : nullptr;
    float* out1 = mStereo ? output(1) : nullptr;
    if (in1 == nullptr || out1 == nullptr)
    {
        in1 = nullptr;
        out1 = nullptr;
    }
    const uint32_t frames = block.mNumFrames;
    bool first = true;
    for (uint32_t b = 0; b < N; ++b)
    {
        if (!mActive[b])
        {
            continue;
        }
        mBands[b].Process(first ? in0 : out0, first ? in1 : out1, out0, out1, frames);
        first = false;
    }
    if (first)
    {
        if (in0 != out0)
        {
            platform::VectorCopy(out0, in0, frames);
        }
        if (in1 != nullptr && in1 != out1)
        {
            platform::VectorCopy(out1, in1, frames);
        }
    }
    return true;
}

template class ParamEq<2>;
template class ParamEq<3>;
template class ParamEq<5>;

} // namespace Quorvel::dsp
