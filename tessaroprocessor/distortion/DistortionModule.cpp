#include "tessaroprocessor/distortion/DistortionModule.h"

#include "tessaroprocessor/distortion/SecondOrderHighPass.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace Quorvel::PluginCommon
{

namespace
{

constexpr float kGainLog2Factor = 0.1660964f;

float DbToFactor(float db) noexcept
{
    return std::exp2(db * kGainLog2Factor);
}

std::vector<dsp::ModuleParam> MakeBypassParameters()
{
    std::vector<dsp::ModuleParam> params;
    params.emplace_back("Stereo");
    return params;
}

std::vector<dsp::ModuleParam> MakeDistortionModuleParameters()
{
    std::vector<dsp::ModuleParam> params;
    params.emplace_back("ConfInputGain");
    params.emplace_back("ConfOutputGain");
    params.push_back(dsp::ModuleParam::ModuleParamDiscrete("Preset", DistortionModule::kNumPresets, 0.0f, 1.0f));
    params.emplace_back("Stereo");
    return params;
}

constexpr DistortionModule::SBand kBandOff{false, 0.0f, 0.0f, 0.0f, 0.0f};

// The five voicings.
const DistortionModule::SPreset kPresets[DistortionModule::kNumPresets] = {
    {1,
     -12.0f,
     30.0f,
     4.0f,
     -7.0f,
     true,
     3,
     {{{true, 3.0f, -3.0f, 135.0f, 0.7f}, {true, 4.0f, 3.0f, 3000.0f, 0.7f}, kBandOff}},
     false,
     0,
     {}},
    {2,
     0.0f,
     24.0f,
     13.0f,
     -14.0f,
     true,
     3,
     {{{true, 4.0f, 12.0f, 500.0f, 0.7f}, {true, 5.0f, 6.0f, 2000.0f, 0.7f}, kBandOff}},
     true,
     3,
     {{{true, 4.0f, -6.0f, 500.0f, 2.0f}, kBandOff, kBandOff}}},
    {0, -12.0f, 36.0f, 2.0f, -5.0f, false, 0, {}, false, 0, {}},
    {3, 0.0f, 30.0f, 3.8f, -3.8f, false, 0, {}, false, 0, {}},
    {2, 0.0f, 38.0f, 16.0f, -16.0f, false, 0, {}, false, 0, {}},
};

} // namespace

// ---- BypassModule ---------------------------------------------------------------------------------------------------

BypassModule::BypassModule(std::string name) : dsp::UnitModule(std::move(name), 2, 2, MakeBypassParameters()) {}

BypassModule::~BypassModule() = default;

bool BypassModule::Process(const dsp::ModuleBlock& block)
{
    const uint32_t channels = GetParameter(0).GetNormalizedValue() > 0.5f ? 2u : 1u;
    for (uint32_t c = 0; c < channels; ++c)
    {
        const float* in = block.mInputs != nullptr && c < block.mNumInputs ? block.mInputs[c] : nullptr;
        float* out = block.mOutputs != nullptr && c < block.mNumOutputs ? block.mOutputs[c] : nullptr;
        if (in != nullptr && out != nullptr && in != out)
        {
            std::copy(in, in + block.mNumFrames, out);
        }
    }
    return true;
}

// ---- EQVariant ------------------------------------------------------------------------------------------------------

EQVariant::EQVariant(std::string name)
    : EQVariantBase(std::move(name), std::make_tuple(std::string("Bypass")), std::make_tuple(std::string("ParamEq")))
{
    AddParameter(dsp::ModuleParam("Stereo"));

    using Eq = dsp::ParamEq<3>;
    Eq& eq = GetParamEq();
    eq.SetParameterNormalized(Eq::eScale, 1.0f);
    for (uint32_t b = 0; b < 3; ++b)
    {
        eq.SetParameterValue(Eq::ModeId(b), 4.0f);
    }
    for (uint32_t b = 0; b < 3; ++b)
    {
        eq.SetParameterMapping(Eq::CutoffId(b), 4, false, 20.0f, 20000.0f, 6.0f, 0.5f);
        eq.SetParameterNormalized(Eq::OnId(b), 1.0f);
    }
    LinkParameters(eVariantParamCount, {kBypassStereoId, kParamEqFirstId + Eq::eStereo});
}

EQVariant::~EQVariant() = default;

// ---- DistortionModule -----------------------------------------------------------------------------------------------

const DistortionModule::SPreset& DistortionModule::GetPreset(uint32_t p) noexcept
{
    return kPresets[std::min(p, kNumPresets - 1)];
}

DistortionModule::DistortionModule(std::string name)
    : Base(std::move(name), kNumInputs, 2, MakeDistortionModuleParameters(), std::make_tuple(std::string("PreEQ")),
           std::make_tuple(std::string("Disto")), std::make_tuple(std::string("PostEQ")))
{
    SetParameterMapping(kFirstOwnId + eConfOutputGain, 1, false, -50.0f, 50.0f, 0.0f, 0.0f);
    SetParameterMapping(kFirstOwnId + eConfInputGain, 1, false, -50.0f, 50.0f, 0.0f, 0.0f);
    LinkParameters(eStereo, {kDistoFirstId + MainDistoVariant::kStereoId, kPreEQFirstId + EQVariant::kStereoId,
                             kPostEQFirstId + EQVariant::kStereoId});
    SetParameterNormalized(kFirstOwnId + eStereo, 1.0f);
}

DistortionModule::~DistortionModule() = default;

void DistortionModule::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mCapacity = maxBlockSize == 0 ? 4u : ((maxBlockSize - 1u) & ~3u) + 4u;
    mScratch.reset();
    mScratch = dsp::platform::MakeAlignedArray<float>(2 * static_cast<size_t>(mCapacity));

    mOmega = 6.2831855f / sampleRate;
    mOmegaPrecise = 2.0 * 3.14159265358979323846 / static_cast<double>(sampleRate);

    // Second-order Butterworth-like high-pass (bilinear transform), used twice in cascade.
    const double w0 = kHighPassFrequency * mOmegaPrecise;
    dsp::SetSecondOrderHighPass(w0, mB0, mB1, mB2, mA1, mA2);
}

