#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// Frequency factors of the sub fundamental for "SubTranspose" -2, -1 and 0 (indexed by value + 2).
inline constexpr std::array<float, 3> SubRatios{0.25f, 0.5f, 1.0f};

// One harmonic of the sub engine's additive oscillator: its morph states and the running state of its two detuned
// sine oscillators. Phases and increments are in table steps (65536 per cycle).
struct Partial
{
    static constexpr uint32_t kNumStates = 8;

    struct SStateValue
    {
        float mValue = 0.0f;
        uint8_t mValid = 0;
    };

    int32_t mHarmonic = 1;
    uint8_t mDisabled = 0;
    std::array<SStateValue, kNumStates> mAmplitudes{};
    std::array<SStateValue, kNumStates> mPhases{};
    float mIncrement1 = 0.0f;
    float mIncrement2 = 0.0f;
    float mAccumulator1 = 0.0f;
    float mAccumulator2 = 0.0f;
    float mReadPhase1 = 0.0f;
    float mReadPhase2 = 0.0f;
    float mSmoothedAmplitude = 0.0f;
    float mAmplitudeTarget = 0.0f;
    float mPhaseTarget = 0.0f;
    float mSmoothedPhaseOffset = 0.0f;
    float mRatio1 = 1.0f;
    float mRatio2 = 1.0f;
    float mWidthTarget = 0.5f;
    float mPan = 0.5f;
    float mInversePan = 0.5f;
    float mSpread = 0.0f;
    SmootherInterpLPF mAmplitudeSmoother{0.01};
    SmootherInterpLPF mPhaseSmoother{0.1};
    SmootherInterpLPF mPanSmoother{0.01};
    SmootherInterpLPF mSpreadSmoother{0.01};
};

// The harmonics of the sub engine, sorted by ascending harmonic number, at most 32, filled from the harmonic editor's
// state data. Fixed capacity: nothing is allocated after construction.
//
// State data block (little-endian): u32 (not read), u32 S (state count, 0..8), then S x 16 entries of {i32 harmonic
// index (harmonic number - 1, -1 = empty), f32 value}; state s, entry e at byte 8 + 8 x (16 x s + e). The value is a
// linear amplitude or a phase offset in cycles.
//
// A block is checked completely before anything is stored, and refused (false, table unchanged) when it is shorter
// than its header or than S x 16 entries, declares more than 8 states, holds an index below -1 or above
// kMaxHarmonic - 1, a value that is not finite or whose magnitude exceeds kMaxStateValue, or names more than 32
// distinct harmonics. Bytes after the last state are ignored.
class PartialTable
{
public:
    static constexpr uint32_t kCapacity = 32;
    static constexpr uint32_t kEntriesPerState = 16;
    static constexpr int32_t kMaxHarmonic = 1024;
    static constexpr float kMaxStateValue = 1.0e6f;

    enum EStateKind : uint32_t
    {
        eAmplitude = 0,
        ePhase = 1,
    };

    // Applies a state data block (audio thread, between blocks). Every record not named by the block becomes
    // disabled (it fades out and is removed by the engine); named harmonics get their slot of the state they appear
    // in. When the table is full, a disabled record (the quietest) makes room for a new harmonic.
    bool SetStateData(const void* data, size_t size, EStateKind kind);

    // Sample rate and interpolation length given to the smoothers of new records and, through Prepare, to all.
    void Prepare(float sampleRate, uint32_t maxBlockSize);

    // Whether the record takes part in morphing and rendering: as many valid amplitude as phase states, at least S.
    bool IsActive(const Partial& partial) const noexcept;
    // Removes the record at `index`; later records move down by one.
    void Remove(uint32_t index) noexcept;
    // The index of the record with harmonic h, or -1.
    int32_t Find(int32_t harmonic) const noexcept;

    uint32_t GetCount() const noexcept { return mCount; }
    uint32_t GetNumStates() const noexcept { return mNumStates; }
    Partial& operator[](uint32_t index) noexcept { return mPartials[index]; }
    const Partial& operator[](uint32_t index) const noexcept { return mPartials[index]; }
    bool ArePartialsAdded() const noexcept { return mPartialsAdded != 0; }
    void ClearPartialsAdded() noexcept { mPartialsAdded = 0; }

private:
    bool Validate(const uint8_t* bytes, size_t size, uint32_t& numStates) const noexcept;
    int32_t Insert(int32_t harmonic) noexcept;
    void PrepareSmoothers(Partial& partial) const noexcept;

    std::array<Partial, kCapacity> mPartials{};
    uint32_t mCount = 0;
    uint8_t mPartialsAdded = 0;
    float mSampleRate = 44100.0f;
    uint32_t mMaxBlockSize = 512;
    uint32_t mNumStates = 0;
};

