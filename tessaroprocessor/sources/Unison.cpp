#include "tessaroprocessor/sources/Unison.h"

#include "basictools/Exception.h"
#include "tessaroprocessor/core/XorShift.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinearMapping = 1;
constexpr float kSmoothingTime = 0.2f;

// Limits a value to lo..hi; NaN reads as lo.
inline float Limit(float x, float lo, float hi) noexcept
{
    return x > lo ? (x < hi ? x : hi) : lo;
}

std::vector<ModuleParam> MakeUnisonParams(uint32_t maxVoices)
{
    std::vector<ModuleParam> params;
    params.reserve(Unison::eNumParams);
    params.emplace_back("Mode", 3u, 0.0f, 1.0f);
    params.emplace_back("Voices", kLinearMapping, false, 1.0f, static_cast<float>(maxVoices), 0.0f, 0.0f);
    params.emplace_back("Detune", kLinearMapping, false, 0.0f, 1.0f, 0.0f, 0.0f);
    params.emplace_back("Stereo", kLinearMapping, false, 0.0f, 1.0f, 0.0f, 0.0f);
    params.emplace_back("Chord", 12u, 0.0f, 1.0f);
    params.emplace_back("Mix", kLinearMapping, false, 0.0f, 1.0f, 0.0f, 0.0f);
    params.emplace_back("On", kLinearMapping, false, 0.0f, 1.0f, 0.0f, 0.0f);
    params.emplace_back("PhaseControl", kLinearMapping, false, 0.0f, 1.0f, 0.0f, 0.0f);
    return params;
}

uint32_t CheckedMaxVoices(uint32_t maxVoices)
{
    if (maxVoices == 0 || maxVoices > Unison::kMaxVoices)
    {
        QUORVEL_THROW("Unison: the maximum voice count must be 1 to 8.");
    }
    return maxVoices;
}

std::array<std::array<float, Unison::kMaxVoices>, 10> MakePanTable()
{
    std::array<std::array<float, Unison::kMaxVoices>, 10> table{};
    table[1][0] = 0.5f;
    for (uint32_t k = 2; k <= Unison::kMaxVoices; ++k)
    {
        const uint32_t h = k / 2;
        const auto last = static_cast<float>(k - 1);
        table[k][0] = static_cast<float>(h) / last;
        for (uint32_t j = 1; 2 * j - 1 < k; ++j)
        {
            table[k][2 * j - 1] = static_cast<float>(h - j) / last;
            if (2 * j < k)
            {
                table[k][2 * j] = static_cast<float>(h + j) / last;
            }
        }
    }
    table[9] = table[8];
    return table;
}

uint32_t MakeSeed(uint32_t seed) noexcept
{
    if (seed == 0)
    {
        seed = static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    }
    // 0 would stall the generator.
    return seed != 0 ? seed : 0x9E3779B9u;
}

} // namespace

uint32_t Unison::NextRandom(uint32_t& state) noexcept
{
    return XorShift32(state);
}

const std::array<std::array<float, Unison::kMaxVoices>, 10> Unison::kPanTable = MakePanTable();

Unison::Unison(std::string name, uint32_t maxVoices, uint32_t seed)
    : UnitModule(std::move(name), 5, 0, MakeUnisonParams(CheckedMaxVoices(maxVoices))), mMaxVoices(maxVoices),
      mSeed(MakeSeed(seed))
{
    for (uint32_t i = 0; i < kMaxVoices; ++i)
    {
        mGainSmoothers[i] = SmootherSRL(kSmoothingTime, 1, 1.0f);
        mPanSmoothers[i] = SmootherSRL(kSmoothingTime, 1, 1.0f);
    }
    mRatios.fill(1.0f);
    SetParameterNormalized(eOn, 1.0f);
    SetParameterNormalized(ePhaseControl, 1.0f);
}

Unison::~Unison() = default;

void Unison::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    for (uint32_t i = 0; i < kMaxVoices; ++i)
    {
        mGainSmoothers[i].SetSampleRate(sampleRate);
        mPanSmoothers[i].SetSampleRate(sampleRate);
    }
    mStereoSmoother.SetSampleRate(static_cast<double>(sampleRate));
    mStereoSmoother.SetInterpolationSteps(maxBlockSize);

    mChannelSize = (maxBlockSize + 3u) & ~3u;
    mWorkBuffer.assign(static_cast<size_t>(mChannelSize) * (1 + 2 * mMaxVoices), 0.0f);
    float* base = mWorkBuffer.data();
    mStereoChannel = base;
    mLeft.fill(nullptr);
    mRight.fill(nullptr);
    for (uint32_t i = 0; i < mMaxVoices; ++i)
    {
        mLeft[i] = base + static_cast<size_t>(mChannelSize) * (1 + i);
        mRight[i] = base + static_cast<size_t>(mChannelSize) * (1 + mMaxVoices + i);
    }
}

