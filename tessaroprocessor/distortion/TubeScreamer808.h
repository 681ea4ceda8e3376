#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// An overdrive pedal circuit as a wave digital filter: a first-order input high-pass, the clipping stage (1 uF and
// 47 nF capacitor-resistor sections, the drive resistance in parallel with 51 pF, and an antiparallel diode pair
// solved in closed form through an approximation of the Wright omega function), the pedal's second-order tone
// filter and a level control, with a dry/wet mix and an input gain that is undone at the output. "ClippingLED"
// (output only) follows the left input level times the drive.
//
// Inputs: 0/1 audio, 2..5 modulation of "DryWet", "Drive", "Tone" and "Level". Outputs: 0/1 audio.
class TubeScreamer808 : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eDryWet = 0,
        eDrive,
        eTone,
        eLevel,
        eStereo,
        eInGainCompensated,
        eClippingLED,
        eNumParams
    };
    static constexpr uint32_t kNumInputs = 6;
    static constexpr uint32_t kNumOutputs = 2;
    static constexpr uint32_t kFirstModulationInput = 2;

    explicit TubeScreamer808(std::string name);
    ~TubeScreamer808() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // The piecewise approximation of the Wright omega function used by the diode pair.
    static float WrightOmega(float x) noexcept;

    uint32_t GetChannelCount() const noexcept { return mChannelCount; }

private:
    struct SChannel
    {
        float mS1 = 0.0f;
        float mS2 = 0.0f;
        float mS3 = 0.0f;
        float mS4 = 0.0f;
        float mZ1 = 0.0f;
        float mZ2 = 0.0f;
    };

    void ComputeDrive(float d) noexcept;
    void ComputeTone(float t) noexcept;

    float mInGain = 1.0f;
    float mInvInGain = 1.0f;
    uint32_t mChannelCount = 2;
    float mHpB = 0.0f;
    float mHpA = 0.0f;
    float mR51 = 0.0f;
    float mC10 = 0.0f;
    float mC47 = 0.0f;
    float mH47 = 0.0f;
    float mR = 51000.0f;
    float mRho = 0.0f;
    float mH = 0.0f;
    float mRsIs = 0.0f;
    float mK = 0.0f;
    float mPd8 = 0.0f, mPdc = 0.0f, mPe0 = 0.0f, mPe4 = 0.0f, mPe8 = 0.0f, mPec = 0.0f;
    float mPf0 = 0.0f, mPf4 = 0.0f, mPf8 = 0.0f, mPfc = 0.0f, mP100 = 0.0f, mP104 = 0.0f;
    float mB0 = 0.0f, mB1 = 0.0f, mB2 = 0.0f, mA1 = 0.0f, mA2 = 0.0f;
    SChannel mChannels[2];
    float mDrive = 0.0f;
    float mTone = 0.0f;
    float mLevel = 0.0f;
    float mLastDrive = -1.0f;
    float mLastTone = -1.0f;
    float mEnvelope = 0.0f;
    float mAlpha = 1.0f;
    SmootherLPF mSmoothers[4] = {SmootherLPF(0.25), SmootherLPF(0.25), SmootherLPF(0.25), SmootherLPF(0.25)};
};

} // namespace Quorvel::dsp
