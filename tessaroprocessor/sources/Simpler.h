#pragma once

// The sample player: plays one sample out of a set of sample slots, pitched by key tracking and transposition, over a
// trimmed region, once, repeated once or looped (forward or ping-pong, with an equal-power crossfade at the loop
// bound), forwards or backwards, from a start position with an optional random offset, through a low-pass/high-pass
// pair, with slot gain, pan and a main volume, as a mono or a stereo signal.
//
// Inputs (modulation, one value per block): 0 "Coarse", 1 "Fine", 2 "Start", 3 "MainVolume", 4 "Filter". Outputs: 0
// left (or mono), 1 right.
//
// Samples are handed over between blocks (SetSample) by the synthesizer's sample manager, which owns them and keeps
// them alive while they are assigned; the player keeps plain pointers. Everything runs on the audio thread; nothing
// allocates after DoInit.
//
// Reads never leave the sample: every read position is held to frames 0..F - 1 (F the frame count), a sample of fewer
// than two frames is not played, and a looped position that overshoots the loop in one step is held to the loop.

#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/core/SampleManager.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/core/XorShift.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

namespace SimplerDetail
{

// Bar lengths of the time-stretch bar choice.
inline constexpr std::array<float, 9> kTimeStretchBars{
    1.0f / 32.0f, 1.0f / 16.0f, 1.0f / 8.0f, 1.0f / 4.0f, 1.0f / 2.0f, 1.0f, 2.0f, 4.0f, 8.0f};
inline constexpr float kMiddleC = 261.6256f;
inline constexpr float kMinRate = 0.00390625f;
inline constexpr float kMaxRate = 256.0f;
// 2^-32: maps a 32-bit draw to [0, 1).
inline constexpr float kDrawScale = 2.3283064e-10f;
inline constexpr float kSvfDamping = 1.414207f;
inline constexpr float kStateFloor = 1e-20f;

// 10^(dB / 20).
inline float DbToGain(float db) noexcept
{
    return std::pow(10.0f, db / 20.0f);
}

// Cubic sine approximation on -pi/2..pi/2, the angle folded into that range first.
inline float SineApprox(float theta) noexcept
{
    constexpr float kHalfPi = std::numbers::pi_v<float> * 0.5f;
    if (theta > kHalfPi)
    {
        theta = std::numbers::pi_v<float> - theta;
    }
    else if (theta < -kHalfPi)
    {
        theta = -std::numbers::pi_v<float> - theta;
    }
    return theta * (0.95492965f - 0.1290061f * theta * theta);
}

// One trapezoidal state-variable section: low-pass or high-pass by its output weights.
struct SSvfSection
{
    float mA1 = 1.0f;
    float mA2 = 0.0f;
    float mA3 = 0.0f;
    float mM0 = 0.0f;
    float mM1 = 0.0f;
    float mM2 = 1.0f;
    float mIc1[2] = {0.0f, 0.0f};
    float mIc2[2] = {0.0f, 0.0f};

    void SetCoefficients(float g, bool highPass) noexcept
    {
        mA1 = 1.0f / (1.0f + g * (g + kSvfDamping));
        mA2 = mA1 * g;
        mA3 = mA2 * g;
        mM0 = highPass ? 1.0f : 0.0f;
        mM1 = highPass ? -kSvfDamping : 0.0f;
        mM2 = highPass ? -1.0f : 1.0f;
    }

    void Clear() noexcept
    {
        mIc1[0] = mIc1[1] = 0.0f;
        mIc2[0] = mIc2[1] = 0.0f;
    }

    void ProcessInPlace(uint32_t channel, float* x, uint32_t n) noexcept
    {
        float ic1 = mIc1[channel];
        float ic2 = mIc2[channel];
        for (uint32_t i = 0; i < n; ++i)
        {
            const float t3 = x[i] - ic2;
            const float t1 = mA1 * ic1 + mA2 * t3;
            const float t2 = ic2 + mA2 * ic1 + mA3 * t3;
            ic1 = 2.0f * t1 - ic1;
            ic2 = 2.0f * t2 - ic2;
            x[i] = mM0 * x[i] + mM1 * t1 + mM2 * t2;
        }
        // A decaying tail never reaches the denormal range.
        mIc1[channel] = std::fabs(ic1) < kStateFloor ? 0.0f : ic1;
        mIc2[channel] = std::fabs(ic2) < kStateFloor ? 0.0f : ic2;
    }
};

} // namespace SimplerDetail

// NumSlots sample slots (the synthesizer uses one); the boolean argument is reserved and changes nothing.
template <uint32_t NumSlots, bool Reserved>
class Simpler : public UnitModule
{
    static_assert(NumSlots >= 1, "a sample player has at least one slot");

public:
    // Parameters of one slot, in slot order; slot s (0-based) owns ids kFirstSlotId + s x eNumSlotParams + kind, named
    // "Slot<s + 1>_<kind name>".
    enum ESlotParam : uint32_t
    {
        eSlotTranspose = 0,
        eSlotFine,
        eSlotRootNote,
        eSlotTrimStart,
        eSlotTrimStop,
        eSlotLoopStart,
        eSlotLoopStop,
        eSlotLoopOn,
        eSlotLoopType,
        eSlotReverse,
        eSlotRepeatOnce,
        eSlotGain,
        eSlotPan,
        eSlotCrossFade,
        eSlotTimeStretchOn,
        eSlotTimeStretchFactor,
        eSlotTimeStretchBars,
        eSlotTimeStretchSync,
        eSlotMute,
        eNumSlotParams
    };

