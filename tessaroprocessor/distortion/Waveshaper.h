#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/distortion/FixedOversamplingFilter.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// The general-purpose soft clipper: drive (dB), the cubic curve f(v) = 1.5 v - 0.5 v^3 (sign(v) beyond +-1) with
// first-order antiderivative anti-aliasing at twice the sample rate (SFixedOversamplingState), an output gain (dB),
// an optional automatic level compensation that follows the drive, and a dry/wet mix whose dry part is the undriven
// input. "Overload" (output only) is 1 while a 20 ms envelope of |driven input| exceeds 0.25.
//
// Inputs: 0/1 audio, 2 modulation of "Wet", 3 of "Drive", 4 of "OutGain". Outputs: 0/1 audio. In mono only channel 0
// is read and written.
class Waveshaper : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eDrive = 0,
        eOutGain,
        eWet,
        eOverload,
        eStereo,
        eAutoComp,
        eNumParams
    };
    static constexpr uint32_t kNumInputs = 5;
    static constexpr uint32_t kNumOutputs = 2;
    static constexpr uint32_t kWetInput = 2;
    static constexpr uint32_t kDriveInput = 3;
    static constexpr uint32_t kOutGainInput = 4;

    explicit Waveshaper(std::string name);
    ~Waveshaper() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // The curve, its antiderivative and the anti-aliased step from p to q.
    static float Curve(float v) noexcept;
    static float CurveAntiderivative(float v) noexcept;
    static float AntiAliasedStep(float p, float q) noexcept;
    // Level compensation in dB for a linear drive gain.
    static float CompensationDb(float driveGain) noexcept;

    uint32_t GetChannelCount() const noexcept { return mChannelCount; }
    bool IsCompensationOn() const noexcept { return mAutoComp; }

private:
    uint32_t mChannelCount = 1;
    float mEnvCoef = 0.0f;
    float mEnvA1 = 0.0f;
    float mEnvValue = 0.0f;
    float mEnvState = 0.0f;
    SFixedOversamplingState mChannels[2];
    SmootherInterpLPF mDriveSmoother{0.002};
    SmootherInterpLPF mOutGainSmoother{0.002};
    SmootherInterpLPF mWetSmoother{0.002};
    bool mAutoComp = false;
    uint32_t mBufferLength = 0;
    platform::AlignedArray<float> mScratch;
    float* mDriveBuffer = nullptr;
    float* mOutGainBuffer = nullptr;
    float* mWetBuffer = nullptr;
    float* mCompBuffer = nullptr;
};

} // namespace Quorvel::dsp
