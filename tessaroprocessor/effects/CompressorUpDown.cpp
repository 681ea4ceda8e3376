#include "tessaroprocessor/effects/CompressorUpDown.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinear = 1;
constexpr uint32_t kExponential = 4;
// log2(10) / 20 and the same divided by 100 (for a dB value scaled by a percentage).
constexpr float kDbToLog2 = 0.1660964f;
constexpr float kDbPercentToLog2 = 0.001660964f;
// Ratios above this count as infinite.
constexpr float kInfiniteRatio = 100.0f;
constexpr float kFloorLimitDb = -100.0f;
// The key must come within this many dB of the floor to count as present.
constexpr float kPresenceWindowDb = 20.0f;

ModuleParam Mapped(const char* name, uint32_t kind, float min, float max, float curve)
{
    return ModuleParam::ModuleParamMapped(name, kind, false, min, max, curve, 0.5f);
}

ModuleParam Switch(const char* name)
{
    return ModuleParam::ModuleParamDiscrete(name, 2, 0.0f, 1.0f);
}

std::vector<ModuleParam> MakeParams()
{
    std::vector<ModuleParam> params;
    params.reserve(CompressorUpDown::eNumParams - 1);
    params.push_back(Mapped("InputGain", kLinear, -24.0f, 24.0f, 1.0f));
    params.push_back(Mapped("OutputGain", kLinear, -24.0f, 24.0f, 1.0f));
    params.push_back(Mapped("AttackGR", kExponential, 0.1f, 5000.0f, 10.0f));
    params.push_back(Mapped("ReleaseGR", kExponential, 0.1f, 5000.0f, 10.0f));
    params.push_back(Mapped("EnvFollowerAttack", kExponential, 0.1f, 5000.0f, 10.0f));
    params.push_back(Mapped("EnvFollowerRelease", kExponential, 0.1f, 5000.0f, 10.0f));
    params.push_back(Mapped("ThresholdBelow", kLinear, -80.0f, 0.0f, 1.0f));
    params.push_back(Mapped("ThresholdAbove", kLinear, -80.0f, 0.0f, 1.0f));
    params.push_back(Mapped("RatioBelow", kExponential, 0.25f, 101.0f, 9.75f));
    params.push_back(Mapped("RatioAbove", kExponential, 0.75f, 101.0f, 9.75f));
    params.push_back(Mapped("KneeWidth", kLinear, 0.0f, 30.0f, 1.0f));
    params.push_back(Switch("StereoMode"));
    params.push_back(Switch("RMS"));
    params.push_back(Mapped("Amount", kLinear, 0.0f, 100.0f, 1.0f));
    params.push_back(Mapped("Time", kExponential, 10.0f, 1000.0f, 4.6f));
    params.push_back(Mapped("OutInputLevelL", kLinear, -80.0f, 0.0f, 1.0f));
    params.push_back(Mapped("OutInputLevelR", kLinear, -80.0f, 0.0f, 1.0f));
    params.push_back(Mapped("OutOutputLevelL", kLinear, -80.0f, 0.0f, 1.0f));
    params.push_back(Mapped("OutOutputLevelR", kLinear, -80.0f, 0.0f, 1.0f));
    params.emplace_back("LinkedInputGains");
    params.push_back(Mapped("Attack", kExponential, 0.2f, 50.0f, 8.23f));
    params.push_back(Mapped("Release", kExponential, 0.1f, 20.0f, 6.1f));
    params.emplace_back("BelowEnabled");
    return params;
}

} // namespace

CompressorUpDown::CompressorUpDown(std::string name) : Base(std::move(name), eNumInputs, 2)
{
    mNumChannels = 2;
    AddParameters(MakeParams());

    SetParameterValue(eInputGain, 0.0f);
    SetParameterValue(eOutputGain, 0.0f);
    SetParameterValue(eThresholdBelow, -60.0f);
    SetParameterValue(eThresholdAbove, -20.0f);
    SetParameterValue(eRatioBelow, 1.0f);
    SetParameterValue(eRatioAbove, 1.0f);
    SetParameterValue(eKneeWidth, 20.0f);
    SetParameterNormalized(eStereoMode, 0.0f);
    SetParameterNormalized(eRMS, 1.0f);
    SetParameterValue(eAmount, 100.0f);
    SetParameterValue(eTime, 100.0f);

    // Level meter 10 ms and key power 1 ms; Init recomputes the coefficients for the real rate.
    auto& meter = GetSmoother<eLevelMeter>();
    meter.mSampleRate = 48000.0f;
    meter.SetTimeS(0.01f);
    auto& key = GetSmoother<eKeyPower>();
    key.mSampleRate = 48000.0f;
    key.SetTimeS(0.001f);
}