    static constexpr uint32_t kStartId = 0;
    static constexpr uint32_t kFreqId = 1;
    static constexpr uint32_t kCoarseId = 2;
    static constexpr uint32_t kFineId = 3;
    static constexpr uint32_t kFirstSlotId = 4;
    static constexpr uint32_t kSelectedSlotId = kFirstSlotId + NumSlots * eNumSlotParams;
    static constexpr uint32_t kStereoId = kSelectedSlotId + 1;
    static constexpr uint32_t kIsStereoId = kSelectedSlotId + 2;
    static constexpr uint32_t kMainVolumeId = kSelectedSlotId + 3;
    static constexpr uint32_t kKeyTrackId = kSelectedSlotId + 4;
    static constexpr uint32_t kPhaseRetrigModeId = kSelectedSlotId + 5;
    static constexpr uint32_t kBehaviorOnNewSampleId = kSelectedSlotId + 6;
    static constexpr uint32_t kFilterId = kSelectedSlotId + 7;
    static constexpr uint32_t kConfMinFreqId = kSelectedSlotId + 8;
    static constexpr uint32_t kConfMaxFreqId = kSelectedSlotId + 9;
    static constexpr uint32_t kMappingModeId = kSelectedSlotId + 10;
    static constexpr uint32_t kRoundRobinCounterId = kSelectedSlotId + 11;
    static constexpr uint32_t kParameterCount = kSelectedSlotId + 12;

    enum EInput : uint32_t
    {
        eInputCoarse = 0,
        eInputFine,
        eInputStart,
        eInputMainVolume,
        eInputFilter,
        eNumInputs
    };
    static constexpr uint32_t kNumOutputs = 2;
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

    // "BehaviorOnNewSample" values.
    enum ENewSampleBehavior : uint32_t
    {
        eNewSampleContinue = 0,
        eNewSampleRestart = 1,
        eNewSampleStop = 2,
    };

    // Id of slot parameter `kind` of slot `slot` (0-based).
    static constexpr uint32_t SlotParamId(uint32_t slot, uint32_t kind) noexcept
    {
        return kFirstSlotId + slot * eNumSlotParams + kind;
    }

    explicit Simpler(std::string name) : UnitModule(std::move(name), eNumInputs, kNumOutputs, MakeParameters())
    {
        mPlayable.reserve(NumSlots);
        mBars = SimplerDetail::kTimeStretchBars;
        SetParameterValue(kMainVolumeId, 0.0f);
        SetParameterNormalized(kFineId, 0.5f);
        SetParameterNormalized(kCoarseId, 0.5f);
        SetParameterNormalized(kFilterId, 0.5f);
        SetParameterNormalized(kStereoId, 1.0f);
        SetParameterValue(kFreqId, SimplerDetail::kMiddleC);
        for (uint32_t s = 0; s < NumSlots; ++s)
        {
            SetParameterNormalized(SlotParamId(s, eSlotFine), 0.5f);
            SetParameterNormalized(SlotParamId(s, eSlotGain), 0.5f);
            SetParameterNormalized(SlotParamId(s, eSlotPan), 0.5f);
            SetParameterValue(SlotParamId(s, eSlotTranspose), 0.0f);
            SetParameterValue(SlotParamId(s, eSlotRootNote), SimplerDetail::kMiddleC);
            SetParameterNormalized(SlotParamId(s, eSlotTrimStop), 1.0f);
            SetParameterNormalized(SlotParamId(s, eSlotLoopStop), 1.0f);
            SetParameterNormalized(SlotParamId(s, eSlotRepeatOnce), 0.0f);
            SetParameterNormalized(SlotParamId(s, eSlotMute), 0.0f);
            mParams[SlotParamId(s, eSlotTimeStretchFactor)].SetPlainValue(1.0f);
            mParams[SlotParamId(s, eSlotTimeStretchBars)].SetPlainValue(1.0f);
        }
        mParams[kBehaviorOnNewSampleId].SetPlainValue(0.0f);
        mParams[kConfMinFreqId].SetPlainValue(0.01f);
        mParams[kConfMaxFreqId].SetPlainValue(40000.0f);
        const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
        mRandom = static_cast<uint32_t>(ticks);
        if (mRandom == 0)
        {
            mRandom = 0x9E3779B9u;
        }
    }

    ~Simpler() override = default;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override
    {
        mSampleRate = sampleRate > 0.0f ? sampleRate : 44100.0f;
        mInvSampleRate = 1.0f / mSampleRate;
        mBlockSize = maxBlockSize;
        mCurrentSlot = kNoSlot;
        mBufferLength = (maxBlockSize + 3u) & ~3u;
        mScratch = platform::MakeAlignedArray<float>(static_cast<size_t>(mBufferLength) * 5);
        float* base = mScratch.get();
        mGainBuffer = base;
        mPanBuffer = base + mBufferLength;
        mVolumeBuffer = base + 2 * mBufferLength;
        mChannelBuffer[0] = base + 3 * mBufferLength;
        mChannelBuffer[1] = base + 4 * mBufferLength;
        for (SmootherLPF* smoother : {&mGainSmoother, &mPanSmoother, &mVolumeSmoother, &mFilterSmoother})
        {
            smoother->mStepSamples = 1;
            smoother->SetSampleRate(mSampleRate);
        }
        mSilenceGain = SimplerDetail::DbToGain(mParams[kMainVolumeId].mMin);
    }

