#pragma once

#include "tessaroprocessor/core/DelayLineBase.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/distortion/Waveshaper.h"
#include "tessaroprocessor/oscillators/PolyBlepPhase.h"
#include "tessaroprocessor/oscillators/PolyBlepPostFilter.h"
#include "tessaroprocessor/oscillators/PolyBlepSaw.h"
#include "tessaroprocessor/oscillators/PolyBlepSquare.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// The corrosion stage of the texture engine. A stereo modulator (the external input, or a band-limited sine, saw or
// square, each blended with noise) is narrowed by a band-pass around "Frequency" and applied to the input either as
// an audio-rate modulation of a short delay ("Effect Type" 0) or as a ring modulation with a bendable input curve
// (type 1). An embedded waveshaper saturates the result and is crossfaded in by "Amount" while its drive is not 0 or
// its drive input is modulated. Reports a latency of 5 ms (the delay's centre).
//
// Inputs (13): 0/1 audio; modulation of 2 "Modulator Noise Mix", 3 "Amount", 4 "Frequency", 5 "Band Width",
// 6 "Stereo Spread", 7 the waveshaper's drive, 8 "Modulator Gain", 9 "FMAmount"; 10 the FM source; 11/12 the external
// modulator. Parameter ids: 0-6 / 7-13 the phase generators, 14-18 / 19-23 the saws, 24-30 / 31-37 the squares,
// 38 / 39 the post filters, 40-45 the waveshaper, 46-56 the own parameters (EOwnParam order).
class Corroder : public ModuleContainer<PolyBlepPhaseGenBase<true>, PolyBlepPhaseGenBase<true>, PolyBlepSawBase<true>,
                                        PolyBlepSawBase<true>, PolyBlepSquareBase<true>, PolyBlepSquareBase<true>,
                                        PolyBlepPostFilter, PolyBlepPostFilter, Waveshaper>
{
public:
    using Base = ModuleContainer<PolyBlepPhaseGenBase<true>, PolyBlepPhaseGenBase<true>, PolyBlepSawBase<true>,
                                 PolyBlepSawBase<true>, PolyBlepSquareBase<true>, PolyBlepSquareBase<true>,
                                 PolyBlepPostFilter, PolyBlepPostFilter, Waveshaper>;

    enum EOwnParam : uint32_t
    {
        eEffectType = 0,
        eModulatorWaveform,
        eNoiseMix,
        eModulatorGain,
        eAmount,
        eFrequency,
        eBandWidth,
        eStereoSpread,
        eRingModBend,
        eFMAmount,
        eConfStereoRange,
        eOwnParamCount
    };
    enum EInput : uint32_t
    {
        eInNoiseMix = 2,
        eInAmount,
        eInFrequency,
        eInBandWidth,
        eInStereoSpread,
        eInDrive,
        eInModulatorGain,
        eInFMAmount,
        eInFMSource,
        eInExternalL,
        eInExternalR,
        eNumInputs
    };
    enum EWaveform : uint32_t
    {
        eWaveExternal = 0,
        eWaveSine,
        eWaveSaw,
        eWaveSquare,
    };
    static constexpr uint32_t kWaveshaperFirstId = 40;
    static constexpr uint32_t kFirstOwnId = 46;
    // +7 dB into the waveshaper, whose output gain is -7 dB.
    static constexpr float kWaveshaperMakeup = 2.23872113f;

    explicit Corroder(std::string name = "Corroder");
    ~Corroder() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;
    uint32_t GetLatency() override;

    // Replaces the noise generator's state (never 0); construction seeds it from the clock.
    void SetNoiseState(uint32_t state) noexcept { mNoise = state != 0 ? state : 0x9E3779B9u; }

    // Block-rate state, for tests.
    float GetModulatorFrequency() const noexcept { return mFrequency; }
    float GetBendExponent() const noexcept { return mBendExponent; }
    float GetBandPassGain() const noexcept { return mBpGain; }
    float GetG() const noexcept { return mG; }
    uint32_t GetDelayLineSize() const noexcept { return mDelay[0].GetSize(); }
    float GetPhaseGenFrequency(uint32_t side) noexcept;

private:
    float NextNoise() noexcept;
    void SetWaveform(uint32_t wf);
    void BlockRateValue(SmootherLPF& smoother, float target, float& value) noexcept;

    float mSampleRate = 44100.0f;
    float mPiOverFs = 0.0f;
    float mFreqMin = 300.0f;
    float mFreqMax = 18000.0f;
    uint32_t mCapacity = 0;
    uint32_t mEffectType = 0;
    uint32_t mWaveform = 0;
    float mStereoRange = 0.2f;
    float mBendExponent = 1.0f;

    float mNoiseMix = 0.0f;
    float mGain = 0.0f;
    float mSpread = 0.0f;
    float mBandWidth = 0.1f;
    float mFrequency = 300.0f;

    float mG = 0.0f;
    float mGK = 0.0f;
    float mA1 = 0.0f;
    float mBpGain = 0.0f;
    std::array<float, 2> mS1{};
    std::array<float, 2> mS2{};
    uint32_t mNoise = 1;

    SmootherLPF mAmountSmoother{0.05, 1};
    SmootherLPF mNoiseMixSmoother{0.05, 1};
    SmootherLPF mSpreadSmoother{0.05, 1};
    SmootherLPF mBandWidthSmoother{0.05, 1};
    SmootherLPF mGainSmoother{0.05, 1};
    SmootherLPF mFrequencySmoother{0.005, 1};
    SmootherInterpLPF mSwitchSmoother{0.01, 1};

    std::array<DelayLineBase<float>, 2> mDelay;

    platform::AlignedArray<float> mWork;
    // Five phase outputs per side.
    std::array<std::array<float*, 5>, 2> mPhase{};
    std::array<float*, 2> mOsc{};
    std::array<float*, 2> mMod{};
    std::array<float*, 2> mShaperIn{};
    float* mRamp = nullptr;
    float* mAmountValues = nullptr;
    std::array<float*, 2> mEffect{};

    std::array<float*, 5> mShaperInputs{};
    std::array<float*, 4> mPhaseGenInputs{};
    std::array<float*, 1> mOscOutput{};
    std::array<float*, 2> mOutputs{};
};

} // namespace Quorvel::dsp