CompressorUpDown::~CompressorUpDown() = default;

float CompressorUpDown::FastPow2Rounded(float v) noexcept
{
    if (!(v == v))
    {
        return 0.0f;
    }
    const float p = std::clamp(v, -126.0f, 127.99f);
    const float z = p - static_cast<float>(static_cast<int32_t>(p)) + (p < 0.0f ? 1.0f : 0.0f);
    const float w = p + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z;
    const float scaled = 4194304.0f * w;
    const auto whole = static_cast<uint32_t>(scaled);
    const uint32_t bits = 2u * whole + ((scaled - static_cast<float>(whole)) >= 0.5f ? 1u : 0u);
    return std::bit_cast<float>(bits);
}

float CompressorUpDown::FastLog2(float x) noexcept
{
    const auto i = std::bit_cast<uint32_t>(x);
    const float m = std::bit_cast<float>((i & 0x007FFFFFu) | 0x3F000000u);
    return static_cast<float>(i) * 1.1920929e-7f - 124.22552f - 1.4980303f * m - 1.72588f / (0.35208872f + m);
}

float CompressorUpDown::TimeCoefficient(float ms, float sampleRate) noexcept
{
    const double denominator = static_cast<double>(ms) * 0.00010811 * sampleRate;
    if (!(denominator > 0.0))
    {
        return 1.0f;
    }
    return static_cast<float>(1.0 - std::exp(-1.0 / denominator));
}

float CompressorUpDown::BelowGainDb(float levelDb, float thresholdDb, float slope, float kneeWidthDb) noexcept
{
    const float d = levelDb - thresholdDb;
    if (kneeWidthDb == 0.0f)
    {
        return d < 0.0f ? d * (slope - 1.0f) : 0.0f;
    }
    if (std::fabs(2.0f * d) <= kneeWidthDb)
    {
        const float k = d - 0.5f * kneeWidthDb;
        return (1.0f - slope) * k * k / (2.0f * kneeWidthDb);
    }
    return 2.0f * d < -kneeWidthDb ? d * (slope - 1.0f) : 0.0f;
}

float CompressorUpDown::AboveGainDb(float levelDb, float thresholdDb, float slope, float kneeWidthDb) noexcept
{
    const float e = levelDb - thresholdDb;
    if (kneeWidthDb == 0.0f)
    {
        return e > 0.0f ? e * (slope - 1.0f) : 0.0f;
    }
    if (std::fabs(2.0f * e) <= kneeWidthDb)
    {
        const float k = e + 0.5f * kneeWidthDb;
        return -(1.0f - slope) * k * k / (2.0f * kneeWidthDb);
    }
    return 2.0f * e > kneeWidthDb ? e * (slope - 1.0f) : 0.0f;
}

void CompressorUpDown::DoInitDynamics(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    mMaxBlockSize = maxBlockSize;
    mLaneSize = std::max<uint32_t>((maxBlockSize + 3u) & ~3u, 4u);
    mScratch.assign(static_cast<size_t>(11) * mLaneSize, 0.0f);
    float* base = mScratch.data();
    float** lanes[] = {&mAmountBuf,  &mBelowSlopeBuf, &mLevelBuf,    &mFloorBuf,       &mKeyBuf,        &mGainDbBuf,
                       &mOutGainBuf, &mAudioBuf[0],   &mAudioBuf[1], &mKeyAudioBuf[0], &mKeyAudioBuf[1]};
    for (size_t k = 0; k < std::size(lanes); ++k)
    {
        *lanes[k] = base + k * mLaneSize;
    }

    const uint32_t blockStep = maxBlockSize > 0 ? maxBlockSize : 1u;
    for (SmootherLPF* smoother : {&mInputGain, &mRatioBelow, &mRatioAbove, &mThresholdBelow, &mThresholdAbove})
    {
        smoother->mStepSamples = blockStep;
        smoother->SetSampleRate(sampleRate);
    }
    mOutputGain.mStepSamples = 1;
    mOutputGain.SetSampleRate(sampleRate);
    mAmount.mStepSamples = 1;
    mAmount.SetInterpolationSteps(maxBlockSize);
    mAmount.SetSampleRate(sampleRate);

    auto& presence = GetSmoother<ePresence>();
    presence.mAttackCoef = static_cast<float>(1.0 - std::exp(-308.3279 / sampleRate));
    presence.mReleaseCoef = static_cast<float>(1.0 - std::exp(-924.98376 / sampleRate));
}