    void DoReset(bool /*hard*/) override
    {
        for (uint32_t c = 0; c < 2; ++c)
        {
            mDirection[c] = 0;
            mRepeated[c] = false;
            mFinished[c] = false;
            mWrapped[c] = false;
        }
        mDone = false;
        mLoopStopPending = false;
        if (mScratch)
        {
            std::memset(mScratch.get(), 0, sizeof(float) * static_cast<size_t>(mBufferLength) * 5);
        }
        mLowPass.Clear();
        mHighPass.Clear();
    }

    bool UpdateParameters(const ModuleBlock& block) override
    {
        if (mResetPending)
        {
            SelectSlot();
            PrepareVoice(block);
            SnapSmoothers(block);
        }
        else if (mCurrentSlot != kNoSlot && IsParameterChanged(CurrentSlotParamId(eSlotLoopOn)))
        {
            if (!mLoopActive)
            {
                mLoopActive = !PositionPastLoop();
            }
            else if (mLoopType != 1)
            {
                mLoopActive = false;
            }
            else
            {
                mLoopStopPending = true;
            }
        }
        if (IsParameterChanged(kKeyTrackId))
        {
            mKeyTracking = GetParameterValue(kKeyTrackId) > 0.5f;
        }
        if (IsParameterChanged(CurrentSlotParamId(eSlotRepeatOnce)))
        {
            mRepeatOnce = GetParameterValue(CurrentSlotParamId(eSlotRepeatOnce)) > 0.5f;
        }
        if (IsParameterChanged(CurrentSlotParamId(eSlotGain)))
        {
            mGainSmoother.SetTarget(SimplerDetail::DbToGain(GetParameterValue(CurrentSlotParamId(eSlotGain))));
        }
        if (IsParameterChanged(CurrentSlotParamId(eSlotPan)))
        {
            mPanSmoother.SetTarget(GetParameterValue(CurrentSlotParamId(eSlotPan)));
        }
        if (IsParameterChanged(CurrentSlotParamId(eSlotMute)))
        {
            RebuildPlayableSlots();
        }
        if (IsParameterChanged(kStereoId))
        {
            mStereo = GetParameterValue(kStereoId) > 0.5f;
        }
        return true;
    }

    bool Process(const ModuleBlock& block) override
    {
        if (mCurrentSlot == kNoSlot || !mScratch)
        {
            // Without a sample the player is silent: an owner that renders into reused buffers must not hear the
            // last block again.
            for (uint32_t c = 0; c < std::min(block.mNumOutputs, 2u); ++c)
            {
                if (block.mOutputs != nullptr && block.mOutputs[c] != nullptr)
                {
                    std::fill(block.mOutputs[c], block.mOutputs[c] + block.mNumFrames, 0.0f);
                }
            }
            return true;
        }
        const uint32_t n = std::min(block.mNumFrames, mBufferLength);
        mPanSmoother.ProcessBlock(mPanBuffer, n);
        mGainSmoother.ProcessBlock(mGainBuffer, n);

        const double volumeBefore = mVolumeSmoother.mCurrent;
        const float volumeTarget =
            SimplerDetail::DbToGain(mParams[kMainVolumeId].GetModulatedValue(block, eInputMainVolume));
        mVolumeSmoother.SetTarget(volumeTarget);
        mVolumeSmoother.ProcessBlock(mVolumeBuffer, n);

        const float filterTarget = mParams[kFilterId].GetModulatedValue(block, eInputFilter);
        mFilterSmoother.SetTarget(filterTarget);
        if (mFilterSmoother.mCurrent != mFilterSmoother.mTarget)
        {
            const double step = (mFilterSmoother.mTarget - mFilterSmoother.mCurrent) * mFilterSmoother.mCoef;
            mFilterSmoother.mCurrent =
                std::fabs(step) < mFilterSmoother.mEpsilon ? mFilterSmoother.mTarget : mFilterSmoother.mCurrent + step;
            ComputeFilterSections(static_cast<float>(mFilterSmoother.mCurrent));
        }

        if (mVolumeSmoother.IsSettled() && volumeBefore == static_cast<double>(mSilenceGain))
        {
            std::fill(mVolumeBuffer, mVolumeBuffer + n, 0.0f);
        }

        const SampleData* sample = mSamples[mCurrentSlot];
        if (sample != nullptr && mChannelCount > 0)
        {
            ComputeRates(block, *sample);
        }
        std::fill(mChannelBuffer[0], mChannelBuffer[0] + n, 0.0f);
        std::fill(mChannelBuffer[1], mChannelBuffer[1] + n, 0.0f);

        if (sample != nullptr && mChannelCount > 0)
        {
            if (!mLoopActive)
            {
                RenderOneShot(*sample, n);
            }
            else
            {
                RenderLooped(*sample, n);
                bool allWrapped = true;
                for (uint32_t c = 0; c < mChannelCount; ++c)
                {
                    allWrapped = allWrapped && mWrapped[c];
                }
                if (allWrapped)
                {
                    ComputeLoopRegion(static_cast<uint32_t>(std::min<uint64_t>(sample->mFrameCount, 0xFFFFFFFFu)));
                    ComputeCrossfadeLength();
                    mWrapped[0] = mWrapped[1] = false;
                    if (mLoopType == 1 && mLoopStopPending)
                    {
                        mLoopActive = false;
                        mLoopStopPending = false;
                    }
                }
            }
            for (uint32_t c = 0; c < mChannelCount; ++c)
            {
                mLowPass.ProcessInPlace(c, mChannelBuffer[c], n);
                mHighPass.ProcessInPlace(c, mChannelBuffer[c], n);
            }
        }

        Mix(block, n);
        const bool twoChannels = mChannelCount == 2;
        const bool panned = GetParameterValue(CurrentSlotParamId(eSlotPan)) != 0.5f;
        SetParameterNormalized(kIsStereoId, mStereo && (twoChannels || panned) ? 1.0f : 0.0f);
        return true;
    }