// The additive oscillator of the multimode engine: a sub fundamental (one sine at the note frequency times 1, 1/2 or
// 1/4) on outputs 0 and 1, and up to 32 harmonic partials, each two slightly detuned sines panned into the stereo pair
// of outputs 2 and 3. "Morph" moves linearly through the partials' amplitude and phase states. Oscillators at or
// above 16 kHz are not played. A change of "DetuneMode" or new partials fade the whole engine out over 10 ms,
// restart every phase from the start phase and fade back in.
//
// Inputs: 0 the pitch envelope (per sample); 1-10 modulation (one value per block) of "PitchEnvAmount", "Detune",
// "Width", "Morph" (or "MorphEditorGUI" while the editor is open), "FundamentalVolume", "HarmonicsVolume", "Octave",
// "Coarse", "Fine", "SubTranspose". Outputs: 0 and 1 the fundamental, 2 and 3 the harmonics.
class SubEngine : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eBypass = 0,
        eFreq,
        eOctave,
        eCoarse,
        eFine,
        eSubTranspose,
        ePitchEnvAmount,
        eDetune,
        eDetuneMode,
        eWidth,
        eMorph,
        eFundamentalVolume,
        eHarmonicsVolume,
        eConfFundamentalOnly,
        eEditorGUIOpened,
        eMorphEditorGUI,
        eNumParams
    };

    enum EInput : uint32_t
    {
        eInPitchEnv = 0,
        eInPitchEnvAmount,
        eInDetune,
        eInWidth,
        eInMorph,
        eInFundamentalVolume,
        eInHarmonicsVolume,
        eInOctave,
        eInCoarse,
        eInFine,
        eInSubTranspose,
        eNumInputs
    };

    static constexpr uint32_t kNumOutputs = 4;
    static constexpr uint32_t kTableSize = 65536;
    // 10^(-70 / 20): the quietest level the display treats as sound.
    static constexpr float kSilenceFloor = 0.000316228f;
    static constexpr float kMaxFrequency = 16000.0f;
    static constexpr float kDetuneSpan = 0.025732556f;

    explicit SubEngine(std::string name = "SubEngine");
    ~SubEngine() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // The phase (cycles) every oscillator restarts from at the next reset; written before a note-start reset.
    // Taken modulo 1; a value that is not finite counts as 0.
    void SetStartPhase(float cycles) noexcept;
    float GetStartPhase() const noexcept { return mStartPhase; }

    PartialTable& GetPartialTable() noexcept { return mTable; }
    const PartialTable& GetPartialTable() const noexcept { return mTable; }

    // Display values.
    float GetMaxIncrement() const noexcept { return mMaxIncrement; }
    float GetSilenceFloor() const noexcept { return kSilenceFloor; }
    int32_t GetDetuneMode() const noexcept { return mDetuneMode; }
    float GetSubRatio() const noexcept { return mSubRatio; }
    bool IsEditorOpen() const noexcept { return mEditorOpen; }

    // The interpolated sine table (kTableSize + 1 entries, the last equal to the first).
    static const float* GetSineTable() noexcept;

    void UpdateAmplitudes(const ModuleBlock& block, bool force);
    void UpdatePhaseOffsets(const ModuleBlock& block, bool force);
    void UpdateDetuneAndWidth(const ModuleBlock& block, bool force);
    void RestartPhases();

private:
    float ModulatedNormalized(uint32_t param, const ModuleBlock& block, uint32_t input) noexcept;
    float MorphPosition(const ModuleBlock& block) noexcept;
    float Morphed(const std::array<Partial::SStateValue, Partial::kNumStates>& states, float m) const noexcept;

    PartialTable mTable;
    const float* mSine = nullptr;
    bool mBypassed = false;
    bool mFundamentalOnly = false;
    bool mEditorOpen = false;
    float mBaseFrequency = 0.01f;
    float mPhasePerHz = 65536.0f / 44100.0f;
    float mMaxIncrement = 65536.0f / 44100.0f * kMaxFrequency;
    float mSubRatio = 1.0f;
    float mPitchEnvAmount = 0.0f;
    float mBaseIncrement = 0.0f;
    float mSubIncrement = 0.0f;
    float mFundamentalPhase = 0.0f;
    float mFundamentalGain = 0.0f;
    float mStartPhase = 0.0f;
    int32_t mDetuneMode = 0;
    bool mPendingSwitch = false;
    SmootherInterpLPF mFundamentalSmoother{0.01};
    SmootherSRL mSwitchFade{0.01f, 1, 1.0f};
    platform::AlignedArray<float> mFadeBuffer;
    uint32_t mFadeCapacity = 0;
};

} // namespace Quorvel::dsp