void CompressorUpDown::DoResetDynamics(bool /*hard*/)
{
    const float amount = mParams[eAmount].GetPlainValue();
    mInputGain.SetValuePrecise(FastPow2Rounded(mParams[eInputGain].GetPlainValue() * amount * kDbPercentToLog2));
    mRatioBelow.SetValuePrecise(mParams[eRatioBelow].GetPlainValue());
    mRatioAbove.SetValuePrecise(mParams[eRatioAbove].GetPlainValue());
    mThresholdBelow.SetValuePrecise(mParams[eThresholdBelow].GetPlainValue());
    mThresholdAbove.SetValuePrecise(mParams[eThresholdAbove].GetPlainValue());
    mAmount.SetValue(amount);
    for (uint32_t id = eOutInputLevelL; id <= eOutOutputLevelR; ++id)
    {
        SetParameterNormalized(id, 0.0f);
    }
}

float CompressorUpDown::OutputGainDb(const ModuleBlock& block) noexcept
{
    return mParams[eOutputGain].GetModulatedValue(block, eInputOutputGainMod);
}

void CompressorUpDown::UpdateTimes(bool attackGR, bool releaseGR, bool envAttack, bool envRelease) noexcept
{
    const float time = mParams[eTime].GetPlainValue() * 0.01f;
    auto coefficient = [&](uint32_t base, uint32_t multiplier)
    {
        const float ms =
            std::clamp(time * mParams[multiplier].GetPlainValue() * mParams[base].GetPlainValue(), 0.1f, 5000.0f);
        return TimeCoefficient(ms, mSampleRate);
    };
    auto& gain = GetSmoother<eGainFollower>();
    auto& envelope = GetSmoother<eEnvelope>();
    if (attackGR)
    {
        gain.mAttackCoef = coefficient(eAttackGR, eAttack);
    }
    if (releaseGR)
    {
        gain.mReleaseCoef = coefficient(eReleaseGR, eRelease);
    }
    if (envAttack)
    {
        envelope.mAttackCoef = coefficient(eEnvFollowerAttack, eAttack);
    }
    if (envRelease)
    {
        envelope.mReleaseCoef = coefficient(eEnvFollowerRelease, eRelease);
    }
}