    // Assigns (or, with null or an empty sample, removes) the sample of a slot; a replaced sample of the playing slot
    // acts by "BehaviorOnNewSample".
    virtual void SetSample(const SampleData* sample, uint32_t slot)
    {
        if (slot >= NumSlots)
        {
            return;
        }
        const bool hasNew = sample != nullptr && sample->mChannelCount > 0;
        if (hasNew && mSamples[slot] == nullptr)
        {
            const auto it = std::lower_bound(mPlayable.begin(), mPlayable.end(), slot);
            if (it == mPlayable.end() || *it != slot)
            {
                mPlayable.insert(it, slot);
            }
            mSamples[slot] = sample;
            if (slot != mCurrentSlot)
            {
                return;
            }
        }
        else if (!hasNew && mSamples[slot] != nullptr)
        {
            ForgetSample(slot);
            return;
        }
        else
        {
            mSamples[slot] = hasNew ? sample : nullptr;
            if (slot != mCurrentSlot)
            {
                return;
            }
        }
        const bool finished = mFinished[0];
        RefreshForNewSample();
        uint32_t behavior = static_cast<uint32_t>(GetParameterValue(kBehaviorOnNewSampleId));
        if (behavior == eNewSampleContinue && finished)
        {
            behavior = eNewSampleStop;
        }
        if (behavior == eNewSampleRestart)
        {
            DoReset(false);
            mResetPending = true;
        }
        else if (behavior == eNewSampleStop)
        {
            for (uint32_t c = 0; c < 2; ++c)
            {
                mPosition[c] = static_cast<double>(mTrimStop);
                mFinished[c] = true;
            }
            mDone = true;
        }
    }

    // Linear interpolation between frames i and i + 1 of the channel, i the integer part of the position.
    virtual float ReadInterpolated(const float* channel, double position)
    {
        const auto i = static_cast<size_t>(position);
        const auto f = static_cast<float>(position - static_cast<double>(i));
        return channel[i] + (channel[i + 1] - channel[i]) * f;
    }

    // Empties a slot: it leaves the playable list and, when it was playing, no slot is current any more.
    void ForgetSample(uint32_t slot)
    {
        if (slot >= NumSlots)
        {
            return;
        }
        const auto it = std::lower_bound(mPlayable.begin(), mPlayable.end(), slot);
        if (it != mPlayable.end() && *it == slot)
        {
            mPlayable.erase(it);
        }
        mSamples[slot] = nullptr;
        mCurrentSlot = kNoSlot;
    }

