#pragma once

#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/core/XorShift.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

// Base of every clocked modulation source (LFO, random and hold, function generators, sequencer and gate clocks).
//
// It owns one phase engine: from a rate (free in Hz, or tempo-synced in bars of four quarter notes per cycle), the
// host's tempo and song position, key tracking and swing it computes per block four work lanes that the subclass
// turns into its output in Generate:
//   - rate lane: the rate per frame (Hz when free, bars per cycle when synced);
//   - phase lane: the phase in [0, 0.99999994];
//   - trigger lane: 1 at the frame where a cycle starts, else 0;
//   - cycle lane: the cycle count (free clock) or the index of the current synced cycle.
//
// Under "ControlRate" the engine makes one phase step per block and Generate sees a one-frame block.
//
// Modes ("Mode"): 0 one shot (one cycle per restart, then the phase holds just before its start point), 1
// retriggered loop ("GateIn" restarts the cycle), 2 free running (gates are ignored, the transport starting restarts
// it, synced cycles follow the song position).
//
// Everything runs on the audio thread; UpdateParameters and Process allocate nothing (the lanes are sized in DoInit).
class IGenerator : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eMode = 0,         // discrete 0..2: one shot, retriggered loop, free running
        eMidiSync,         // tempo sync switch (synced at normalized 0.5 and above)
        eRateUnSynced,     // free rate in Hz (plain)
        eRateSynced,       // index into the synced table
        eAllRateSynced,    // index into the all-synced table
        eRateSyncedType,   // switch layout: straight, triplet, dotted; selector layout: the rate source 0..4
        ePhaseInit,        // start phase in degrees, 0..360
        eKbTracking,       // key tracking on above normalized 0.5
        eKbTrackingAmount, // key tracking amount in percent (plain)
        eKbTrackingFreq,   // frequency of the played note in Hz, 1..40000
        eGateIn,           // above 0.5 restarts the generator (modes 0 and 1)
        eControlRate,      // one phase step per block
        eSppHardFollow,    // lock synced cycles to the song position
        eSwing,            // swing in percent, 50..75
        eNumGeneratorParams
    };

    // How "MidiSync" and "RateSyncedType" choose the rate.
    enum ERateLayout : uint32_t
    {
        // "MidiSync" turns sync on; "RateSyncedType" picks straight, triplet or dotted.
        eRateLayoutSwitch = 0,
        // "RateSyncedType" picks the source: 0 free (synced straight when "MidiSync" is on), 1 the all-synced
        // table, 2 straight, 3 triplet, 4 dotted from the synced table.
        eRateLayoutSelector = 1,
    };

    // Where the rate comes from.
    enum ERateInputMode : uint32_t
    {
        // The rate parameters only.
        eRateInputParameters = 0,
        // The rate parameter modulated once per block by the rate input (when it carries modulation).
        eRateInputModulated = 2,
    };

    // Builds the 14 generator parameters followed by `params` (the subclass's own, from index 14 on), copies the
    // default synced table and builds the all-synced table from it.
    IGenerator(std::string name, uint32_t numInputs, uint32_t numOutputs, std::vector<ModuleParam> params);
    ~IGenerator() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    // Clears the last transport state, then Restart.
    void DoReset(bool hard) override;
    // Follows the tempo every block; applies the changed generator parameters. Returns true.
    bool UpdateParameters(const ModuleBlock& block) override;
    // Runs the phase engine for the block and calls Generate. Returns true.
    bool Process(const ModuleBlock& block) override;

    // Zeroes the phase and cycle lanes, resets the cycle counter and the beat clocks; the next Process starts a
    // cycle on its first step (see Process for the free-running exceptions).
    virtual void Restart();
    // Turns the lanes into the subclass's output. The block's frame count is the number of phase steps.
    virtual bool Generate(const ModuleBlock& block) = 0;
    // Recomputes the rate value from the rate parameters.
    virtual void UpdateRate();
    // Fills the rate lane for the block's frames.
    virtual void FillRateBuffer(const ModuleBlock& block);

    // Installs a synced table (cycle lengths in bars, at least one entry): "RateSynced" gets one step per entry; the
    // all-synced table is built from `allSource`, or from `rates` when it is empty, and "AllRateSynced" gets one step
    // per entry. Both parameters are reset to their first step and marked changed. Throws CException for an empty
    // `rates`. For set-up only (allocates).
    void SetSyncedRates(const std::vector<float>& rates, const std::vector<float>& allSource);

    // The normalized value of the rate parameter in use (see ERateLayout).
    float GetActiveRateNormalized();

    // For each value v, in order: v x 1.5 (dotted), v, v x 0.6666667 (triplet); then sorted from the largest value to
    // the smallest.
    static void BuildAllSyncedRates(const std::vector<float>& source, std::vector<float>& destination);

    // Written by the owner (or a subclass constructor) right after construction.
    void SetRateLayout(uint32_t layout) noexcept { mRateLayout = layout; }
    uint32_t GetRateLayout() const noexcept { return mRateLayout; }
    void SetRateInputMode(uint32_t mode, uint32_t inputIndex) noexcept
    {
        mRateInputMode = mode;
        mRateInputIndex = inputIndex;
    }
    uint32_t GetRateInputMode() const noexcept { return mRateInputMode; }
    uint32_t GetRateInputIndex() const noexcept { return mRateInputIndex; }

    const std::vector<float>& GetSyncedRates() const noexcept { return mSyncedRates; }
    const std::vector<float>& GetAllSyncedRates() const noexcept { return mAllSyncedRates; }
    bool IsSynced() const noexcept { return mSynced; }
    float GetRateValue() const noexcept { return mRateValue; }
    float GetSyncMultiplier() const noexcept { return mSyncMultiplier; }
    float GetCycleCounter() const noexcept { return mCycleCounter; }
    bool IsOneShotDone() const noexcept { return mOneShotDone; }

    // The work lanes of the last processed block (null before DoInit).
    const float* GetRateLane() const noexcept { return mRateLane; }
    const float* GetPhaseLane() const noexcept { return mPhaseLane; }
    const float* GetTriggerLane() const noexcept { return mTriggerLane; }
    const float* GetCycleLane() const noexcept { return mCycleLane; }

    // Sync multipliers by plain "RateSyncedType".
    static constexpr float kSwitchLayoutMultipliers[3] = {1.0f, 0.6666667f, 1.5f};
    static constexpr float kSelectorLayoutMultipliers[5] = {1.0f, 1.0f, 1.0f, 0.6666667f, 1.5f};

    // The xorshift state for a seed: the seed itself, or the low 32 bits of the system clock's count for 0 (never 0,
    // which would stall the generator).
    static uint32_t MakeRandomState(uint32_t seed) noexcept;
    // Marsaglia's 32-bit xorshift (13, 17, 5).
    static uint32_t NextRandom(uint32_t& state) noexcept { return XorShift32(state); }