void Unison::DoReset(bool /*hard*/)
{
    mPreviousCount = 1;
    mLastVoiceValue = 0.0f;
    mRatios.fill(1.0f);
    for (SmootherSRL& pan : mPanSmoothers)
    {
        pan.SetValue(0.5f);
    }
    mPhaseControl = Limit(GetParameterNormalized(ePhaseControl), 0.0f, 1.0f);
    mOn = GetParameterValue(eOn) > 0.5f;
    mMode = static_cast<int32_t>(Limit(GetParameterValue(eMode), 0.0f, 2.0f));
    ComputeStartPhases();
}

void Unison::ComputeStartPhases()
{
    if (mMode == 0)
    {
        for (uint32_t i = 0; i < mMaxVoices; ++i)
        {
            mStartPhases[i] = kPhasePattern[i % 8] * mPhaseControl;
        }
    }
    else if (mMode == 1)
    {
        for (uint32_t i = 0; i < mMaxVoices; ++i)
        {
            mStartPhases[i] = kPhasePattern[i % 8];
        }
    }
    else if (mOn)
    {
        for (uint32_t i = 0; i < mMaxVoices; ++i)
        {
            // x / 2^32, in [0, 1).
            mStartPhases[i] = static_cast<float>(static_cast<double>(NextRandom(mSeed)) * 0x1p-32);
            mStartPhases[i] = std::min(mStartPhases[i], 0.99999994f);
        }
    }
    else
    {
        mStartPhases[0] = 0.0f;
    }
}

bool Unison::UpdateParameters(const ModuleBlock& /*block*/)
{
    bool recompute = false;
    if (IsParameterChanged(eOn))
    {
        mOn = GetParameterValue(eOn) > 0.5f;
        recompute = true;
    }
    if (IsParameterChanged(eMode))
    {
        mMode = static_cast<int32_t>(Limit(GetParameterValue(eMode), 0.0f, 2.0f));
        recompute = true;
    }
    if (recompute)
    {
        ComputeStartPhases();
    }
    return true;
}

float Unison::GainTarget(float voiceValue, uint32_t voice) noexcept
{
    const auto n = static_cast<uint32_t>(voiceValue);
    if (voice < n)
    {
        return 1.0f;
    }
    return voice == n ? voiceValue - static_cast<float>(n) : 0.0f;
}

float Unison::PanTarget(float voiceValue, uint32_t voice) noexcept
{
    const float nv = Limit(voiceValue, 1.0f, static_cast<float>(kMaxVoices));
    const auto n = static_cast<uint32_t>(nv);
    const float f = nv - static_cast<float>(n);
    const float here = kPanTable[n][voice];
    return here + (kPanTable[n + 1][voice] - here) * f;
}

float Unison::VoiceValue(const ModuleBlock& block)
{
    const auto m = static_cast<float>(mMaxVoices);
    if (!mOn)
    {
        return 1.0f;
    }
    if (mMode == 2)
    {
        return std::min(7.0f, m);
    }
    return Limit(mParams[eVoices].GetModulatedValue(block, 0), 1.0f, m);
}

float Unison::StereoAmount(const ModuleBlock& block)
{
    float amount = GetParameterNormalized(eStereo);
    if (const float* mod = GetModulationInput(block, 2))
    {
        amount += mod[0];
    }
    return Limit(amount, 0.0f, 1.0f);
}

