#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/distortion/FixedOversamplingFilter.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// Folds the driven signal back into -1..1 with a sine law (sin(pi/2 v)) or a triangle law (with optional
// antiderivative anti-aliasing), optionally at twice the sample rate through the waveshaper's fixed filters. Around
// the folder: drive in dB plus input gain staging, a partial level correction by the fourth root of the drive gain
// (g^(1/4) before, g^(-1/4) after the folder), an optional table-driven compensation, output gain plus output gain
// staging, a dry/wet mix and an optional external feedback path. "Overload" is raised as soon as the folder input
// leaves -1..1 and held until the next boundary of a 50 ms block period.
//
// Inputs: 0/1 audio, 2 modulation of "Wet", 3 of "Drive", 4/5 feedback return, 6 modulation of "OutputGain".
// Outputs: 0/1 audio, 2/3 feedback send (the folded signal, only with "eConfFeedbackOn").
class Wavefolder : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eType = 0,
        eWet,
        eDrive,
        eOutputGain,
        eOverload,
        eStereo,
        eUpsmp,
        eAntiAl,
        eAutoComp,
        eConfFeedbackOn,
        eConfGainStagingIn,
        eConfGainStagingOut,
        eNumParams
    };
    static constexpr uint32_t kNumInputs = 7;
    static constexpr uint32_t kNumOutputs = 4;
    static constexpr uint32_t kWetInput = 2;
    static constexpr uint32_t kDriveInput = 3;
    static constexpr uint32_t kFeedbackInput = 4;
    static constexpr uint32_t kOutputGainInput = 6;

    explicit Wavefolder(std::string name);
    ~Wavefolder() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // The folding laws and the triangle law's antiderivative and anti-aliased step.
    static float TriangleFold(float v) noexcept;
    static float SineFold(float v) noexcept;
    static double TriangleFoldAntiderivative(double x) noexcept;
    static float AntiAliasedTriangleFold(float p, float v) noexcept;
    // Compensation gain (linear) for a summed drive in dB.
    static float CompensationGain(bool sine, float driveDb) noexcept;

    uint32_t GetChannelCount() const noexcept { return mChannelCount; }
    uint32_t GetOverloadHoldBlocks() const noexcept { return mHoldPeriod; }
    float GetCompensationGain() const noexcept { return mCompGain; }

private:
    template <typename Law>
    void FoldChannel(uint32_t ch, const ModuleBlock& block, uint32_t n, Law&& law) noexcept;

    bool mSine = true;
    bool mUpsample = true;
    bool mAntiAlias = true;
    bool mAutoComp = false;
    bool mFeedback = false;
    bool mOverload = false;
    uint32_t mChannelCount = 0;
    uint32_t mHoldPeriod = 0;
    uint32_t mHoldCounter = 0;
    float mGainStagingIn = 0.0f;
    float mGainStagingOut = 0.0f;
    float mCompGain = 1.0f;
    float mInvMaxBlock = 1.0f;
    SFixedOversamplingState mChannels[2];
    SmootherInterpLPF mWetSmoother{0.005};
    SmootherInterpLPF mDriveSmoother{0.005};
    SmootherLPF mOutGainSmoother{0.005};
    uint32_t mMaxBlock = 0;
    uint32_t mBufferLength = 0;
    platform::AlignedArray<float> mScratch;
    float* mDrive = nullptr;
    float* mWet = nullptr;
    float* mRoot = nullptr;
    float* mInvRoot = nullptr;
    float* mOutGain = nullptr;
    float* mComp = nullptr;
    float* mFolderIn = nullptr;
};

} // namespace Quorvel::dsp
