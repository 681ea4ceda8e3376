#include "tessaroprocessor/sources/EngineEQ.h"

#include "tessaroprocessor/core/ConstantTables.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinearMapping = 1;
// ln(64): the envelope moves the cutoffs by 64^(amount x envelope), six octaves per unit.
constexpr float kLn64 = 4.15888308f;
// ln(FLT_MAX): the largest argument whose exponential is still finite.
constexpr float kExpArgLimit = 88.3762626f;
// The tangent approximation holds up to this argument (pi x 20000 / 44100 is just below it).
constexpr float kMaxTanArgument = 1.425f;
// States smaller than this are flushed to 0 so that a decaying tail never reaches the denormal range.
constexpr float kStateFloor = 1e-20f;
constexpr float kFallbackSampleRate = 44100.0f;

std::vector<ModuleParam> MakeEngineEQParams()
{
    std::vector<ModuleParam> params;
    params.reserve(EngineEQ::eNumEngineEQParams);
    params.emplace_back("HPFCutoff", kLinearMapping, false, 0.0f, 96.0f, 0.0f, 0.0f);
    params.emplace_back("LPFCutoff", kLinearMapping, false, 0.0f, 96.0f, 0.0f, 0.0f);
    params.emplace_back("KeyTrackNote", kLinearMapping, false, 0.0f, 120.0f, 0.0f, 0.0f);
    params.emplace_back("KeyTrackMultiplier", kLinearMapping, false, 0.015625f, 64.0f, 0.0f, 0.0f);
    params.emplace_back("PitchEnvAmount", kLinearMapping, false, 0.0f, 1.0f, 0.0f, 0.0f);
    return params;
}

// Clamps to lo..hi; a value that is not a number gives lo.
inline float ClampOrLow(float v, float lo, float hi) noexcept
{
    v = v > lo ? v : lo;
    return v < hi ? v : hi;
}

// Note-table frequency of the integer part of a note number; notes outside the table are held to its ends.
float TrackedNoteFrequency(float note) noexcept
{
    constexpr auto kLast = static_cast<uint32_t>(NoteFrequencies.size() - 1);
    uint32_t index = 0;
    if (note >= static_cast<float>(kLast))
    {
        index = kLast;
    }
    else if (note > 0.0f)
    {
        index = static_cast<uint32_t>(note);
    }
    return NoteFrequencies[index];
}

// e^x in single precision for x in [-kExpArgLimit, kExpArgLimit]: x = n ln 2 + r with |r| <= ln 2 / 2, e^r from a
// degree-5 polynomial (relative error about 1e-7), 2^n built from its exponent bits. The power is held to the normal
// range, so the result is always finite and positive.
inline float ExpApprox(float x) noexcept
{
    constexpr float kLog2e = 1.44269504f;
    // ln 2 split in a part exact in float and the rest.
    constexpr float kLn2Hi = 0.693359375f;
    constexpr float kLn2Lo = -2.12194440e-4f;
    const float t = x * kLog2e + 0.5f;
    int32_t n = static_cast<int32_t>(t);
    n -= (static_cast<float>(n) > t) ? 1 : 0; // floor
    n = std::clamp(n, -126, 127);
    const float fn = static_cast<float>(n);
    const float r = (x - fn * kLn2Hi) - fn * kLn2Lo;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * (r * r) + r + 1.0f;
    const float scale = std::bit_cast<float>(static_cast<uint32_t>(n + 127) << 23);
    return p * scale;
}

// tan(x) for 0 <= x <= kMaxTanArgument by the [7/6] Pade approximant.
inline float TanApprox(float x) noexcept
{
    const float x2 = x * x;
    const float x4 = x2 * x2;
    const float x6 = x4 * x2;
    const float num = x * (x6 - 378.0f * x4 + 17325.0f * x2 - 135135.0f);
    const float den = 28.0f * x6 - 3150.0f * x4 + 62370.0f * x2 - 135135.0f;
    return num / den;
}

inline float FlushTiny(float v) noexcept
{
    return std::fabs(v) < kStateFloor ? 0.0f : v;
}

} // namespace

inline void EngineEQ::SFilterSection::Step(float cutoff, float& left, float& right, bool highPassOutput) noexcept
{
    const float g = TanApprox(mCoefScale * cutoff);
    const float gk = g + kDamping;
    const float h = 1.0f / (1.0f + g * gk);
    float v[2] = {left, right};
    for (uint32_t c = 0; c < 2; ++c)
    {
        const float yh = (v[c] - gk * mS1[c] - mS2[c]) * h;
        const float yb = mS1[c] + g * yh;
        const float yl = mS2[c] + g * yb;
        mS1[c] = FlushTiny(yb + g * yh);
        mS2[c] = FlushTiny(yl + g * yb);
        v[c] = highPassOutput ? yh : yl;
    }
    left = v[0];
    right = v[1];
    mG = g;
    mH = h;
    mGK = gk;
}

