#pragma once

#include "tessaroprocessor/core/EnvelopeFollower.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/distortion/DistortionModule.h"
#include "tessaroprocessor/filters/MultiModeFilter.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <string>

namespace Quorvel::PluginCommon
{

// A 24 dB/oct low-pass followed by a complete distortion channel, with the distorted output fed back to the filter
// input one block later. The feedback path saturates the previous output, removes DC (2 Hz high-pass), low-passes it
// and scales it per sample by a loop gain and by the envelope of the input, so the loop dies away when the input
// stops. "Resonance" sets the filter's Q, the loop gain and the loop low-pass cutoff at once; "PresetDisto" picks one
// of the distortion module's five voicings and, with it, the resonance range and the loop-gain curve.
//
// Inputs (7): 0/1 audio; 2 cutoff modulation (the filter's input 3); 3 modulation of "Resonance"; 4 "FMAmount"
// modulation (the filter's input 6); 5 the distortion's auxiliary input; 6 the filter's FM signal. Outputs: 2.
//
// Parameter ids: 0-11 the filter ("MultiModeFilter"), 12-96 the distortion module ("Distortion", its id n is
// 12 + n), 97-108 the envelope follower ("EnvFollower"), 109 "Stereo" (drives the filter's "Stereo"),
// 110 "Resonance", 111 "PresetDisto" (drives the distortion module's "Preset").
class RageFilter : public dsp::ModuleContainer<dsp::MultiModeFilter, DistortionModule, dsp::EnvFollower>
{
public:
    using Base = dsp::ModuleContainer<dsp::MultiModeFilter, DistortionModule, dsp::EnvFollower>;

    enum EOwnParam : uint32_t
    {
        eStereo = 0,
        eResonance,
        ePresetDisto,
        eOwnParamCount
    };
    enum EInput : uint32_t
    {
        eInputLeft = 0,
        eInputRight,
        eInputCutoffMod,
        eInputResonanceMod,
        eInputFMAmountMod,
        eInputDistortionAux,
        eInputFM,
        eInputCount
    };

    static constexpr uint32_t kFilterFirstId = 0;
    static constexpr uint32_t kDistortionFirstId = 12;
    static constexpr uint32_t kEnvFollowerFirstId = 97;
    static constexpr uint32_t kFirstOwnId = 109;
    static constexpr uint32_t kStereoId = kFirstOwnId + eStereo;
    static constexpr uint32_t kResonanceId = kFirstOwnId + eResonance;
    static constexpr uint32_t kPresetDistoId = kFirstOwnId + ePresetDisto;
    static constexpr uint32_t kNumParams = kFirstOwnId + eOwnParamCount;
    static constexpr uint32_t kNumPresets = 5;
    // Damping of the loop low-pass (Q 0.707).
    static constexpr float kLoopDamping = 1.4144272f;

    // Range of "Resonance" under a voicing.
    struct SResonanceRange
    {
        float mMin;
        float mMax;
    };
    // The resonance range of voicing `preset` (0..4); std::out_of_range ("unknown key") for any other.
    static SResonanceRange GetResonanceRange(uint32_t preset);
    // The loop gain of voicing `preset` at resonance r; std::out_of_range ("unknown key") for a preset past 4.
    static float LoopGain(uint32_t preset, float r);
    // The loop low-pass cutoff in Hz at resonance r: 20 kHz below 0.25, 434.156 Hz above 0.57, a polynomial between.
    static float LoopCutoff(float r) noexcept;
    // 2^t from a cubic on the fraction placed in the exponent field (t > -127).
    static float FastPow2(float t) noexcept;
    // x (27 + x^2) / (27 + 9 x^2), limited to -1..1.
    static float Saturate(float x) noexcept;

