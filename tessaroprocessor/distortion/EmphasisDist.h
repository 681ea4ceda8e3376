#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/ModuleVariant.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/distortion/MainDistVariant.h"
#include "tessaroprocessor/filters/ParamEq.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <string>

namespace Quorvel::Processor
{

using EmphasisEQBase = engine::ModuleVariant<11, 2, dsp::ParamEq<2>>;

// The equaliser of the emphasis distortion: a two-band parametric equaliser (band 1 a low shelf at 120 Hz, Q 0.5,
// over 50 to 500 Hz; band 2 a bell, Q 2, over 20 Hz to 20 kHz; gains -24 to 24 dB, both 0 dB) as the single
// alternative of a module variant. Its 11 inputs are the equaliser's.
//
// Parameter ids: 0-13 the equaliser ("Stereo", "Scale", "SmoothOn", "FMAmount", "On1", "On2", "Mode1", "Mode2",
// "Gain1", "Gain2", "Cutoff1", "Cutoff2", "Q1", "Q2"), 14-18 the variant parameters.
class EmphasisEQ : public EmphasisEQBase
{
public:
    using Eq = dsp::ParamEq<2>;
    static constexpr uint32_t kModuleTypeId = Eq::kNumParams;
    static constexpr uint32_t kBypassId = Eq::kNumParams + 1;
    static constexpr uint32_t kCopyOnBypassId = Eq::kNumParams + 2;
    static constexpr uint32_t kNumParams = Eq::kNumParams + eVariantParamCount;

    explicit EmphasisEQ(std::string name);
    ~EmphasisEQ() override;

    Eq& GetParamEq() noexcept { return GetChild<0>(); }
};

// The emphasis distortion effect: bias and input gain (-18 dB pad), a pre-emphasis equaliser, the dual distortion
// variant, output gain (+18 dB makeup), a de-emphasis equaliser with the negated band gains and a smoothed dry/wet mix.
// Both equalisers are skipped while both band gains are 0 dB and unmodulated.
//
// Inputs (13): 0/1 audio; modulation of 2 "DryWet", 3 the drive, 4 "Bias", 5 "OutputGain"; 6 a key-tracking value
// replacing the computed one; 7/8 the band frequencies, 9/10 the band gains, 11/12 the band Qs.
// Parameter ids: 0-18 "PreEQ", 19-47 "Disto", 48-66 "PostEQ", 67-90 the own parameters (EOwnParam order).
class EmphasisDist : public dsp::ModuleContainer<EmphasisEQ, MainDistVariant, EmphasisEQ>
{
public:
    using Base = dsp::ModuleContainer<EmphasisEQ, MainDistVariant, EmphasisEQ>;

    enum EOwnParam : uint32_t
    {
        eDryWet = 0,
        eInputGain,
        eOutputGain,
        eAlgorithm,
        eBias,
        eScale,
        eAutoGain,
        eKeytrack,
        eKeyTrackNote,
        eKeyTrackMultiplier,
        ePreEQOn1,
        ePreEQOn2,
        ePreEQGain1,
        ePreEQGain2,
        ePreEQCutoff1,
        ePreEQCutoff2,
        ePreEQQ1,
        ePreEQQ2,
        ePreEQGainFeedback1,
        ePreEQGainFeedback2,
        ePreEQCutoffFeedback1,
        ePreEQCutoffFeedback2,
        ePreEQQFeedback1,
        ePreEQQFeedback2,
        eOwnParamCount
    };
    enum EInput : uint32_t
    {
        eInDryWet = 2,
        eInDrive,
        eInBias,
        eInOutputGain,
        eInKeyTrack,
        eInCutoff1,
        eInCutoff2,
        eInGain1,
        eInGain2,
        eInQ1,
        eInQ2,
        eNumInputs
    };
    static constexpr uint32_t kPreEQFirstId = 0;
    static constexpr uint32_t kDistoFirstId = 19;
    static constexpr uint32_t kPostEQFirstId = 48;
    static constexpr uint32_t kFirstOwnId = 67;
    static constexpr uint32_t kNumAlgorithms = 14;
    // The marker of the module's own one-value modulation buffers.
    static constexpr float kOwnModulationMarker = 1.23456f;

    // One "Algorithm" row: the alternative of the distortion stage, the multi-algorithm position or wave folder type,
    // and the drive profile (1 or 2; 0 for the wave folder).
    struct SAlgorithm
    {
        uint32_t mAlternative;
        float mSetting;
        uint32_t mProfile;
    };
    static const SAlgorithm& GetAlgorithm(uint32_t k) noexcept;

    explicit EmphasisDist(std::string name = "EmphasisDist");
    ~EmphasisDist() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const dsp::ModuleBlock& block) override;
    bool Process(const dsp::ModuleBlock& block) override;

    EmphasisEQ& GetPreEQ() noexcept { return GetChild<0>(); }
    MainDistVariant& GetDisto() noexcept { return GetChild<1>(); }
    EmphasisEQ& GetPostEQ() noexcept { return GetChild<2>(); }
    float GetInputGain() const noexcept { return mInputGain; }
    const dsp::SmootherLPF& GetOutputGainSmoother() const noexcept { return mOutputGainSmoother; }
    const dsp::SmootherLPF& GetMixSmoother() const noexcept { return mMixSmoother; }
    float GetKeyTrackValue() const noexcept { return mKeyTrack[4]; }
    // Whether the equaliser stages ran in the last block.
    bool DidEqualisersRun() const noexcept { return mEqRan; }

private:
    float MixTarget(const dsp::ModuleBlock& block) noexcept;
    float OutputGainTarget(const dsp::ModuleBlock& block) noexcept;
    void ApplyAlgorithm(uint32_t k);
    void ReadBack(const dsp::ModuleBlock& block) noexcept;

    dsp::SmootherLPF mMixSmoother{0.01, 1};
    dsp::SmootherLPF mOutputGainSmoother{0.01, 1};
    dsp::SmootherInterpLPF mBiasSmoother{0.1, 1};
    float mInputGain = 1.0f;
    bool mKeyTrackOn = false;
    bool mEqRan = false;
    // One-value modulation channels: [3] the marker, [4] the value.
    alignas(16) std::array<float, 8> mPostGain1{};
    alignas(16) std::array<float, 8> mPostGain2{};
    alignas(16) std::array<float, 8> mKeyTrack{};
    std::array<float*, 11> mEqInputs{};
    std::array<float*, 11> mDistoInputs{};
    std::array<float*, 2> mStageOutputs{};
    uint32_t mCapacity = 0;
    dsp::platform::AlignedArray<float> mWork;
    float* mMix = nullptr;
    float* mWorkL = nullptr;
    float* mWorkR = nullptr;
    float* mOutL = nullptr;
    float* mOutR = nullptr;
    float* mBiasValues = nullptr;
    float* mGainValues = nullptr;
};

} // namespace Quorvel::Processor