    // ---- Reads --------------------------------------------------------------------------------------------------
    uint32_t GetCurrentSlot() const noexcept { return mCurrentSlot; }
    const SampleData* GetSample(uint32_t slot) const noexcept { return slot < NumSlots ? mSamples[slot] : nullptr; }
    // Play position of a channel (0 or 1) in frames.
    double GetPosition(uint32_t channel) const noexcept { return mPosition[channel < 2 ? channel : 0]; }
    // Playback position of the current slot as a fraction of its sample (0..1); 0 without a current sample.
    float GetPlaybackPosition() const noexcept
    {
        const SampleData* sample = mCurrentSlot != kNoSlot ? mSamples[mCurrentSlot] : nullptr;
        if (sample == nullptr || sample->mFrameCount == 0)
        {
            return 0.0f;
        }
        return std::clamp(static_cast<float>(mPosition[0] / static_cast<double>(sample->mFrameCount)), 0.0f, 1.0f);
    }
    bool IsFinished(uint32_t channel) const noexcept { return mFinished[channel < 2 ? channel : 0]; }
    bool IsLoopActive() const noexcept { return mLoopActive; }
    bool IsDone() const noexcept { return mDone; }
    uint32_t GetChannelCount() const noexcept { return mChannelCount; }
    float GetCrossfadeLength() const noexcept { return mCrossfadeLength; }
    float GetDeclickLength() const noexcept { return mDeclickLength; }
    float GetSilenceGain() const noexcept { return mSilenceGain; }
    float GetLowPassCutoff() const noexcept { return mLowPassCutoff; }
    float GetHighPassCutoff() const noexcept { return mHighPassCutoff; }
    // Trimmed region and loop bounds, in frames.
    uint32_t GetTrimStart() const noexcept { return mTrimStart; }
    uint32_t GetTrimStop() const noexcept { return mTrimStop; }
    uint32_t GetLoopStart() const noexcept { return mLoopStart; }
    uint32_t GetLoopEnd() const noexcept { return mLoopEnd; }
    const std::vector<uint32_t>& GetPlayableSlots() const noexcept { return mPlayable; }
    float GetTimeStretchBars(uint32_t index) const noexcept { return mBars[index < mBars.size() ? index : 0]; }

protected:
    static std::vector<ModuleParam> MakeParameters()
    {
        constexpr uint32_t kLinear = 1;
        std::vector<ModuleParam> params;
        params.reserve(kParameterCount);
        params.emplace_back("Start");
        params.emplace_back("Freq", kLinear, false, 0.01f, 40000.0f, 1.0f, 0.5f);
        params.emplace_back("Coarse", 25u, -12.0f, 1.0f);
        params.emplace_back("Fine", kLinear, false, -1.0f, 1.0f, 1.0f, 0.5f);
        for (uint32_t s = 0; s < NumSlots; ++s)
        {
            const std::string prefix = "Slot" + std::to_string(s + 1) + "_";
            params.emplace_back(prefix + "Transpose", kLinear, false, -36.0f, 36.0f, 1.0f, 0.5f);
            params.emplace_back(prefix + "Fine", kLinear, false, -1.0f, 1.0f, 1.0f, 0.5f);
            params.emplace_back(prefix + "RootNote", kLinear, false, 0.01f, 40000.0f, 1.0f, 0.5f);
            params.emplace_back(prefix + "TrimStart");
            params.emplace_back(prefix + "TrimStop");
            params.emplace_back(prefix + "LoopStart");
            params.emplace_back(prefix + "LoopStop");
            params.emplace_back(prefix + "LoopOn");
            params.emplace_back(prefix + "LoopType", 2u, 0.0f, 1.0f);
            params.emplace_back(prefix + "Reverse");
            params.emplace_back(prefix + "RepeatOnce", 2u, 0.0f, 1.0f);
            params.emplace_back(prefix + "Gain", kLinear, false, -20.0f, 20.0f, 1.0f, 0.5f);
            params.emplace_back(prefix + "Pan");
            params.emplace_back(prefix + "CrossFade");
            params.emplace_back(prefix + "TimeStretchOn", 2u, 0.0f, 1.0f);
            params.emplace_back(prefix + "TimeStretchFactor", kLinear, false, 0.125f, 8.0f, 1.0f, 0.5f);
            params.emplace_back(prefix + "TimeStretchBars",
                                static_cast<uint32_t>(SimplerDetail::kTimeStretchBars.size()), 0.0f, 1.0f);
            params.emplace_back(prefix + "TimeStretchSync", 2u, 0.0f, 1.0f);
            params.emplace_back(prefix + "Mute", 2u, 0.0f, 1.0f);
        }
        params.emplace_back("SelectedSlot", NumSlots, 0.0f, 1.0f);
        params.emplace_back("Stereo");
        params.emplace_back("IsStereo");
        params.emplace_back("MainVolume", kLinear, false, -12.0f, 12.0f, 1.0f, 0.5f);
        params.emplace_back("KeyTrack");
        params.emplace_back("PhaseRetrigMode", 2u, 0.0f, 1.0f);
        params.emplace_back("BehaviorOnNewSample", 3u, 0.0f, 1.0f);
        params.emplace_back("Filter", kLinear, false, -1.0f, 1.0f, 1.0f, 0.5f);
        params.emplace_back("ConfMinFreq", kLinear, false, 0.01f, 40000.0f, 1.0f, 0.5f);
        params.emplace_back("ConfMaxFreq", kLinear, false, 0.01f, 40000.0f, 1.0f, 0.5f);
        params.emplace_back("MappingMode", 3u, 0.0f, 1.0f);
        params.emplace_back("RoundRobinCounter", 1u, 0.0f, 1.0f);
        return params;
    }

    uint32_t CurrentSlotParamId(uint32_t kind) const noexcept
    {
        return SlotParamId(mCurrentSlot < NumSlots ? mCurrentSlot : 0, kind);
    }

    float SlotValue(uint32_t kind) { return GetParameterValue(CurrentSlotParamId(kind)); }

    void RebuildPlayableSlots()
    {
        mPlayable.clear();
        for (uint32_t s = 0; s < NumSlots; ++s)
        {
            if (mSamples[s] != nullptr && GetParameterValue(SlotParamId(s, eSlotMute)) <= 0.5f)
            {
                mPlayable.push_back(s);
            }
        }
    }

    void SelectSlot()
    {
        RebuildPlayableSlots();
        mCurrentSlot = kNoSlot;
        const auto mode = static_cast<uint32_t>(GetParameterValue(kMappingModeId));
        uint32_t taken = kNoSlot;
        if (mode == 2)
        {
            if (mPlayable.empty())
            {
                return;
            }
            const float x = static_cast<float>(XorShift32(mRandom));
            auto index = static_cast<size_t>(static_cast<float>(mPlayable.size()) * SimplerDetail::kDrawScale * x);
            taken = mPlayable[std::min(index, mPlayable.size() - 1)];
        }
        else if (mode == 1)
        {
            if (mPlayable.empty())
            {
                return;
            }
            const auto counter = static_cast<uint32_t>(GetParameterValue(kRoundRobinCounterId));
            taken = mPlayable[counter % static_cast<uint32_t>(mPlayable.size())];
        }
        else
        {
            const auto selected = static_cast<uint32_t>(GetParameterValue(kSelectedSlotId));
            if (selected >= NumSlots || GetParameterValue(SlotParamId(selected, eSlotMute)) > 0.5f)
            {
                return;
            }
            taken = selected;
        }
        mCurrentSlot = mSamples[taken] != nullptr ? taken : kNoSlot;
    }

    // Frame count of the current sample, or 0 when it cannot be played (no sample, fewer than two frames).
    uint32_t CurrentFrameCount() const noexcept
    {
        const SampleData* sample = mCurrentSlot != kNoSlot ? mSamples[mCurrentSlot] : nullptr;
        if (sample == nullptr || sample->mChannelCount == 0 || sample->mFrameCount < 2)
        {
            return 0;
        }
        return static_cast<uint32_t>(std::min<uint64_t>(sample->mFrameCount, 0xFFFFFFFFu));
    }