void Unison::ComputeRatios(const ModuleBlock& block, float newestGain)
{
    const uint32_t c = mVoiceCount;
    if (mMode == 1)
    {
        const auto k = static_cast<uint32_t>(Limit(mParams[eChord].GetModulatedValue(block, 3), 0.0f, 11.0f));
        const SUnisonChord& chord = UnisonChords[k];
        for (uint32_t i = 0; i < c; ++i)
        {
            const float semitones = 12.0f * static_cast<float>(i / chord.mCount) + chord.mIntervals[i % chord.mCount];
            mRatios[i] = std::exp2(semitones / 12.0f);
        }
    }
    else if (mMode == 0)
    {
        const ModuleParam& detune = mParams[eDetune];
        const float d = Limit(mParams[eDetune].GetModulatedValue(block, 1), std::min(detune.mMin, detune.mMax),
                              std::max(detune.mMin, detune.mMax));
        if (c == 1)
        {
            mRatios[0] = 1.0f;
        }
        else if (c == 2)
        {
            mRatios[0] = std::exp2(-0.005f * newestGain * d);
            mRatios[1] = std::exp2(0.005f * d);
        }
        else
        {
            const float s = 0.12f * d / static_cast<float>(c - 1);
            const float stretch = 1.0f + (1.0f - newestGain) / static_cast<float>(c - 2);
            mRatios[0] = std::exp2(-0.005f * d);
            mRatios[c - 1] = std::exp2(0.005f * d);
            for (uint32_t i = 1; i + 1 < c; ++i)
            {
                mRatios[i] = std::exp2((static_cast<float>(i) * s * stretch - 0.06f * d) / 12.0f);
            }
        }
    }
    else
    {
        float x = GetParameterNormalized(eDetune);
        if (const float* mod = GetModulationInput(block, 1))
        {
            x += mod[0];
        }
        x = Limit(x, 0.0f, 1.0f);
        const float y = x * x * x;
        mRatios[0] = 1.0f;
        for (uint32_t j = 1; j <= kStackFactors.size() && j < mMaxVoices; ++j)
        {
            mRatios[j] = 1.0f + kStackFactors[j - 1] * y;
        }
    }
}

bool Unison::Process(const ModuleBlock& block)
{
    const float nv = VoiceValue(block);
    const float stereoAmount = StereoAmount(block);

    if (mResetPending)
    {
        const auto n = static_cast<uint32_t>(nv);
        for (uint32_t i = 0; i < mMaxVoices; ++i)
        {
            mGainSmoothers[i].SetValue(GainTarget(nv, i));
            if (i < n)
            {
                mPanSmoothers[i].SetValue(PanTarget(nv, i));
            }
        }
        mStereoSmoother.SetValue(stereoAmount);
        mLastStereoAmount = stereoAmount;
    }

    if (nv != mLastVoiceValue)
    {
        for (uint32_t i = 0; i < mMaxVoices; ++i)
        {
            mGainSmoothers[i].SetTarget(GainTarget(nv, i));
            mPanSmoothers[i].SetTarget(PanTarget(nv, i));
        }
        mLastVoiceValue = nv;
    }

    uint32_t c = 1;
    for (uint32_t i = 1; i < mMaxVoices; ++i)
    {
        const SmootherSRL& gain = mGainSmoothers[i];
        if (gain.mCurrent > 0.0f || gain.mCurrent != gain.mTarget)
        {
            ++c;
        }
    }
    mVoiceCount = c;
    const float newestGain = mGainSmoothers[c - 1].mCurrent;
    mNewVoices = c > mPreviousCount ? c - mPreviousCount : 0;
    mPreviousCount = c;

    ComputeRatios(block, newestGain);
    mStereo = c >= 2;

    if (stereoAmount != mLastStereoAmount)
    {
        mStereoSmoother.SetTarget(stereoAmount);
        mLastStereoAmount = stereoAmount;
    }

    if (mMode == 2 && mOn)
    {
        const float mix = Limit(mParams[eMix].GetModulatedValue(block, 4), 0.0f, 1.0f);
        const float side = 0.6f - 0.5f * (1.0f - mix) * (1.0f - mix);
        for (uint32_t i = 0; i < 7 && i < mMaxVoices; ++i)
        {
            mGainSmoothers[i].SetValue(side);
        }
        mGainSmoothers[0].SetValue(1.0f - 0.5f * mix);
    }

    if (mChannelSize == 0)
    {
        return true;
    }
    const uint32_t frames = std::min(block.mNumFrames, mChannelSize);
    mStereoSmoother.ProcessBlock(mStereoChannel, frames);

    for (uint32_t t = 0; t < frames; ++t)
    {
        float sumLeft = 0.0f;
        float sumRight = 0.0f;
        for (uint32_t i = 0; i < c; ++i)
        {
            const float a = mGainSmoothers[i].Process();
            const float q = mPanSmoothers[i].Process();
            const float p = (q - 0.5f) * mStereoChannel[t];
            const float left = (0.5f - p) * 2.0f * a;
            const float right = (0.5f + p) * 2.0f * a;
            mLeft[i][t] = left;
            mRight[i][t] = right;
            sumLeft += left;
            sumRight += right;
        }
        // A channel in which every copy is silent stays silent (no division by zero).
        const float leftScale = sumLeft > 1e-30f ? 1.0f / std::sqrt(sumLeft) : 0.0f;
        const float rightScale = sumRight > 1e-30f ? 1.0f / std::sqrt(sumRight) : 0.0f;
        for (uint32_t i = 0; i < c; ++i)
        {
            mLeft[i][t] *= leftScale;
            mRight[i][t] *= rightScale;
        }
    }
    return true;
}

} // namespace Quorvel::dsp