protected:
    // Marks a parameter changed (and the module dirty).
    void MarkParameterChanged(uint32_t id) noexcept;
    // Re-declares a parameter as discrete with `steps` steps from 0 (normalized and plain 0) and marks it changed.
    void RedeclareDiscrete(uint32_t id, uint32_t steps);
    // The active synced table's entry for a (plain) index, truncated and limited to the table; 0 for an empty
    // table.
    float SyncedTableValue(float index) const noexcept;
    // The cycle length in seconds of a rate lane value at the current tempo (0 when it has none).
    double CycleSeconds(float rate) const noexcept;

    double mBeatClock = 0.0;
    double mSyncedPhase = 0.0;
    double mFreePhase = 0.0;
    uint32_t mMaxBlockSize = 0;
    float mRateValue = 1.0f;
    std::vector<float> mSyncedRates;
    // Four lanes of the rounded maximum block size.
    std::vector<float, platform::AlignedAllocator<float>> mWorkBuffer;
    uint32_t mLaneSize = 0;
    float* mRateLane = nullptr;
    float* mPhaseLane = nullptr;
    float* mTriggerLane = nullptr;
    float* mCycleLane = nullptr;
    double mMinutePerSample = 0.0;
    double mBeatsPerSample = 0.0;
    double mSyncReference = 0.0;
    float mLastSongPosition = 0.0f;
    int32_t mMode = 0;
    float mSyncMultiplier = 1.0f;
    float mSampleRate = 0.0f;
    float mLastRate = 0.0f;
    float mPhaseOffset = 0.0f;
    double mPhaseOffsetD = 0.0;
    double mOneMinusOffset = 1.0;
    float mTempo = 1.0f;
    float mCycleCounter = -1.0f;
    uint32_t mRateInputMode = eRateInputParameters;
    uint32_t mRateInputIndex = 0;
    std::vector<float> mAllSyncedRates;
    const std::vector<float>* mActiveSyncedRates = &mSyncedRates;
    uint32_t mSyncedRateParam = eRateSynced;
    float mSwingAmount = 0.5f;
    bool mSwingOn = false;
    bool mRestartPending = false;
    bool mSynced = false;
    uint32_t mRateLayout = eRateLayoutSwitch;
    bool mOneShotDone = false;
    bool mLastTransportState = false;
    bool mControlRate = false;
    bool mHardFollow = false;
};