    explicit RageFilter(std::string name);
    ~RageFilter() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    // Clears the loop filters; the previous output (the next block's feedback) and the smoothers stay.
    void DoReset(bool hard) override;
    bool UpdateParameters(const dsp::ModuleBlock& block) override;
    bool Process(const dsp::ModuleBlock& block) override;

    dsp::MultiModeFilter& GetFilter() noexcept { return GetChild<0>(); }
    DistortionModule& GetDistortion() noexcept { return GetChild<1>(); }
    dsp::EnvFollower& GetEnvFollower() noexcept { return GetChild<2>(); }

    // State read-back, for owners and tests.
    uint32_t GetCurveSelection() const noexcept { return mCurveSelection; }
    float GetLastResonance() const noexcept { return mLastResonance; }
    float GetLoopGain() const noexcept { return mLoopGain; }
    const dsp::SmootherLPF& GetCutoffSmoother() const noexcept { return mCutoffSmoother; }
    const dsp::SmootherInterpLPF& GetLoopGainSmoother() const noexcept { return mLoopGainSmoother; }
    // b0, b1, b2, a1, a2 of the loop high-pass.
    std::array<float, 5> GetLoopHighPassCoefficients() const noexcept { return {mB0, mB1, mB2, mA1, mA2}; }
    // g, g + k and 1 / (1 + g (g + k)) of the loop low-pass.
    std::array<float, 3> GetLoopLowPassCoefficients() const noexcept { return {mG, mGK, mSvfA1}; }
    // The block's envelope and per-sample loop gain (valid after a block), null before DoInit.
    const float* GetEnvelopeBuffer() const noexcept { return mEnvelope; }
    const float* GetLoopGainBuffer() const noexcept { return mGain; }
    // The loop signal of channel c: after a block it holds the block's output, the next block's feedback.
    const float* GetLoopBuffer(uint32_t c) const noexcept { return c == 0 ? mLoop[0] : mLoop[1]; }
    uint32_t GetCapacity() const noexcept { return mCapacity; }

private:
    void ApplyPreset(const dsp::ModuleBlock& block);
    void ComputeLoopLowPass(float cutoff) noexcept;
    void RunLoop(uint32_t c, const float* input, uint32_t frames) noexcept;

    // Work buffers of mCapacity floats each in one aligned allocation.
    dsp::platform::AlignedArray<float> mWork;
    uint32_t mCapacity = 0;
    float* mFiltered[2] = {nullptr, nullptr}; // filter output
    float* mZero = nullptr;                   // silent second channel of the distortion in mono
    float* mLoop[2] = {nullptr, nullptr};     // loop signal; holds the previous output between blocks
    float* mEnvelope = nullptr;
    float* mGain = nullptr;

    // Loop high-pass (2 Hz), transposed direct form II.
    float mB0 = 0.0f;
    float mB1 = 0.0f;
    float mB2 = 0.0f;
    float mA1 = 0.0f;
    float mA2 = 0.0f;
    float mHpState[2][2] = {};
    float mOmega = 0.0f;
    double mOmegaPrecise = 0.0;

    // Loop low-pass: trapezoidal state-variable filter.
    float mG = 0.0f;
    float mGK = kLoopDamping;
    float mSvfA1 = 1.0f;
    float mPiOverFs = 0.0f;
    float mSvfState[2][2] = {};

    dsp::SmootherLPF mCutoffSmoother{0.005, 1};
    dsp::SmootherInterpLPF mLoopGainSmoother{0.005, 1};
    float mLoopGain = 0.0f;
    float mLastResonance = 0.0f;
    uint32_t mCurveSelection = 0;

    // Channel tables of the children's blocks.
    std::array<float*, 2> mEnvInputs{};
    std::array<float*, 1> mEnvOutputs{};
    std::array<float*, 7> mFilterInputs{};
    std::array<float*, 2> mFilterOutputs{};
    std::array<float*, 3> mDistortionInputs{};
    std::array<float*, 2> mOutputs{};
};

} // namespace Quorvel::PluginCommon