    // Steps 1-6 of a preparation: channel count, direction, loop switch, trimmed region and loop region. False when
    // nothing can play.
    bool PrepareRegion()
    {
        const uint32_t frames = CurrentFrameCount();
        if (frames == 0)
        {
            mChannelCount = 0;
            return false;
        }
        const SampleData& sample = *mSamples[mCurrentSlot];
        mChannelCount = std::min<uint32_t>(sample.mChannelCount, sample.mChannel1.empty() ? 1u : 2u);
        const bool reverse = SlotValue(eSlotReverse) > 0.5f;
        mReverse[0] = mReverse[1] = reverse;
        mLoopActive = SlotValue(eSlotLoopOn) > 0.5f;
        mLoopType = static_cast<uint32_t>(SlotValue(eSlotLoopType));

        // The minimum length is held below the sample so that the region arithmetic stays inside it.
        mMinLength = std::min(static_cast<uint32_t>(sample.mSampleRate * 0.001f), frames - 1);
        const auto span = static_cast<double>(frames - 2);
        mTrimStart = static_cast<uint32_t>(std::floor(span * std::clamp(SlotValue(eSlotTrimStart), 0.0f, 1.0f)));
        mTrimStop = static_cast<uint32_t>(std::floor(span * std::clamp(SlotValue(eSlotTrimStop), 0.0f, 1.0f)));
        if (mTrimStart + mMinLength > mTrimStop)
        {
            if (mTrimStart + mMinLength > frames)
            {
                mTrimStop = frames;
                mTrimStart = frames - mMinLength;
            }
            else
            {
                mTrimStop = mTrimStart + mMinLength;
            }
        }
        mPlayStart = reverse ? mTrimStop : mTrimStart;
        mPlayEnd = reverse ? mTrimStart : mTrimStop;
        ComputeLoopRegion(frames);
        return true;
    }

    void ComputeLoopRegion(uint32_t frames)
    {
        const auto span = static_cast<double>(frames - 1);
        const auto loopStart =
            static_cast<uint32_t>(std::floor(span * std::clamp(SlotValue(eSlotLoopStart), 0.0f, 1.0f)));
        const auto loopStop =
            static_cast<uint32_t>(std::floor(span * std::clamp(SlotValue(eSlotLoopStop), 0.0f, 1.0f)));
        mLoopStart = std::max(loopStart, mTrimStart);
        mLoopEnd = mMinLength > loopStop ? mMinLength : std::min(mTrimStop, loopStop);
        if (mLoopStart + mMinLength > mLoopEnd)
        {
            mLoopStart = mLoopEnd >= mMinLength ? mLoopEnd - mMinLength : 0;
        }
    }

    void ComputeCrossfadeLength()
    {
        const float loopLength = static_cast<float>(mLoopEnd) - static_cast<float>(mLoopStart);
        const float before = static_cast<float>(mLoopStart) - static_cast<float>(mTrimStart);
        const float after = static_cast<float>(mTrimStop) - static_cast<float>(mLoopEnd);
        float room = 0.0f;
        if (mLoopType == 1)
        {
            room = std::min(before, after);
        }
        else
        {
            room = mReverse[0] ? after : before;
        }
        const float upper = std::max(0.0f, std::min(room, loopLength));
        mCrossfadeLength = std::clamp(SlotValue(eSlotCrossFade) * loopLength, 0.0f, upper);
    }

    // Steps 9-12 of a preparation.
    void FinishPreparation(uint32_t frames)
    {
        if (mLoopActive && PositionPastLoop())
        {
            mLoopActive = false;
        }
        ComputeCrossfadeLength();
        mDeclickLength = std::clamp(mSampleRate * 0.01f, 0.0f, static_cast<float>(frames - 1));
        mRepeatOnce = SlotValue(eSlotRepeatOnce) > 0.5f;
    }

    // Whether channel 0 has passed the loop's far bound in its direction of play.
    bool PositionPastLoop() const noexcept
    {
        return mReverse[0] ? mPosition[0] < static_cast<double>(mLoopStart)
                           : mPosition[0] > static_cast<double>(mLoopEnd);
    }

    void PrepareVoice(const ModuleBlock& block)
    {
        if (mCurrentSlot == kNoSlot || !PrepareRegion())
        {
            mChannelCount = 0;
            return;
        }
        float offset = 0.0f;
        if (static_cast<uint32_t>(GetParameterValue(kPhaseRetrigModeId)) == 1)
        {
            offset = static_cast<float>(XorShift32(mRandom)) * SimplerDetail::kDrawScale;
        }
        const float start = std::clamp(mParams[kStartId].GetModulatedValue(block, eInputStart) + offset, 0.0f, 1.0f);
        const double position =
            static_cast<double>(mPlayStart) + (static_cast<double>(mPlayEnd) - static_cast<double>(mPlayStart)) * start;
        mPosition[0] = mPosition[1] = position;
        mLastStart = position;
        FinishPreparation(CurrentFrameCount());
    }

    void RefreshForNewSample()
    {
        if (!PrepareRegion())
        {
            return;
        }
        for (double& position : mPosition)
        {
            position = std::clamp(position, static_cast<double>(mTrimStart), static_cast<double>(mTrimStop));
        }
        mLastStart = mPosition[0];
        FinishPreparation(CurrentFrameCount());
    }

    void SnapSmoothers(const ModuleBlock& block)
    {
        mGainSmoother.SetValue(SimplerDetail::DbToGain(SlotValue(eSlotGain)));
        mPanSmoother.SetValue(SlotValue(eSlotPan));
        mVolumeSmoother.SetValue(
            SimplerDetail::DbToGain(mParams[kMainVolumeId].GetModulatedValue(block, eInputMainVolume)));
        mFilterSmoother.SetValue(mParams[kFilterId].GetModulatedValue(block, eInputFilter));
        ComputeFilterSections(static_cast<float>(mFilterSmoother.mCurrent));
    }

