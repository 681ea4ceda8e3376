#pragma once

#include "basictools/PerfLogger.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvel::dsp
{

// Keeps the voice processing of one or more voice managers ("targets") under a
// share of the real-time budget of a block ("PolyMaxAllowedCPU", in percent).
//
// The owner times three sections with the processor's time-stamp counter: the
// whole block, the processing of a target's voices and each voice start. The
// limiter keeps the last three durations of each, estimates the load in
// percent and acts in two places:
// - CheckStart, before a voice starts: start now, start outside this block,
//   wait for the next block, or take the voice from a playing one;
// - Regulate, once per block after the voices were rendered: asks the targets
//   to kill voices while the estimate is above the limit.
//
// Everything but construction and destruction runs on the audio thread and
// neither allocates nor locks. While disabled nothing is measured, every start
// is admitted and nothing is released.
class CpuUsageLimiter
{
public:
    // Answers of CheckStart.
    enum EStartDecision : uint32_t
    {
        eStartNow = 0,
        // Start the voice, but leave it out of this block's processing.
        eStartNextBlock = 1,
        // Let the note wait and ask again at the next block.
        eWait = 2,
        // The voice does not fit: the asking target takes it from one of its own voices.
        eSteal = 3,
    };

    // Timed sections.
    enum EMeasureKind : uint32_t
    {
        eWholeBlock = 0,
        eVoiceProcessing = 1,
        eVoiceStart = 2,
    };

    // A target's choice of the voice to sacrifice: the key ranks the targets
    // (smallest first); all bits set when the target has no candidate.
    struct SStealCandidate
    {
        uint8_t mVoice = 0;
        uint64_t mKey = ~uint64_t{0};
    };

    // What the limiter asks of a voice manager.
    class Target
    {
    public:
        virtual ~Target() = default;

        // Voices processed in the current block; the measured processing time is divided by it.
        virtual uint32_t GetActiveVoiceCount() const = 0;
        // Voices a release may take: the processed ones and those started for the next block.
        virtual uint32_t GetVoiceCountWithDeferred() const = 0;
        // Voices whose kill is in progress (0 or 1 for a single-voice synth); subtracted in the load count.
        virtual uint32_t GetKillingVoiceCount() const = 0;
        // Notes waiting for a voice; added in the load count.
        virtual uint32_t GetWaitingNoteCount() const = 0;
        // Kills `count` voices to lower the load (nothing when count <= 0).
        virtual void StealVoices(int32_t count) = 0;
        // The voice the target would sacrifice first.
        virtual SStealCandidate GetVoiceToSteal() const = 0;
    };

    static constexpr uint32_t kHistoryLength = 3;
    // Regulate never releases for a voice cost at or below this (percent).
    static constexpr float kMinimumVoiceCost = 0.0001f;

    // Registers the performance measure set (columns "FullProcess", then
    // "VoicesProcess<t>" and "StartVoice<t>" for each target t); takes a few
    // milliseconds (time-stamp counter calibration). Throws what
    // PerfLogger::CreateMeasure throws.
    explicit CpuUsageLimiter(uint32_t targetCount);
    ~CpuUsageLimiter();
    CpuUsageLimiter(const CpuUsageLimiter&) = delete;
    CpuUsageLimiter& operator=(const CpuUsageLimiter&) = delete;

    // Targets are filled by the owner; a null target is skipped.
    void SetTarget(uint32_t index, Target* target) noexcept;
    Target* GetTarget(uint32_t index) const noexcept { return index < mTargetCount ? mTargets[index] : nullptr; }
    uint32_t GetTargetCount() const noexcept { return mTargetCount; }

    // Applies "PolyMaxAllowedCPU": on when the value is above 0, limit max(value, 0).
    void SetMaxAllowedCpu(float percent) noexcept;
    void SetEnabled(bool enabled) noexcept { mEnabled = enabled; }
    bool IsEnabled() const noexcept { return mEnabled; }
    void SetLimit(float percent) noexcept { mLimit = percent > 0.0f ? percent : 0.0f; }
    float GetLimit() const noexcept { return mLimit; }

    // Converts nanoseconds into a fraction of one block's duration.
    static float ComputeTimeScale(float sampleRate, uint32_t maxBlockLength) noexcept;
    void SetTimeScale(float timeScale) noexcept { mTimeScale = timeScale; }
    float GetTimeScale() const noexcept { return mTimeScale; }

    // Policies used with several targets (the synth has one): block policy 1
    // (the default) releases the oldest voices first, 2 the most expensive
    // targets first, any other value round-robin from the fullest target.
    // Start policy 0 (the default) answers eSteal to a target that has voices,
    // 1, 2 and 3 release a voice of another target (oldest voice, highest
    // voice cost, most voices) and answer eWait; other values admit.
    void SetBlockPolicy(uint32_t policy) noexcept { mBlockPolicy = policy; }
    void SetStartPolicy(uint32_t policy) noexcept { mStartPolicy = policy; }

    // Block bookkeeping: the owner zeroes the start counts at each block and
    // counts each voice start of a target.
    void BeginBlock() noexcept;
    void OnVoiceStarted(uint32_t target) noexcept;
    uint32_t GetStartsInBlock(uint32_t target) const noexcept;

    // Brackets a timed section (kind, target); the whole block is measured with
    // target 0. Both do nothing while disabled.
    void StartMeasure(uint32_t kind, uint32_t target) noexcept;
    void EndMeasure(uint32_t kind, uint32_t target) noexcept;
    // Takes a section's duration into the histories (what EndMeasure does with
    // the time it measured): the voice processing also gives the cost of one
    // voice (duration / the target's active voices) and the whole block the
    // overhead outside the voices.
    void RecordDuration(uint32_t kind, uint32_t target, int64_t durationNs) noexcept;

    // Admission of a voice about to start for `target` (an EStartDecision).
    // With `retry` set, a block without starts admits at once and the current
    // load counts each target's voices with GetVoiceCountWithDeferred.
    uint32_t CheckStart(bool retry, uint32_t target) noexcept;

    // Per-block regulation: true when it asked a target to release voices.
    bool Regulate() noexcept;
    // End-of-block step of the render: regulation.
    bool EndBlock() noexcept { return Regulate(); }

    // Load estimate in percent from the newest measurements, as Regulate computes it.
    float EstimateLoad() const noexcept;

    const PerfLogger::Measure* GetMeasure() const noexcept { return mMeasure.get(); }

private:
    // The last kHistoryLength values, oldest first.
    struct SHistory
    {
        std::array<int64_t, kHistoryLength> mValues{};
        uint32_t mCount = 0;

        void Push(int64_t value) noexcept;
        int64_t Newest() const noexcept { return mCount == 0 ? 0 : mValues[mCount - 1]; }
        int64_t Largest() const noexcept;
    };

    struct STargetHistory
    {
        SHistory mBlock;
        SHistory mVoices;
        SHistory mStart;
        SHistory mVoiceCost;
        // Used in record 0 only.
        SHistory mOverhead;
    };

    struct SCandidate
    {
        uint64_t mKey = 0;
        bool mValid = false;
    };

    static size_t ColumnOf(uint32_t kind, uint32_t target) noexcept;
    // Planned (waiting) + stealable - killing voices, not below 0.
    uint32_t LoadCountOf(uint32_t target) const noexcept;
    uint32_t StealableCountOf(uint32_t target) const noexcept;
    float PercentOf(double nanoseconds) const noexcept;
    void ReleaseOne(uint32_t target) noexcept;

    std::vector<Target*> mTargets;
    uint32_t mTargetCount;
    float mLimit = 0.0f;
    bool mEnabled = false;
    float mTimeScale = 0.0f;
    std::unique_ptr<PerfLogger::Measure> mMeasure;
    std::vector<STargetHistory> mHistory;
    std::vector<uint32_t> mStartsInBlock;
    uint32_t mBlockPolicy = 1;
    uint32_t mStartPolicy = 0;
    std::vector<float> mVoiceCost;
    std::vector<uint32_t> mOrder;
    std::vector<uint32_t> mLoadCounts;
    std::vector<SCandidate> mCandidates;
};

} // namespace Quorvel::dsp
