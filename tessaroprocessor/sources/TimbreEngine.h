#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/oscillators/WTOsc.h"
#include "tessaroprocessor/oscillators/WavetableLoader.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace Quorvel::dsp
{

// One wavetable oscillator's table supply: a loader thread of its own and the hand-over around it.
//
// The audio thread owns the table in use; the loader thread owns `WavetableLoader::frames` while a load is requested
// or running (`loadRequest` 1) and while its free request is set. A finished load is taken by swapping the two frame
// lists (no copy); the list given back is freed on the loader thread. Neither side ever waits or locks.
class WavetableSlot
{
public:
    static constexpr size_t kMaxPathSize = WavetableLoader::kPathCapacity;

    // Starts the loader thread, builds the built-in table on the calling thread and takes it into use.
    WavetableSlot();
    // Stops and joins the loader thread; both frame lists are freed.
    ~WavetableSlot();

    WavetableSlot(const WavetableSlot&) = delete;
    WavetableSlot& operator=(const WavetableSlot&) = delete;

    // Data handler (audio thread, between blocks): remembers `path` as the next table to load when it differs from
    // the path last requested. A path longer than kMaxPathSize bytes is refused (false) and changes nothing.
    bool RequestPath(std::span<const uint8_t> path) noexcept;

    // Audio thread, once per block: takes a finished load into use (binding `osc` to it and resetting it softly),
    // then issues a pending request when the loader is idle. True when a new table was taken into use.
    bool Update(WTOsc& osc) noexcept;

    // Binds `osc` to the table in use.
    void Bind(WTOsc& osc) noexcept;

    // A request waits or a load runs whose table is not in use yet.
    bool IsBusy() const noexcept { return mRequestPending || mInFlight; }
    bool IsRequestPending() const noexcept { return mRequestPending; }
    bool IsInFlight() const noexcept { return mInFlight; }
    uint32_t GetFrameCount() const noexcept { return static_cast<uint32_t>(mInUse.size()); }
    const std::string& GetRequestedPath() const noexcept { return mRequestedPath; }
    // The frame data the oscillator reads (level 0 of frame `index`).
    const float* GetFrameData(uint32_t index) const noexcept { return mFramePointers[index]; }
    WavetableLoader& GetLoader() noexcept { return mLoader; }

private:
    WavetableLoader mLoader;
    WavetableFrames mInUse;
    std::array<const float*, kWavetableMaxFrames> mFramePointers{};
    std::string mRequestedPath;
    bool mRequestPending = false;
    bool mInFlight = false;
};

// The wavetable half of the multimode engine: two wavetable oscillators ("WTOsc1", "WTOsc2") with unison, playing the
// same table, detuned against each other by "Width" and mixed into a stereo pair by "StereoMode" and "OutputVolume".
//
// Ids 0-44 are "WTOsc1"'s, 45-89 "WTOsc2"'s, 90-101 the own parameters (EParam + 90). Inputs (7): 0 the pitch
// envelope (per sample), 1-6 modulation of "Position", "Octave", "UnisonDetune", "OutputVolume", "Width",
// "PitchModAmount". Outputs: 0 left, 1 right.
//
// Each oscillator has a wavetable slot. The owner requests paths (SetWavetablePath) between blocks and calls
// UpdateWavetables once per block before rendering; new tables are loaded on the slots' loader threads and handed
// over without locks or allocation on the audio thread. Before a note-start Reset(false) the owner writes the start
// phases (SetStartPhases).
class TimbreEngine : public ModuleContainer<WTOsc, WTOsc>
{
public:
    static constexpr uint32_t kOscParams = 45;
    static constexpr uint32_t kFirstOwnId = 2 * kOscParams;
    static constexpr uint32_t kNumInputs = 7;
    static constexpr uint32_t kNumOutputs = 2;
    static constexpr uint32_t kNumScratch = 8;

    // Own parameters (id = kFirstOwnId + value).
    enum EParam : uint32_t
    {
        eBypass = 0,
        eWTPath,
        ePosition,
        eOctave,
        eCoarse,
        eFine,
        eOutputVolume,
        eStereoMode,
        eWidth,
        eUnisonVoices,
        eUnisonDetune,
        ePitchModAmount,
        eNumParams
    };

    enum EInput : uint32_t
    {
        eInPitchEnv = 0,
        eInPosition,
        eInOctave,
        eInUnisonDetune,
        eInOutputVolume,
        eInWidth,
        eInPitchModAmount,
    };

    explicit TimbreEngine(std::string name = "TimbreEngine");
    ~TimbreEngine() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // Hands a finished load of `slot` to `osc` and issues its pending request (audio thread, once per block).
    static bool UpdateWavetables(WavetableSlot& slot, WTOsc& osc) noexcept;
    // Both slots, first "WTOsc1", then "WTOsc2".
    void UpdateWavetables() noexcept;
    // Requests `path` for both oscillators; false (nothing changes) when it is longer than 256 bytes.
    bool SetWavetablePath(std::span<const uint8_t> path) noexcept;
    bool IsWavetableLoading() const noexcept { return mSlots[0].IsBusy() || mSlots[1].IsBusy(); }

    // Start phases of the two oscillators (cycles, 0..1) and the random phase range, applied at the next update
    // after a reset.
    void SetStartPhases(float first, float second, float randomRange) noexcept;

    WTOsc& GetOscillator(uint32_t index) noexcept { return index == 0 ? GetChild<0>() : GetChild<1>(); }
    WavetableSlot& GetSlot(uint32_t index) noexcept { return mSlots[index]; }
    float GetStartPhase(uint32_t index) const noexcept { return mStartPhases[index]; }
    float GetRandomPhaseRange() const noexcept { return mRandomPhaseRange; }
    bool IsBypassed() const noexcept { return mBypass; }
    int32_t GetStereoMode() const noexcept { return mStereoMode; }
    float GetFrequencyFactor() const noexcept { return mFrequencyFactor; }
    // The modulated "Width" of the last processed block: the oscillators run at "Fine" +/- this many semitones, so
    // the second sits 2^(-width / 6) below the first.
    float GetWidth() const noexcept { return mWidth; }

    // Phase-transform curve `index` (0..5) in cycles, 2049 points: a fixed table of 2048 values wrapped into 0..1,
    // point 0 = 0 and point n = entry n mod 2048 moved by whole cycles to within half a cycle of point n - 1.
    static void MakePhaseTransformCurve(uint32_t index, float* out) noexcept;

private:
    void ConfigureOscillator(uint32_t first);
    float OwnModulated(EParam param, const ModuleBlock& block, uint32_t input)
    {
        return GetOwnParameter(param).GetModulatedValue(block, input);
    }
    void RunOscillator(WTOsc& osc, const ModuleBlock& block, float* const* outputs);

    std::array<WavetableSlot, 2> mSlots;

    platform::AlignedArray<float> mScratch;
    uint32_t mStride = 0;
    std::array<float*, kNumScratch> mChannels{};
    SmootherInterpLPF mGainSmoother{0.01};
    SmootherInterpLPF mWidthSmoother{0.5};
    bool mBypass = false;
    // Left gain of each oscillator's left output, right gain of its right output.
    std::array<float, 2> mLeftGain{0.5f, 0.5f};
    std::array<float, 2> mRightGain{0.5f, 0.5f};
    int32_t mStereoMode = 1;
    float mWidth = 0.0f;
    float mFine = 0.0f;
    float mCoarse = 0.0f;
    float mOctave = 0.0f;
    float mFrequencyFactor = 1.0f;
    std::array<float*, WTOsc::kNumInputs> mOscInputs{};
    std::array<float, 2> mStartPhases{};
    float mRandomPhaseRange = 0.0f;
};

} // namespace Quorvel::dsp
