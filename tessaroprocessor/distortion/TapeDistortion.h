#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// Tape-style saturation: drive in dB, a +12 dB high-shelf pre-emphasis at 6 kHz, a smooth odd saturation close to
// tanh, the matching -12 dB de-emphasis, an automatic loudness compensation that follows the drive, and an output
// gain. A feedback send/return pair lets an owner route the saturated signal back.
//
// Inputs: 0/1 audio, 2 modulation of "Drive", 3/4 feedback return. Outputs: 0/1 audio, 2/3 feedback send (before
// compensation and output gain, only with "ConfFeedbackOn").
class TapeDistortion : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eStereo = 0,
        eDrive,
        eOutputGain,
        eConfFeedbackOn,
        eNumParams
    };
    static constexpr uint32_t kNumInputs = 5;
    static constexpr uint32_t kNumOutputs = 4;
    static constexpr uint32_t kDriveInput = 2;
    static constexpr uint32_t kFeedbackInput = 3;

    explicit TapeDistortion(std::string name);
    ~TapeDistortion() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    static float Saturate(float x) noexcept;
    // Compensation gain (linear) for a drive in dB.
    static float CompensationGain(float driveDb) noexcept;

    uint32_t GetChannelCount() const noexcept { return mChannelCount; }
    float GetCompensationGain() const noexcept { return mCompGain; }

private:
    struct SShelf
    {
        float mB0 = 1.0f;
        float mB1 = 0.0f;
        float mB2 = 0.0f;
        float mA1 = 0.0f;
        float mA2 = 0.0f;
        float mState[2][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};

        void Design(double sampleRate, double amplitude) noexcept;
        void Run(uint32_t channel, float* x, uint32_t n) noexcept;
        void Clear() noexcept;
    };

    uint32_t mBufferLength = 0;
    platform::AlignedArray<float> mWork;
    float* mDriveView = nullptr;
    float* mOutGainView = nullptr;
    float* mRampView = nullptr;
    uint32_t mChannelCount = 2;
    SShelf mPreEmphasis;
    SShelf mDeEmphasis;
    SmootherInterpLPF mDriveSmoother{0.01};
    SmootherInterpLPF mOutGainSmoother{0.01};
    bool mFeedback = false;
    float mCompGain = 1.0f;
    float mInvMaxBlock = 1.0f;
};

} // namespace Quorvel::dsp
