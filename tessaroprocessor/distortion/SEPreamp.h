#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// A transistor-style preamplifier stage: gain in dB, an asymmetric saturation curve read from a sampled table, a
// fixed second-order low-pass at 10.5 kHz (Q 0.7), then an optional loudness compensation and the output gain
// ("ConfGainStagingOut"). A feedback send/return pair lets an owner route the saturated signal back.
//
// Inputs: 0/1 audio, 2 modulation of "Gain", 3/4 feedback return. Outputs: 0/1 audio, 2/3 feedback send (the
// filtered signal before compensation and output gain, only with "ConfFeedbackOn").
class SEPreamp : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eGain = 0,
        eStereo,
        eConfAutoComp,
        eConfFeedbackOn,
        eConfGainStagingIn,
        eConfGainStagingOut,
        eNumParams
    };
    static constexpr uint32_t kNumInputs = 5;
    static constexpr uint32_t kNumOutputs = 4;
    static constexpr uint32_t kGainInput = 2;
    static constexpr uint32_t kFeedbackInput = 3;

    // The saturation table: 1005 samples on a grid of step 1/499.5 from -1.004004.
    static constexpr uint32_t kTableSize = 1005;
    static constexpr float kTableStart = -1.004004f;
    static constexpr float kTableScale = 499.5f;
    static const std::array<float, kTableSize>& GetSaturationTable() noexcept;
    // The curve at an input (clamped to -1..1), linear between table samples.
    static float Saturate(float x) noexcept;
    // Compensation gain (linear) for a gain in dB.
    static float CompensationGain(float gainDb) noexcept;

    explicit SEPreamp(std::string name);
    ~SEPreamp() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    uint32_t GetChannelCount() const noexcept { return mChannelCount; }
    float GetCompensationGain() const noexcept { return mCompGain; }

private:
    struct SLowPassState
    {
        float mX1 = 0.0f;
        float mX2 = 0.0f;
        float mY1 = 0.0f;
        float mY2 = 0.0f;
    };

    float mSampleRate = 44100.0f;
    float mInputScale = 1.0f;
    float mGainStagingIn = 0.0f;
    uint32_t mChannelCount = 2;
    float mB1 = 0.0f;
    float mB0 = 0.0f;
    float mB2 = 0.0f;
    float mA1 = 0.0f;
    float mA2 = 0.0f;
    SLowPassState mLowPass[2];
    uint32_t mBufferLength = 0;
    platform::AlignedArray<float> mWork;
    float* mGainView = nullptr;
    float* mRampView = nullptr;
    float* mDrivenView[2] = {nullptr, nullptr};
    SmootherInterpLPF mGainSmoother{0.01};
    bool mAutoComp = false;
    float mCompGain = 1.0f;
    float mInvMaxBlock = 1.0f;
    float mOutputGain = 1.0f;
    bool mFeedback = false;
};

} // namespace Quorvel::dsp