// Told of every parameter value written into an observable generator.
class IGeneratorObserver
{
public:
    IGeneratorObserver() = default;
    IGeneratorObserver(const IGeneratorObserver&) = delete;
    IGeneratorObserver& operator=(const IGeneratorObserver&) = delete;
    virtual ~IGeneratorObserver() = default;

    // `index` is the parameter's index in the generator, `value` its normalized value after the write.
    virtual void OnParameterChanged(uint32_t index, float value) = 0;

private:
    template <typename>
    friend class Observable;
    IGeneratorObserver* mNext = nullptr;
};

// A generator whose parameter setters tell a list of observers about the writes, after storing them: every normalized
// write, changed or not, and every plain write that changes the value (with the normalized value recomputed from the
// new plain value). Observers are called synchronously, head first; an observer belongs to one list at a time and
// must not be destroyed while linked.
template <typename Base>
class Observable : public Base
{
public:
    using Base::Base;
    ~Observable() override { RemoveAllObservers(); }

    bool SetParameterNormalized(uint32_t id, float value) override
    {
        const bool result = Base::SetParameterNormalized(id, value);
        Notify(id, value);
        return result;
    }

    bool SetParameterValue(uint32_t id, float value) override
    {
        // A plain write that leaves the value as it was tells nobody: mirrors of the value already hold it.
        const float before = Base::GetParameterValue(id);
        const bool result = Base::SetParameterValue(id, value);
        if (mObservers != nullptr && Base::GetParameterValue(id) != before)
        {
            Notify(id, Base::GetParameterNormalized(id));
        }
        return result;
    }

    // Appends an observer at the end of the list (nothing when it is already linked here).
    void AddObserver(IGeneratorObserver& observer) noexcept
    {
        IGeneratorObserver** link = &mObservers;
        while (*link != nullptr)
        {
            if (*link == &observer)
            {
                return;
            }
            link = &(*link)->mNext;
        }
        observer.mNext = nullptr;
        *link = &observer;
    }

    // Unlinks an observer (nothing when it is not in the list).
    void RemoveObserver(IGeneratorObserver& observer) noexcept
    {
        for (IGeneratorObserver** link = &mObservers; *link != nullptr; link = &(*link)->mNext)
        {
            if (*link == &observer)
            {
                *link = observer.mNext;
                observer.mNext = nullptr;
                return;
            }
        }
    }

    // Unlinks every observer.
    void RemoveAllObservers() noexcept
    {
        while (mObservers != nullptr)
        {
            IGeneratorObserver* next = mObservers->mNext;
            mObservers->mNext = nullptr;
            mObservers = next;
        }
    }

    bool HasObservers() const noexcept { return mObservers != nullptr; }

protected:
    void Notify(uint32_t id, float value)
    {
        for (IGeneratorObserver* observer = mObservers; observer != nullptr; observer = observer->mNext)
        {
            observer->OnParameterChanged(id, value);
        }
    }

    IGeneratorObserver* mObservers = nullptr;
};

// The trance gate's period clock: a free-running, tempo-synced, control-rate generator whose synced table holds the
// periods in bars (a period of 0 never ends). After each Process the owner reads two flags: a period boundary fell
// in the block (back to the first step) and the generator restarted while following the song position (re-align to
// it).
class BarReseter : public IGenerator
{
public:
    BarReseter(bool hardFollow, const std::vector<float>& periods);

    void Restart() override;
    bool Generate(const ModuleBlock& block) override;

    bool IsBoundary() const noexcept { return mBoundary; }
    bool IsResync() const noexcept { return mResync; }

private:
    bool mBoundary = false;
    bool mResync = false;
    bool mResyncPending = false;
};

} // namespace Quorvel::dsp