bool CompressorUpDown::UpdateDynamicsParameters(const ModuleBlock& block)
{
    auto changed = [&](uint32_t id) { return IsOwnParameterChanged(id); };

    if (mResetPending)
    {
        const float m = OutputGainDb(block);
        mOutputGain.SetValuePrecise(std::exp2(m * mParams[eAmount].GetPlainValue() * kDbPercentToLog2));
    }
    if (changed(eBelowEnabled))
    {
        mBelowEnabled = mParams[eBelowEnabled].GetPlainValue();
    }
    if (changed(eLinkedInputGains))
    {
        mLinkedInputGains = mParams[eLinkedInputGains].GetPlainValue() > 0.5f;
    }

    const bool timeChanged = changed(eTime);
    const bool attackChanged = changed(eAttack);
    const bool releaseChanged = changed(eRelease);
    UpdateTimes(changed(eAttackGR) || timeChanged || attackChanged,
                changed(eReleaseGR) || timeChanged || releaseChanged,
                changed(eEnvFollowerAttack) || timeChanged || attackChanged,
                changed(eEnvFollowerRelease) || timeChanged || releaseChanged);

    if (changed(eThresholdBelow))
    {
        mThresholdBelow.SetTargetPrecise(mParams[eThresholdBelow].GetPlainValue());
    }
    if (changed(eThresholdAbove))
    {
        mThresholdAbove.SetTargetPrecise(mParams[eThresholdAbove].GetPlainValue());
    }
    if (changed(eRatioBelow))
    {
        mRatioBelow.SetTargetPrecise(mParams[eRatioBelow].GetPlainValue());
    }
    if (changed(eRatioAbove))
    {
        mRatioAbove.SetTargetPrecise(mParams[eRatioAbove].GetPlainValue());
    }

    const bool amountChanged = changed(eAmount);
    const float amount = mParams[eAmount].GetPlainValue();
    if (amountChanged)
    {
        if (mResetPending)
        {
            mAmount.SetValue(amount);
        }
        else
        {
            mAmount.SetTarget(amount);
        }
    }
    if (changed(eStereoMode))
    {
        mLinked = mParams[eStereoMode].GetNormalizedValue() >= 0.5f;
    }
    if (changed(eRMS))
    {
        mRms = mParams[eRMS].GetNormalizedValue() >= 0.5f;
        GetSmoother<eEnvelope>().ZeroStates();
    }
    if (changed(eKneeWidth))
    {
        mKneeWidth = mParams[eKneeWidth].GetPlainValue();
        mKneeIsZero = mKneeWidth == 0.0f;
    }
    if (changed(eInputGain) || (amountChanged && !mLinkedInputGains))
    {
        mInputGain.SetTargetPrecise(FastPow2Rounded(amount * kDbPercentToLog2 * mParams[eInputGain].GetPlainValue()));
    }
    mOutputGain.SetTargetPrecise(FastPow2Rounded(amount * kDbPercentToLog2 * OutputGainDb(block)));
    return true;
}