EngineEQ::EngineEQ(std::string name)
    : UnitModule(std::move(name), eNumEngineEQInputs, kNumOutputs, MakeEngineEQParams())
{
}

EngineEQ::~EngineEQ() = default;

void EngineEQ::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    const float rate = sampleRate > 0.0f && std::isfinite(sampleRate) ? sampleRate : kFallbackSampleRate;
    const uint32_t blockSize = std::max(maxBlockSize, 1u);
    const uint32_t areaLength = ((blockSize - 1) & ~3u) + 4;
    mBuffer = platform::MakeAlignedArray<float>(static_cast<size_t>(areaLength) * 3);
    mAreaLength = areaLength;
    mLowPassCutoff = mBuffer.get();
    mHighPassCutoff = mLowPassCutoff + areaLength;
    mGain = mHighPassCutoff + areaLength;

    const float coefScale = std::numbers::pi_v<float> / rate;
    mLowPass.mCoefScale = coefScale;
    mHighPass.mCoefScale = coefScale;
    mLowPass.Clear();
    mHighPass.Clear();
    mCutoffLimit = std::min(kMaxCutoff, kMaxTanArgument / coefScale);

    mFade.SetSampleRate(rate);
    mMaxBlockSize = maxBlockSize;
}

void EngineEQ::DoReset(bool /*hard*/)
{
    mLowPass.Clear();
    mHighPass.Clear();
}

bool EngineEQ::UpdateParameters(const ModuleBlock& block)
{
    const bool reset = mResetPending;
    // 1. A reset starts at full gain. A switch in progress loses its fade but still happens: the filters take the
    // position their parameters hold now.
    if (reset)
    {
        mFade.SetValue(1.0f);
        if (mSwitchPending)
        {
            CompleteSwitch();
        }
    }

    // 2. Key tracking and cutoffs.
    bool baseChanged = false;
    if (IsParameterChanged(eKeyTrackNote))
    {
        mTrackedFrequency = TrackedNoteFrequency(mParams[eKeyTrackNote].GetPlainValue());
        baseChanged = true;
    }
    if (IsParameterChanged(eKeyTrackMultiplier))
    {
        mMultiplier = mParams[eKeyTrackMultiplier].GetPlainValue();
        baseChanged = true;
    }
    if (IsParameterChanged(eLPFCutoff))
    {
        ModuleParam& param = mParams[eLPFCutoff];
        mLowPassRatio = std::exp2(param.GetPlainValue() / 12.0f);
        const bool wanted = param.GetNormalizedValue() < 1.0f;
        if (reset || wanted == mLowPassOn)
        {
            mLowPassOn = wanted;
        }
        else
        {
            // The flag changes once the output has faded out.
            mSwitchPending = true;
            mLowPassSwitchPending = true;
            mFade.SetTarget(0.0f);
        }
        baseChanged = true;
    }
    if (IsParameterChanged(eHPFCutoff))
    {
        ModuleParam& param = mParams[eHPFCutoff];
        mHighPassRatio = std::exp2(param.GetPlainValue() / 12.0f);
        const bool wanted = param.GetNormalizedValue() > 0.0f;
        if (reset || wanted == mHighPassOn)
        {
            mHighPassOn = wanted;
        }
        else
        {
            mSwitchPending = true;
            mHighPassSwitchPending = true;
            mFade.SetTarget(0.0f);
        }
        baseChanged = true;
    }
    if (baseChanged)
    {
        const float base = mMultiplier * mTrackedFrequency;
        mLowPassBase = base * mLowPassRatio;
        mHighPassBase = base * mHighPassRatio;
    }

    // 3. Envelope depth of this block.
    mEnvelopeAmount = mParams[ePitchEnvAmount].GetModulatedValue(block, eInputPitchEnvAmountModulation);

    // 4. A switch completes once the output has faded out; the flags are read again from the parameters now, so
    // several crossings during one fade end in the latest position.
    if (mSwitchPending && mFade.IsSettled())
    {
        CompleteSwitch();
        mFade.SetTarget(1.0f);
    }

    // 5. The fade gain of the block (Process continues it for frames beyond the work area).
    if (mGain != nullptr)
    {
        mFade.ProcessBlock(mGain, std::min(block.mNumFrames, mAreaLength));
    }
    return true;
}

void EngineEQ::CompleteSwitch() noexcept
{
    mSwitchPending = false;
    if (mLowPassSwitchPending)
    {
        mLowPassOn = mParams[eLPFCutoff].GetNormalizedValue() < 1.0f;
        mLowPass.Clear();
        mLowPassSwitchPending = false;
    }
    if (mHighPassSwitchPending)
    {
        mHighPassOn = mParams[eHPFCutoff].GetNormalizedValue() > 0.0f;
        mHighPass.Clear();
        mHighPassSwitchPending = false;
    }
}

