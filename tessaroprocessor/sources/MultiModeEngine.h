#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/platform/VectorOps.h"
#include "tessaroprocessor/sources/EngineEQ.h"
#include "tessaroprocessor/sources/SubEngine.h"
#include "tessaroprocessor/sources/TimbreEngine.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace Quorvel::dsp
{

// The main oscillator engine of the voice: the sub engine always gives the sub fundamental; "Mode" chooses the
// harmonic pair, the sub engine's partials (0) or the timbre engine's wavetable oscillators (1); the pair passes
// through the engine equaliser. Most own parameters are macro controls forwarded to the same quality of both
// children. "Bypass" fades the engine (outputs 2-5) out and in over 50 ms.
//
// Ids: 0-15 the sub engine's, 16-117 the timbre engine's, 118-122 the equaliser's, 123-134 own (kFirstOwnId +
// EParam). Inputs (11): 0 the pitch envelope (per sample), 1-10 modulation of "PitchEnvAmount", "Octave", "Coarse",
// "Fine", "OutputVolumeHarmonics", "Width", "Morph", "Detune", the sub engine's "FundamentalVolume" and
// "SubTranspose". Outputs (7): 0-1 the fundamental before the engine gain, 2-3 after it, 4-5 the equalised harmonic
// pair after the engine gain, 6 (optional) the equaliser's left output before the gain.
class MultiModeEngine : public ModuleContainer<SubEngine, TimbreEngine, EngineEQ>
{
public:
    static constexpr uint32_t kSubFirstId = 0;
    static constexpr uint32_t kTimbreFirstId = 16;
    static constexpr uint32_t kEqFirstId = 118;
    static constexpr uint32_t kFirstOwnId = 123;
    static constexpr uint32_t kParameterCount = 135;
    static constexpr uint32_t kNumInputs = 11;
    static constexpr uint32_t kNumOutputs = 7;
    // Container id of the timbre engine's "WTPath", the id of the wavetable path data.
    static constexpr uint32_t kWavetablePathId = kTimbreFirstId + TimbreEngine::kFirstOwnId + TimbreEngine::eWTPath;

    enum EParam : uint32_t
    {
        eBypass = 0,
        eOctave,
        eCoarse,
        eFine,
        eDetune,
        eWidth,
        ePitchEnvAmount,
        eMorph,
        eMode,
        eOutputVolumeHarmonics,
        eVibrato,
        eOutputVolumeHarmonicsFeedback,
        eNumParams
    };

    enum EInput : uint32_t
    {
        eInPitchEnv = 0,
        eInPitchEnvAmount,
        eInOctave,
        eInCoarse,
        eInFine,
        eInOutputVolumeHarmonics,
        eInWidth,
        eInMorph,
        eInDetune,
        eInFundamentalVolume,
        eInSubTranspose,
    };

    explicit MultiModeEngine(std::string name = "MultiModeEngine");
    ~MultiModeEngine() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    SubEngine& GetSubEngine() noexcept { return GetChild<0>(); }
    TimbreEngine& GetTimbreEngine() noexcept { return GetChild<1>(); }
    EngineEQ& GetEQ() noexcept { return GetChild<2>(); }

    // The synthesizer's hooks.
    // Wavetable path data (at most 256 bytes; longer paths are refused and change nothing).
    bool SetWavetablePath(std::span<const uint8_t> path) noexcept { return GetTimbreEngine().SetWavetablePath(path); }
    // Harmonic editor state data for the sub engine's partials; false when the block is refused.
    bool SetMorphEditorData(std::span<const uint8_t> data, bool amplitude) noexcept;
    // Start phase of the sub engine, of the two wavetable oscillators, and their random phase range; written before
    // a note-start reset.
    void SetStartPhases(float sub, float first, float second, float randomRange) noexcept;
    // Takes newly loaded wavetables into use (also done at the start of every UpdateParameters).
    void UpdateWavetables() noexcept { GetTimbreEngine().UpdateWavetables(); }
    bool IsWavetableLoading() const noexcept { return GetChild<1>().IsWavetableLoading(); }
    // 12 x "Octave" + "Coarse" + "Fine", modulated, in semitones, of the last update.
    float GetTransposition() const noexcept { return mTransposition; }
    int32_t GetMode() const noexcept { return mMode; }
    float GetEngineGain() const noexcept { return mGainSmoother.GetCurrent(); }

private:
    float OwnModulated(EParam param, const ModuleBlock& block, uint32_t input)
    {
        return GetOwnParameter(param).GetModulatedValue(block, input);
    }
    bool IsFullyBypassed() const noexcept
    {
        return mGainSmoother.GetTarget() == 0.0f && mGainSmoother.GetCurrent() == 0.0f;
    }

    int32_t mMode = 0;
    float mTransposition = 0.0f;
    SmootherSRL mGainSmoother{0.05f, 1, 1.0f};
    platform::AlignedArray<float> mBuffer;
    uint32_t mStride = 0;
    std::array<float*, 7> mChannels{};
    std::array<float*, SubEngine::eNumInputs> mSubInputs{};
    std::array<float*, SubEngine::kNumOutputs> mSubOutputs{};
    std::array<float*, TimbreEngine::kNumInputs> mTimbreInputs{};
    std::array<float*, TimbreEngine::kNumOutputs> mTimbreOutputs{};
    std::array<float*, EngineEQ::eNumEngineEQInputs> mEqInputs{};
    std::array<float*, EngineEQ::kNumOutputs> mEqOutputs{};
};

} // namespace Quorvel::dsp