void CompressorUpDown::ComputeGain(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mLaneSize);
    if (n == 0 || mScratch.empty())
    {
        return;
    }
    auto input = [&](uint32_t index) -> const float*
    { return index < block.mNumInputs && block.mInputs != nullptr ? block.mInputs[index] : nullptr; };
    auto output = [&](uint32_t index) -> float*
    { return index < block.mNumOutputs && block.mOutputs != nullptr ? block.mOutputs[index] : nullptr; };

    // 1-2. Input gain (one value per block) and the per-sample output gain.
    const auto gIn = static_cast<float>(mInputGain.Process());
    mOutputGain.ProcessBlock(mOutGainBuf, n);

    // 3. Channels and the input-gained audio and key. A missing key channel listens to the audio itself.
    const float* in[2] = {input(eInputLeft), input(eInputRight)};
    if (in[0] == nullptr)
    {
        mNumChannels = 0;
        return;
    }
    mNumChannels = in[1] != nullptr ? 2u : 1u;
    for (uint32_t c = 0; c < mNumChannels; ++c)
    {
        const float* key = input(eInputKeyLeft + c);
        if (key == nullptr)
        {
            key = in[c];
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            mAudioBuf[c][i] = in[c][i] * gIn;
            mKeyAudioBuf[c][i] = key[i] * gIn;
        }
    }

    // 4. Block values of thresholds and ratios; the per-sample amount.
    const auto tb = static_cast<float>(mThresholdBelow.Process());
    const auto ta = static_cast<float>(mThresholdAbove.Process());
    const auto rb = static_cast<float>(mRatioBelow.Process());
    const auto ra = static_cast<float>(mRatioAbove.Process());
    mAmount.ProcessBlock(mAmountBuf, n);
    const float ib = rb > kInfiniteRatio ? 0.0f : 1.0f / rb;
    const float ia = ra > kInfiniteRatio ? 0.0f : 1.0f / ra;

    // 5. One detector for linked stereo, else one per channel.
    const bool linked = mLinked && mNumChannels == 2;
    const uint32_t detectors = linked ? 1u : mNumChannels;

    auto& meter = GetSmoother<eLevelMeter>();
    auto& keyPower = GetSmoother<eKeyPower>();
    auto& envelope = GetSmoother<eEnvelope>();
    auto& presence = GetSmoother<ePresence>();
    auto& gainFollower = GetSmoother<eGainFollower>();
    const bool weighted = mRms && rb > 1.0f;
    const float knee = mKneeIsZero ? 0.0f : mKneeWidth;

    for (uint32_t c = 0; c < detectors; ++c)
    {
        // 6.1-6.2 Level and key followers.
        for (uint32_t i = 0; i < n; ++i)
        {
            float x;
            float k;
            if (linked)
            {
                const float a0 = mAudioBuf[0][i];
                const float a1 = mAudioBuf[1][i];
                x = mRms ? std::max(a0 * a0, a1 * a1) : std::max(std::fabs(a0), std::fabs(a1));
                const float k0 = mKeyAudioBuf[0][i];
                const float k1 = mKeyAudioBuf[1][i];
                k = std::max(k0 * k0, k1 * k1);
            }
            else
            {
                const float a = mAudioBuf[c][i];
                x = mRms ? a * a : std::fabs(a);
                const float kc = mKeyAudioBuf[c][i];
                k = kc * kc;
            }
            meter.Step(c, x);
            mLevelBuf[i] = envelope.Step(c, x);
            mKeyBuf[i] = keyPower.Step(c, k);
        }

        // 6.3 Below slope, level in dB, floor and presence input.
        for (uint32_t i = 0; i < n; ++i)
        {
            const float s = 1.0f + mAmountBuf[i] * 0.01f * mBelowEnabled * (ib - 1.0f);
            mBelowSlopeBuf[i] = s;
            const float level = mRms ? std::sqrt(mLevelBuf[i]) : mLevelBuf[i];
            const float floorDb = std::max(mFloorA * s * s + mFloorB * s + mFloorC + tb, kFloorLimitDb);
            mFloorBuf[i] = floorDb;
            mLevelBuf[i] = std::max(LevelDb(level), floorDb);
            const float keyDb = LevelDb(std::sqrt(std::max(mKeyBuf[i], 0.0f)));
            mKeyBuf[i] = keyDb >= floorDb - kPresenceWindowDb ? 1.0f : 0.0f;
        }

        // 6.4 Gain computer, presence weight and the gain follower in dB.
        float y = gainFollower.mState[c];
        for (uint32_t i = 0; i < n; ++i)
        {
            const float p = presence.Step(c, mKeyBuf[i]);
            const float sa = 1.0f + mAmountBuf[i] * 0.01f * (ia - 1.0f);
            const float l = mLevelBuf[i];
            const float gb = BelowGainDb(l, tb, mBelowSlopeBuf[i], knee);
            const float ga = AboveGainDb(l, ta, sa, knee);
            const float weight = weighted ? p : 1.0f;
            const float g = weight * gb + ga;
            const float coef = std::fabs(g) <= std::fabs(y) ? gainFollower.mReleaseCoef : gainFollower.mAttackCoef;
            y += (g - y) * coef;
            mGainDbBuf[i] = y;
        }
        gainFollower.mState[c] = y;

        // 6.5 Linear gain per sample.
        float* out = output(linked ? 1u : c);
        if (out == nullptr)
        {
            out = output(0);
        }
        if (out == nullptr)
        {
            continue;
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            out[i] = mOutGainBuf[i] * gIn * FastPow2Rounded(mGainDbBuf[i] * kDbToLog2);
        }
        if (linked)
        {
            float* out0 = output(0);
            if (out0 != nullptr && out0 != out)
            {
                std::copy(out, out + n, out0);
            }
        }
    }

    // 7. Meters.
    float levels[2] = {0.0f, 0.0f};
    for (uint32_t c = 0; c < detectors; ++c)
    {
        const float state = meter.mState[c];
        levels[c] = LevelDb(mRms ? std::sqrt(std::max(state, 0.0f)) : state);
    }
    SetParameterValue(eOutInputLevelL, levels[0]);
    SetParameterValue(eOutInputLevelR, levels[1]);
    SetParameterValue(eOutOutputLevelL, std::clamp(levels[0] + gainFollower.mState[0], -80.0f, 0.0f));
    SetParameterValue(eOutOutputLevelR, std::clamp(levels[1] + gainFollower.mState[1], -80.0f, 0.0f));
}

} // namespace Quorvel::dsp