void DistortionModule::DoReset(bool)
{
    std::fill(&mState[0][0][0], &mState[0][0][0] + 8, 0.0f);
}

void DistortionModule::ProgramEqualiser(EQVariant& eq, bool on, uint32_t bands, const std::array<SBand, 3>& settings)
{
    eq.SetParameterValue(EQVariant::kModuleTypeId, on ? 1.0f : 0.0f);
    for (uint32_t b = 0; b < bands; ++b)
    {
        const SBand& band = settings[b];
        eq.SetParameterValue(EQVariant::OnId(b), band.mOn ? 1.0f : 0.0f);
        if (!band.mOn)
        {
            continue;
        }
        eq.SetParameterValue(EQVariant::ModeId(b), band.mMode);
        eq.SetParameterValue(EQVariant::GainId(b), band.mGain);
        eq.SetParameterValue(EQVariant::CutoffId(b), band.mCutoff);
        eq.SetParameterValue(EQVariant::QId(b), band.mQ);
    }
}

void DistortionModule::ApplyPreset(uint32_t p)
{
    const SPreset& preset = kPresets[p];
    MainDistoVariant& disto = GetDisto();
    disto.SelectDistortion(preset.mDistortion);
    switch (preset.mDistortion)
    {
    case 0:
    case 1:
        disto.GetMultiDist().SetParameterMapping(dsp::MultiDist::eDrive, 1, false, preset.mDriveMin, preset.mDriveMax,
                                                 0.0f, 0.0f);
        break;
    case 2:
        disto.GetTransistor().GetPreamp().SetParameterMapping(dsp::SEPreamp::eGain, 1, false, preset.mDriveMin,
                                                              preset.mDriveMax, 0.0f, 0.0f);
        break;
    case 3:
        disto.GetTape().SetParameterMapping(dsp::TapeDistortion::eDrive, 1, false, preset.mDriveMin, preset.mDriveMax,
                                            0.0f, 0.0f);
        break;
    default:
        break;
    }
    SetParameterValue(kFirstOwnId + eConfInputGain, preset.mInputGain);
    SetParameterValue(kFirstOwnId + eConfOutputGain, preset.mOutputGain);
    ProgramEqualiser(GetPreEQ(), preset.mPreOn, preset.mPreBands, preset.mPre);
    ProgramEqualiser(GetPostEQ(), preset.mPostOn, preset.mPostBands, preset.mPost);
}

bool DistortionModule::UpdateParameters(const dsp::ModuleBlock&)
{
    if (IsOwnParameterChanged(ePreset))
    {
        std::fill(&mState[0][0][0], &mState[0][0][0] + 8, 0.0f);
        MainDistoVariant& disto = GetDisto();
        const float drive = disto.GetParameterNormalized(MainDistoVariant::kDriveId);
        const float preset = GetOwnParameter(ePreset).GetPlainValue();
        if (preset >= 0.0f && preset < static_cast<float>(kNumPresets))
        {
            ApplyPreset(static_cast<uint32_t>(preset));
        }
        disto.SetParameterNormalized(MainDistoVariant::kDriveId, drive);
    }
    if (IsOwnParameterChanged(eConfOutputGain))
    {
        mOutputGain = DbToFactor(GetOwnParameter(eConfOutputGain).GetPlainValue());
    }
    if (IsOwnParameterChanged(eConfInputGain))
    {
        mInputGain = DbToFactor(GetOwnParameter(eConfInputGain).GetPlainValue());
    }
    return true;
}

