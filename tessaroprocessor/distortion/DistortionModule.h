#pragma once

#include "tessaroprocessor/core/IOSubset.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/ModuleVariant.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/distortion/MainDistoVariant.h"
#include "tessaroprocessor/filters/ParamEq.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <string>

namespace Quorvel::PluginCommon
{

// The pass-through alternative of an equaliser slot: copies input 0 to output 0 and, while "Stereo" is on, input 1
// to output 1 (output 1 is left alone otherwise).
class BypassModule : public dsp::UnitModule
{
public:
    explicit BypassModule(std::string name = "Bypass");
    ~BypassModule() override;

    void DoInit(float, uint32_t) override {}
    void DoReset(bool) override {}
    bool UpdateParameters(const dsp::ModuleBlock&) override { return true; }
    bool Process(const dsp::ModuleBlock& block) override;
};

using EQVariantBase = engine::ModuleVariant<2, 2, BypassModule, engine::IOSubset<dsp::ParamEq<3>, 2, 2>>;

// An equaliser slot: pass-through (alternative 0) or the three-band parametric equaliser (alternative 1) on two
// audio channels. The equaliser starts with all three bands on as bells at 20 Hz, -20 dB, Q 0.1, "Scale" 1, and
// exponential cutoff laws over 20 Hz to 20 kHz.
//
// Parameter ids: 0 the pass-through's "Stereo", 1-19 the equaliser's, 20-24 the variant parameters, 25 "Stereo"
// (drives ids 0 and 1).
class EQVariant : public EQVariantBase
{
public:
    enum EAlternative : uint32_t
    {
        eAltBypass = 0,
        eAltParamEq,
    };
    static constexpr uint32_t kBypassStereoId = 0;
    static constexpr uint32_t kParamEqFirstId = 1;
    static constexpr uint32_t kModuleTypeId = 20;
    static constexpr uint32_t kStereoId = 25;
    static constexpr uint32_t kNumParams = 26;

    // Container ids of the equaliser's band parameters (band b from 0).
    static constexpr uint32_t OnId(uint32_t b) noexcept { return kParamEqFirstId + dsp::ParamEq<3>::OnId(b); }
    static constexpr uint32_t ModeId(uint32_t b) noexcept { return kParamEqFirstId + dsp::ParamEq<3>::ModeId(b); }
    static constexpr uint32_t GainId(uint32_t b) noexcept { return kParamEqFirstId + dsp::ParamEq<3>::GainId(b); }
    static constexpr uint32_t CutoffId(uint32_t b) noexcept { return kParamEqFirstId + dsp::ParamEq<3>::CutoffId(b); }
    static constexpr uint32_t QId(uint32_t b) noexcept { return kParamEqFirstId + dsp::ParamEq<3>::QId(b); }

    explicit EQVariant(std::string name);
    ~EQVariant() override;

    BypassModule& GetBypass() noexcept { return GetChild<0>(); }
    dsp::ParamEq<3>& GetParamEq() noexcept { return GetChild<1>(); }
};

// A complete distortion channel: input gain, equaliser "PreEQ", the distortion choice "Disto", output gain, equaliser
// "PostEQ" and a fourth-order 10 Hz high-pass. "Preset" chooses one of five voicings, each of which selects the
// distortion, re-ranges its drive, sets both gains and programs or bypasses both equalisers.
//
// Inputs (3): 0/1 audio, 2 an auxiliary control signal handed to the distortion. Parameter ids: 0-25 "PreEQ", 26-54
// "Disto", 55-80 "PostEQ", 81 "ConfInputGain", 82 "ConfOutputGain", 83 "Preset", 84 "Stereo" (drives 54, 25, 80).
// In mono only channel 0 is processed; output 1 then receives a copy of output 0.
class DistortionModule : public dsp::ModuleContainer<EQVariant, MainDistoVariant, EQVariant>
{
public:
    using Base = dsp::ModuleContainer<EQVariant, MainDistoVariant, EQVariant>;

    enum EOwnParam : uint32_t
    {
        eConfInputGain = 0,
        eConfOutputGain,
        ePreset,
        eStereo,
        eOwnParamCount
    };
    static constexpr uint32_t kPreEQFirstId = 0;
    static constexpr uint32_t kDistoFirstId = 26;
    static constexpr uint32_t kPostEQFirstId = 55;
    static constexpr uint32_t kFirstOwnId = 81;
    static constexpr uint32_t kNumPresets = 5;
    static constexpr uint32_t kNumInputs = 3;
    static constexpr float kHighPassFrequency = 10.0f;

    // One equaliser band of a voicing.
    struct SBand
    {
        bool mOn;
        float mMode;
        float mGain;
        float mCutoff;
        float mQ;
    };
    // One voicing: the distortion (MainDistoVariant::SelectDistortion), the range its drive is re-declared to, the two
    // gains in dB and both equalisers (on = the equaliser, off = pass-through; bands past mNumBands are untouched).
    struct SPreset
    {
        int32_t mDistortion;
        float mDriveMin;
        float mDriveMax;
        float mInputGain;
        float mOutputGain;
        bool mPreOn;
        uint32_t mPreBands;
        std::array<SBand, 3> mPre;
        bool mPostOn;
        uint32_t mPostBands;
        std::array<SBand, 3> mPost;
    };
    static const SPreset& GetPreset(uint32_t p) noexcept;

    explicit DistortionModule(std::string name = "Distortion");
    ~DistortionModule() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const dsp::ModuleBlock& block) override;
    bool Process(const dsp::ModuleBlock& block) override;

    EQVariant& GetPreEQ() noexcept { return GetChild<0>(); }
    MainDistoVariant& GetDisto() noexcept { return GetChild<1>(); }
    EQVariant& GetPostEQ() noexcept { return GetChild<2>(); }
    float GetInputGain() const noexcept { return mInputGain; }
    float GetOutputGain() const noexcept { return mOutputGain; }
    // b0, b1, b2, a1, a2 of each of the two identical high-pass sections.
    std::array<float, 5> GetHighPassCoefficients() const noexcept { return {mB0, mB1, mB2, mA1, mA2}; }

private:
    void ApplyPreset(uint32_t p);
    void ProgramEqualiser(EQVariant& eq, bool on, uint32_t bands, const std::array<SBand, 3>& settings);
    void RunHighPass(float* x, uint32_t channel, uint32_t frames) noexcept;

    float mInputGain = 0.0f;
    float mOutputGain = 0.0f;
    float mB0 = 0.0f;
    float mB1 = 0.0f;
    float mB2 = 0.0f;
    float mA1 = 0.0f;
    float mA2 = 0.0f;
    // [section][channel][s1, s2]
    float mState[2][2][2] = {};
    float mOmega = 0.0f;
    double mOmegaPrecise = 0.0;
    uint32_t mCapacity = 0;
    dsp::platform::AlignedArray<float> mScratch;
    std::array<float*, 2> mEqInputs{};
    std::array<float*, 2> mOutputs{};
    std::array<float*, 10> mDistoInputs{};
};

} // namespace Quorvel::PluginCommon
