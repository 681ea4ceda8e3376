#pragma once

#include "tessaroprocessor/core/UnitModule.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// Coloured noise source: white noise from a 32-bit xorshift generator, shaped into one of six colours on output 0.
//
//   0 violet   first difference of white, 20 kHz low-pass (+6 dB per octave)
//   1 white    as generated, uniform in [-1, 1)
//   2 pink     a bank of one-pole low-passes spaced two octaves apart (-3 dB per octave)
//   3 brown    integrated white with a 20 Hz DC blocker (-6 dB per octave)
//   4 dark     integrated pink (-9 dB per octave)
//   5 variable a blend brown - pink - white - violet chosen by "NoiseColor" (0, 0.25, 0.5, 1), input 0 adding to it
//
// Levels and filters follow the sample rate. The stages share their states across the types; a change of type
// clears them. Every output sample is limited to [-1, 1].
class NoiseGenerator : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eNoiseType = 0, // discrete 6
        eNoiseColor,    // 0..1, the colour of type 5 (normalized value)
        eNumNoiseGeneratorParams
    };

    enum EType : uint32_t
    {
        eTypeViolet = 0,
        eTypeWhite,
        eTypePink,
        eTypeBrown,
        eTypeDark,
        eTypeVariable,
        eNumTypes
    };

    static constexpr uint32_t kNumInputs = 1;
    static constexpr uint32_t kNumOutputs = 1;

    // seed 0 seeds the generator from the system clock.
    NoiseGenerator(std::string name = "NoiseGenerator", uint32_t seed = 0);
    ~NoiseGenerator() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    uint32_t GetType() const noexcept { return mType; }
    uint32_t GetBandCount() const noexcept { return static_cast<uint32_t>(mBandCoefficients.size()); }
    const std::vector<float>& GetBandCoefficients() const noexcept { return mBandCoefficients; }
    const std::vector<float>& GetBandWeights() const noexcept { return mBandWeights; }
    float GetPinkNormaliser() const noexcept { return mPinkNormaliser; }
    float GetBrownGain() const noexcept { return mBrownGain; }
    float GetDarkGain() const noexcept { return mDarkGain; }
    float GetVioletGain() const noexcept { return mVioletGain; }
    uint32_t GetRandomState() const noexcept { return mRandomState; }

private:
    void ClearStates() noexcept;
    void ProcessRun(const ModuleBlock& block, float* out, uint32_t n) noexcept;
    void White(float* out, uint32_t n) noexcept;
    void Violet(float* data, uint32_t n) noexcept;
    void Pink(float* data, uint32_t n) noexcept;
    void Brown(float* data, uint32_t n) noexcept;

    uint32_t mType = eTypeWhite;
    std::vector<float> mBandCoefficients;
    std::vector<float> mBandWeights;
    std::vector<float> mBandStates;
    float mPinkNormaliser = 0.0f;
    float mIntegrator = 0.0f;
    float mPreviousWhite = 0.0f;
    float mDcA = 0.0f;
    float mDcB = 0.0f;
    float mDcState = 0.0f;
    float mB0 = 0.0f;
    float mB1 = 0.0f;
    float mB2 = 0.0f;
    float mA1 = 0.0f;
    float mA2 = 0.0f;
    float mZ1 = 0.0f;
    float mZ2 = 0.0f;
    float mBrownGain = 0.0f;
    float mDarkGain = 0.0f;
    float mVioletGain = 0.0f;
    float mColour = 0.0f;
    uint32_t mRandomState = 0;
    std::vector<float> mScratch;
};

} // namespace Quorvel::dsp