namespace
{
// High-pass states below this are flushed to zero at the end of each block.
constexpr float kStateFloor = 1e-20f;
} // namespace

void DistortionModule::RunHighPass(float* x, uint32_t channel, uint32_t frames) noexcept
{
    for (uint32_t section = 0; section < 2; ++section)
    {
        float s1 = mState[section][channel][0];
        float s2 = mState[section][channel][1];
        for (uint32_t n = 0; n < frames; ++n)
        {
            const float in = x[n];
            const float y = mB0 * in + s1;
            s1 = mB1 * in - mA1 * y + s2;
            s2 = mB2 * in - mA2 * y;
            x[n] = y;
        }
        // The ring-down after the input stops would otherwise decay into denormal numbers.
        mState[section][channel][0] = std::fabs(s1) < kStateFloor ? 0.0f : s1;
        mState[section][channel][1] = std::fabs(s2) < kStateFloor ? 0.0f : s2;
    }
}

bool DistortionModule::Process(const dsp::ModuleBlock& block)
{
    float* out0 = block.mOutputs != nullptr && block.mNumOutputs > 0 ? block.mOutputs[0] : nullptr;
    float* out1 = block.mOutputs != nullptr && block.mNumOutputs > 1 ? block.mOutputs[1] : nullptr;
    const float* in0 = block.mInputs != nullptr && block.mNumInputs > 0 ? block.mInputs[0] : nullptr;
    const float* in1 = block.mInputs != nullptr && block.mNumInputs > 1 ? block.mInputs[1] : nullptr;
    const uint32_t frames = block.mNumFrames;
    if (out0 == nullptr)
    {
        return true;
    }
    // Nothing to work with (no input, or a block longer than Init prepared for): a silent block.
    if (in0 == nullptr || mScratch == nullptr || frames > mCapacity)
    {
        std::fill(out0, out0 + frames, 0.0f);
        if (out1 != nullptr && out1 != out0)
        {
            std::fill(out1, out1 + frames, 0.0f);
        }
        return true;
    }
    const bool stereo = GetOwnParameter(eStereo).GetNormalizedValue() > 0.5f && in1 != nullptr && out1 != nullptr;

    float* scratch0 = mScratch.get();
    float* scratch1 = mScratch.get() + mCapacity;
    for (uint32_t n = 0; n < frames; ++n)
    {
        scratch0[n] = in0[n] * mInputGain;
    }
    if (stereo)
    {
        for (uint32_t n = 0; n < frames; ++n)
        {
            scratch1[n] = in1[n] * mInputGain;
        }
    }

    mOutputs = {out0, out1};
    float** outputs = mOutputs.data();

    mEqInputs = {scratch0, stereo ? scratch1 : nullptr};
    dsp::RunModuleBlock(GetPreEQ(), block.ForChild(mEqInputs.data(), 2, outputs, 2));

    float* aux = block.mInputs != nullptr && block.mNumInputs >= 3 ? block.mInputs[2] : nullptr;
    mDistoInputs = {out0, stereo ? out1 : nullptr, aux, nullptr, nullptr, nullptr, aux, aux, nullptr, nullptr};
    dsp::RunModuleBlock(GetDisto(), block.ForChild(mDistoInputs.data(), 10, outputs, 2));

    for (uint32_t n = 0; n < frames; ++n)
    {
        out0[n] *= mOutputGain;
    }
    if (stereo)
    {
        for (uint32_t n = 0; n < frames; ++n)
        {
            out1[n] *= mOutputGain;
        }
    }

    mEqInputs = {out0, stereo ? out1 : nullptr};
    dsp::RunModuleBlock(GetPostEQ(), block.ForChild(mEqInputs.data(), 2, outputs, 2));

    RunHighPass(out0, 0, frames);
    if (stereo)
    {
        RunHighPass(out1, 1, frames);
    }
    else if (out1 != nullptr && out1 != out0)
    {
        // Mono: the right output carries the processed left channel rather than whatever the buffer held.
        std::copy(out0, out0 + frames, out1);
    }
    return true;
}

} // namespace Quorvel::PluginCommon