    void ComputeFilterSections(float v)
    {
        const float e = std::exp2(10.0f * v);
        // Held below the Nyquist frequency so that the tangent stays finite and positive at low sample rates.
        const float nyquistLimit = 0.49f * mSampleRate;
        mLowPassCutoff = std::min({20000.0f * e, 20000.0f, nyquistLimit});
        mHighPassCutoff = std::min(std::max(20.0f * e, 20.0f), nyquistLimit);
        const float k = std::numbers::pi_v<float> * mInvSampleRate;
        mLowPass.SetCoefficients(std::tan(k * mLowPassCutoff), false);
        mHighPass.SetCoefficients(std::tan(k * mHighPassCutoff), true);
    }

    void ComputeRates(const ModuleBlock& block, const SampleData& sample)
    {
        const float coarse = mParams[kCoarseId].GetModulatedValue(block, eInputCoarse);
        const float fine = mParams[kFineId].GetModulatedValue(block, eInputFine);
        const float reference = mKeyTracking ? GetParameterValue(kFreqId) : SimplerDetail::kMiddleC;
        const float semitones = fine + coarse + SlotValue(eSlotFine) + SlotValue(eSlotTranspose);
        float frequency = reference * std::exp2(semitones / 12.0f);
        frequency = std::max(frequency, GetParameterValue(kConfMinFreqId));
        frequency = std::min(frequency, GetParameterValue(kConfMaxFreqId));
        const float root = std::max(SlotValue(eSlotRootNote), 0.01f);
        float rate = frequency * sample.mSampleRate / (root * mSampleRate);
        rate = std::clamp(rate, SimplerDetail::kMinRate, SimplerDetail::kMaxRate);
        for (uint32_t c = 0; c < 2; ++c)
        {
            mRate[c] = mReverse[c] ? -rate : rate;
        }
    }

    const float* ChannelData(const SampleData& sample, uint32_t channel) const noexcept
    {
        return channel == 1 && !sample.mChannel1.empty() ? sample.mChannel1.data() : sample.mChannel0.data();
    }

    // A read held to frames 0..F - 1.
    float ReadClamped(const float* data, double position, uint32_t frames)
    {
        if (position <= 0.0)
        {
            return data[0];
        }
        if (position >= static_cast<double>(frames - 1))
        {
            return data[frames - 1];
        }
        return ReadInterpolated(data, position);
    }

    void Store(uint32_t channel, uint32_t i, float value) noexcept { mChannelBuffer[channel][i] = value; }

    void RenderOneShot(const SampleData& sample, uint32_t n)
    {
        const uint32_t frames = CurrentFrameCount();
        const auto trimStart = static_cast<double>(mTrimStart);
        const auto trimStop = static_cast<double>(mTrimStop);
        for (uint32_t c = 0; c < mChannelCount; ++c)
        {
            const float* data = ChannelData(sample, c);
            for (uint32_t i = 0; i < n; ++i)
            {
                float value = 0.0f;
                if (!mFinished[c])
                {
                    const double d = mReverse[c] ? mPosition[c] - trimStart : trimStop - mPosition[c];
                    value = ReadClamped(data, mPosition[c], frames);
                    if (mDeclickLength != 0.0f && d >= 0.0 && d <= static_cast<double>(mDeclickLength))
                    {
                        value *= static_cast<float>(d / static_cast<double>(mDeclickLength));
                    }
                    mPosition[c] += static_cast<double>(mRate[c]);
                    mFinished[c] = mReverse[c] ? mPosition[c] <= trimStart : mPosition[c] >= trimStop;
                    if (mFinished[c] && mRepeatOnce && !mRepeated[c])
                    {
                        if (mLoopType == 1)
                        {
                            mPosition[c] = mReverse[c] ? trimStart : trimStop;
                            mReverse[c] = !mReverse[c];
                            mRate[c] = -mRate[c];
                        }
                        else
                        {
                            mPosition[c] = mReverse[c] ? trimStop : trimStart;
                        }
                        mFinished[c] = false;
                        mRepeated[c] = true;
                    }
                }
                Store(c, i, value);
            }
        }
    }

    bool MovesUp(uint32_t c) const noexcept { return (mDirection[c] == 0) != mReverse[c]; }

    float ReadCrossfaded(const float* data, uint32_t c, uint32_t frames)
    {
        const double p = mPosition[c];
        const float y1 = ReadClamped(data, p, frames);
        const auto loopStart = static_cast<double>(mLoopStart);
        const auto loopEnd = static_cast<double>(mLoopEnd);
        const double d = MovesUp(c) ? loopEnd - p : p - loopStart;
        const auto length = static_cast<double>(mCrossfadeLength);
        if (length == 0.0 || length - d <= 0.0 || d <= 0.0)
        {
            return y1;
        }
        double q = 0.0;
        if (mLoopType == 0)
        {
            q = mReverse[c] ? loopEnd + d : loopStart - d;
        }
        else if (!mReverse[c])
        {
            q = mDirection[c] == 0 ? loopEnd + d : loopStart - d;
        }
        else
        {
            q = mDirection[c] == 0 ? loopStart - d : loopEnd + d + 1.0;
        }
        const float y2 = ReadClamped(data, q, frames);
        constexpr float kHalfPi = std::numbers::pi_v<float> * 0.5f;
        const auto ratio = static_cast<float>(d / length);
        return y1 * SimplerDetail::SineApprox(kHalfPi * ratio) +
               y2 * SimplerDetail::SineApprox(kHalfPi * (1.0f - ratio));
    }

