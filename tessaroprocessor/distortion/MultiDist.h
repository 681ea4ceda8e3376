#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/distortion/DistortionCurves.h"
#include "tessaroprocessor/platform/VectorOps.h"
#include "tessaroprocessor/sources/Oversampler.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// The general waveshaping distortion: drive (dB, plus the owner's input gain staging), one of seventeen transfer
// curves (EDistAlgo), optionally at twice the sample rate (IIR oversampler, factor 2) and optionally with first-order
// antiderivative anti-aliasing, then the output gain and a loudness compensation that depends on the curve and the
// drive level. A feedback send/return pair lets an owner route the shaped signal back into the shaper.
//
// The owner gives the list of curves its type control selects (SetAlgorithmTable) in its constructor; "DistType"
// is then a position in that list.
//
// Inputs: 0/1 audio, 2 modulation of "Drive", 3/4 feedback return, 5 modulation of "OutputGain". Outputs: 0/1
// audio, 2/3 feedback send (the shaped signal before the gains, written only with "ConfFeedbackOn").
class MultiDist : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eStereo = 0,
        eDistType,
        eDrive,
        eOutputGain,
        eAutoComp,
        eConfFeedbackOn,
        eConfGainStagingIn,
        eConfGainStagingOut,
        eConfAntiAl,
        eConfUpsamp,
        eNumParams
    };
    static constexpr uint32_t kNumInputs = 6;
    static constexpr uint32_t kNumOutputs = 4;
    static constexpr uint32_t kDriveInput = 2;
    static constexpr uint32_t kFeedbackInput = 3;
    static constexpr uint32_t kOutputGainInput = 5;

    // Loudness compensation tables: 42 gains in dB per curve for drive levels -60, -57, ..., +63 dB.
    static constexpr uint32_t kCompensationPoints = 42;
    static constexpr float kCompensationStartDb = -60.0f;
    static constexpr float kCompensationStepDb = 3.0f;
    using CompensationTable = std::array<float, kCompensationPoints>;
    // The table of a curve (curve 1's for an unknown id).
    static const CompensationTable& GetCompensationTable(uint32_t algo) noexcept;
    // C_k(level) in dB, linear between table points; levels outside -60..+63 dB take the end entries.
    static float CompensationDb(uint32_t algo, float driveDb) noexcept;

    explicit MultiDist(std::string name);
    ~MultiDist() override;

    // The owner's list of algorithm ids: "DistType" becomes a discrete parameter with one step per entry (value 0),
    // and the position table is rebuilt. Ids of eDistAlgo_Count or more are dropped. For constructors only
    // (allocates).
    void SetAlgorithmTable(const std::vector<uint32_t>& algorithms);
    // The position of an algorithm in the owner's list, -1 when it is not listed.
    float GetAlgorithmPosition(uint32_t algo) const noexcept
    {
        return algo < eDistAlgo_Count ? mPositions[algo] : -1.0f;
    }
    const std::vector<uint32_t>& GetAlgorithmTable() const noexcept { return mAlgorithms; }

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    uint32_t GetCurrentAlgorithm() const noexcept { return mAlgorithm; }
    uint32_t GetChannelCount() const noexcept { return mChannelCount; }
    float GetCompensationGain() const noexcept { return mCompensationGain; }

private:
    // The algorithm id "DistType" selects.
    uint32_t SelectedAlgorithm() noexcept;
    void RefreshAntiderivatives() noexcept;
    void Shape(uint32_t channel, float* x, uint32_t n) noexcept;

    bool mUpsample = false;
    uint32_t mBlockLength = 0;
    platform::AlignedArray<float> mWorkA;
    platform::AlignedArray<float> mWorkB;
    float* mDriveView = nullptr;
    float* mDrivenView = nullptr;
    float* mOutGainView = nullptr;
    float* mCompView = nullptr;
    uint32_t mChannelCount = 1;
    uint32_t mAlgorithm = eDistAlgo_QuadraticSoft;
    bool mCompensation = true;
    std::vector<uint32_t> mAlgorithms;
    std::array<float, eDistAlgo_Count> mPositions{};
    Oversampler mOversamplers[2];
    SmootherInterpLPF mDriveSmoother{0.002};
    SmootherInterpLPF mOutGainSmoother{0.002};
    bool mAntiAlias = false;
    float mPrevInput[2] = {0.0f, 0.0f};
    double mPrevAntiderivative[2] = {0.0, 0.0};
    bool mFeedback = false;
    float mGainStagingIn = 0.0f;
    float mGainStagingOut = 0.0f;
    float mCompensationGain = 1.0f;
};

} // namespace Quorvel::dsp