bool EngineEQ::Process(const ModuleBlock& block)
{
    const uint32_t total = block.mNumFrames;
    float* out0 = nullptr;
    float* out1 = nullptr;
    if (block.mOutputs != nullptr)
    {
        out0 = block.mNumOutputs > 0 ? block.mOutputs[0] : nullptr;
        out1 = block.mNumOutputs > 1 ? block.mOutputs[1] : nullptr;
    }
    const float* in0 = nullptr;
    const float* in1 = nullptr;
    const float* envelope = nullptr;
    if (block.mInputs != nullptr)
    {
        in0 = block.mNumInputs > eInputLeft ? block.mInputs[eInputLeft] : nullptr;
        in1 = block.mNumInputs > eInputRight ? block.mInputs[eInputRight] : nullptr;
        envelope = block.mNumInputs > eInputPitchEnvelope ? block.mInputs[eInputPitchEnvelope] : nullptr;
    }
    if (mBuffer == nullptr || in0 == nullptr || in1 == nullptr || out0 == nullptr || out1 == nullptr)
    {
        // Not initialised or not wired as a stereo stage: silence on whatever output exists.
        if (out0 != nullptr)
        {
            platform::VectorZero(out0, total);
        }
        if (out1 != nullptr)
        {
            platform::VectorZero(out1, total);
        }
        return true;
    }

    // The work areas hold one maximum-size block; a longer block is processed in pieces, the fade continuing.
    uint32_t done = 0;
    while (done < total)
    {
        const uint32_t n = std::min(total - done, mAreaLength);
        if (done > 0)
        {
            mFade.ProcessBlock(mGain, n);
        }
        ProcessFrames(in0 + done, in1 + done, envelope != nullptr ? envelope + done : nullptr, out0 + done, out1 + done,
                      n);
        done += n;
    }
    return true;
}

void EngineEQ::ComputeCutoffs(const float* envelope, uint32_t n) noexcept
{
    const float lowBase = mLowPassBase;
    const float highBase = mHighPassBase;
    const float limit = mCutoffLimit;
    if (envelope == nullptr)
    {
        // No envelope wired: the cutoffs stay at their base.
        const float low = ClampOrLow(lowBase, kMinCutoff, limit);
        const float high = ClampOrLow(highBase, kMinCutoff, limit);
        std::fill(mLowPassCutoff, mLowPassCutoff + n, low);
        std::fill(mHighPassCutoff, mHighPassCutoff + n, high);
        return;
    }
    const float depth = kLn64 * mEnvelopeAmount;
    // Four frames at a time; a block whose length is not a multiple of 4 ends with a shorter group.
    for (uint32_t i = 0; i < n; i += 4)
    {
        const uint32_t lanes = std::min(4u, n - i);
        for (uint32_t k = 0; k < lanes; ++k)
        {
            const float x = ClampOrLow(envelope[i + k] * depth, -kExpArgLimit, kExpArgLimit);
            const float e = ExpApprox(x);
            mLowPassCutoff[i + k] = ClampOrLow(lowBase * e, kMinCutoff, limit);
            mHighPassCutoff[i + k] = ClampOrLow(highBase * e, kMinCutoff, limit);
        }
    }
}

void EngineEQ::ProcessFrames(const float* in0, const float* in1, const float* envelope, float* out0, float* out1,
                             uint32_t n) noexcept
{
    const bool lowPassOn = mLowPassOn;
    const bool highPassOn = mHighPassOn;
    if (lowPassOn || highPassOn)
    {
        ComputeCutoffs(envelope, n);
        for (uint32_t i = 0; i < n; ++i)
        {
            float left = in0[i];
            float right = in1[i];
            if (lowPassOn)
            {
                mLowPass.Step(mLowPassCutoff[i], left, right, false);
            }
            if (highPassOn)
            {
                mHighPass.Step(mHighPassCutoff[i], left, right, true);
            }
            out0[i] = left;
            out1[i] = right;
        }
    }
    else
    {
        platform::VectorCopy(out0, in0, n);
        platform::VectorCopy(out1, in1, n);
    }

    // The switch fade, four frames at a time.
    const float* gain = mGain;
    for (uint32_t i = 0; i < n; i += 4)
    {
        const uint32_t lanes = std::min(4u, n - i);
        for (uint32_t k = 0; k < lanes; ++k)
        {
            out0[i + k] *= gain[i + k];
            out1[i + k] *= gain[i + k];
        }
    }
}

} // namespace Quorvel::dsp