    void RenderLooped(const SampleData& sample, uint32_t n)
    {
        const uint32_t frames = CurrentFrameCount();
        const auto loopStart = static_cast<double>(mLoopStart);
        const auto loopEnd = static_cast<double>(mLoopEnd);
        for (uint32_t c = 0; c < mChannelCount; ++c)
        {
            const float* data = ChannelData(sample, c);
            for (uint32_t i = 0; i < n; ++i)
            {
                const float value = ReadCrossfaded(data, c, frames);
                const bool up = MovesUp(c);
                mPosition[c] += mDirection[c] == 0 ? static_cast<double>(mRate[c]) : -static_cast<double>(mRate[c]);
                if (up && mPosition[c] >= loopEnd)
                {
                    mPosition[c] = mLoopType == 0 ? mPosition[c] - loopEnd + loopStart : 2.0 * loopEnd - mPosition[c];
                    mDirection[c] = mLoopType != mDirection[c] ? 1u : 0u;
                    mWrapped[c] = true;
                    mPosition[c] = std::clamp(mPosition[c], loopStart, loopEnd);
                }
                else if (!up && mPosition[c] <= loopStart)
                {
                    mPosition[c] = mLoopType == 0 ? mPosition[c] - loopStart + loopEnd : 2.0 * loopStart - mPosition[c];
                    mDirection[c] = mReverse[c] && mLoopType == 1 ? 1u : 0u;
                    mWrapped[c] = true;
                    mPosition[c] = std::clamp(mPosition[c], loopStart, loopEnd);
                }
                Store(c, i, value);
            }
        }
    }

    void Mix(const ModuleBlock& block, uint32_t n)
    {
        float* out0 = block.mNumOutputs > 0 && block.mOutputs != nullptr ? block.mOutputs[0] : nullptr;
        float* out1 = block.mNumOutputs > 1 && block.mOutputs != nullptr ? block.mOutputs[1] : nullptr;
        const uint32_t groups = n & ~3u;
        const float* ch0 = mChannelBuffer[0];
        // A one-channel sample is filtered in its first buffer only.
        const float* ch1 = mChannelCount == 2 ? mChannelBuffer[1] : mChannelBuffer[0];
        if (mStereo)
        {
            for (uint32_t i = 0; i < groups; ++i)
            {
                const float level = 2.0f * mVolumeBuffer[i] * mGainBuffer[i];
                if (out0 != nullptr)
                {
                    out0[i] = level * ch0[i] * (1.0f - mPanBuffer[i]);
                }
                if (out1 != nullptr)
                {
                    out1[i] = level * ch1[i] * mPanBuffer[i];
                }
            }
        }
        else if (out0 != nullptr)
        {
            const float scale = mChannelCount == 2 ? 0.5f : 1.0f;
            const float* second = mChannelCount == 2 ? ch1 : nullptr;
            for (uint32_t i = 0; i < groups; ++i)
            {
                const float sum = second != nullptr ? ch0[i] + second[i] : ch0[i];
                out0[i] = sum * scale * mVolumeBuffer[i] * mGainBuffer[i];
            }
        }
    }

    float mSampleRate = 44100.0f;
    float mInvSampleRate = 1.0f / 44100.0f;
    uint32_t mBlockSize = 0;
    uint32_t mBufferLength = 0;

    std::array<const SampleData*, NumSlots> mSamples{};
    uint32_t mCurrentSlot = kNoSlot;
    std::vector<uint32_t> mPlayable;
    uint32_t mRandom = 1;

    uint32_t mChannelCount = 0;
    bool mReverse[2] = {false, false};
    float mRate[2] = {1.0f, 1.0f};
    double mPosition[2] = {0.0, 0.0};
    uint32_t mDirection[2] = {0, 0};
    bool mFinished[2] = {false, false};
    bool mWrapped[2] = {false, false};
    bool mRepeated[2] = {false, false};

    bool mLoopActive = false;
    bool mLoopStopPending = false;
    bool mRepeatOnce = false;
    bool mStereo = true;
    bool mKeyTracking = true;

    uint32_t mTrimStart = 0;
    uint32_t mTrimStop = 0;
    uint32_t mPlayStart = 0;
    uint32_t mPlayEnd = 0;
    uint32_t mLoopStart = 0;
    uint32_t mLoopEnd = 0;
    uint32_t mLoopType = 0;
    uint32_t mMinLength = 0;
    float mCrossfadeLength = 0.0f;
    float mDeclickLength = 0.0f;

    SmootherLPF mGainSmoother{0.1};
    SmootherLPF mPanSmoother{0.1};
    SmootherLPF mVolumeSmoother{0.01};
    SmootherLPF mFilterSmoother{0.004};

    SimplerDetail::SSvfSection mLowPass;
    SimplerDetail::SSvfSection mHighPass;
    float mLowPassCutoff = 20000.0f;
    float mHighPassCutoff = 20.0f;

    platform::AlignedArray<float> mScratch;
    float* mGainBuffer = nullptr;
    float* mPanBuffer = nullptr;
    float* mVolumeBuffer = nullptr;
    float* mChannelBuffer[2] = {nullptr, nullptr};

    float mSilenceGain = 0.0f;
    bool mDone = false;
    double mLastStart = 0.0;
    std::array<float, 9> mBars{};
};

} // namespace Quorvel::dsp
