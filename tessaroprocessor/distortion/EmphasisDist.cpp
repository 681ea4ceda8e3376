#include "tessaroprocessor/distortion/EmphasisDist.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace Quorvel::Processor
{

namespace
{

constexpr float kDbLog2 = 0.166096404f;
// 18 dB in the same base-2 exponent.
constexpr float kPadLog2 = 2.98973536f;
constexpr float kKeyTrackScale = 0.00833333377f;

const EmphasisDist::SAlgorithm kAlgorithms[EmphasisDist::kNumAlgorithms] = {
    {0, 0.0f, 1}, {0, 1.0f, 1}, {0, 2.0f, 1}, {0, 3.0f, 1}, {0, 4.0f, 1}, {0, 5.0f, 1},  {0, 6.0f, 1},
    {0, 7.0f, 1}, {0, 8.0f, 1}, {1, 0.0f, 0}, {1, 1.0f, 0}, {0, 9.0f, 2}, {0, 10.0f, 2}, {0, 11.0f, 2},
};

std::vector<dsp::ModuleParam> MakeFirstParameters()
{
    using P = dsp::ModuleParam;
    std::vector<P> params;
    params.emplace_back("DryWet");
    params.push_back(P::ModuleParamMapped("InputGain", 1, false, -50.0f, 50.0f, 0.0f, 0.0f));
    params.push_back(P::ModuleParamMapped("OutputGain", 1, false, -24.0f, 3.0f, 0.0f, 0.0f));
    params.push_back(P::ModuleParamDiscrete("Algorithm", EmphasisDist::kNumAlgorithms, 0.0f, 1.0f));
    params.push_back(P::ModuleParamMapped("Bias", 1, false, 0.0f, 0.2f, 6.0f, 0.5f));
    params.emplace_back("Scale");
    params.push_back(P::ModuleParamDiscrete("AutoGain", 2, 0.0f, 1.0f));
    params.push_back(P::ModuleParamDiscrete("Keytrack", 2, 0.0f, 1.0f));
    params.push_back(P::ModuleParamMapped("KeyTrackNote", 1, false, 0.0f, 120.0f, 0.0f, 0.0f));
    params.push_back(P::ModuleParamMapped("KeyTrackMultiplier", 1, false, -72.0f, 72.0f, 0.0f, 0.0f));
    return params;
}

std::vector<dsp::ModuleParam> MakeBandParameters()
{
    using P = dsp::ModuleParam;
    std::vector<P> params;
    params.push_back(P::ModuleParamDiscrete("PreEQOn1", 2, 0.0f, 1.0f));
    params.push_back(P::ModuleParamDiscrete("PreEQOn2", 2, 0.0f, 1.0f));
    params.push_back(P::ModuleParamMapped("PreEQGain1", 1, false, -24.0f, 24.0f, 0.0f, 0.0f));
    params.push_back(P::ModuleParamMapped("PreEQGain2", 1, false, -24.0f, 24.0f, 0.0f, 0.0f));
    params.push_back(P::ModuleParamMapped("PreEQCutoff1", 1, false, 20.0f, 20000.0f, 0.0f, 0.0f));
    params.push_back(P::ModuleParamMapped("PreEQCutoff2", 1, false, 20.0f, 20000.0f, 0.0f, 0.0f));
    params.push_back(P::ModuleParamMapped("PreEQQ1", 4, false, 0.5f, 4.0f, 5.0f, 0.5f));
    params.push_back(P::ModuleParamMapped("PreEQQ2", 4, false, 0.5f, 4.0f, 5.0f, 0.5f));
    for (const char* name : {"PreEQGainFeedback1", "PreEQGainFeedback2", "PreEQCutoffFeedback1", "PreEQCutoffFeedback2",
                             "PreEQQFeedback1", "PreEQQFeedback2"})
    {
        params.emplace_back(name);
    }
    return params;
}

float Clamp01(float x) noexcept
{
    return std::clamp(x, 0.0f, 1.0f);
}

} // namespace

// ---- EmphasisEQ -----------------------------------------------------------------------------------------------------

EmphasisEQ::EmphasisEQ(std::string name) : EmphasisEQBase(std::move(name), std::make_tuple(std::string("ParamEq")))
{
    Eq& eq = GetParamEq();
    eq.SetParameterNormalized(Eq::eStereo, 1.0f);
    eq.SetParameterNormalized(Eq::eScale, 1.0f);
    eq.SetParameterValue(Eq::ModeId(0), 3.0f);
    eq.SetParameterValue(Eq::ModeId(1), 4.0f);
    eq.SetParameterMapping(Eq::CutoffId(0), 4, false, 50.0f, 500.0f, 6.0f, 0.5f);
    eq.SetParameterValue(Eq::CutoffId(0), 120.0f);
    eq.SetParameterMapping(Eq::QId(0), 4, false, 0.1f, 2.0f, 5.0f, 0.5f);
    eq.SetParameterValue(Eq::QId(0), 0.5f);
    eq.SetParameterNormalized(Eq::OnId(0), 1.0f);
    eq.SetParameterMapping(Eq::GainId(0), 1, false, -24.0f, 24.0f, 1.0f, 0.5f);
    eq.SetParameterValue(Eq::GainId(0), 0.0f);
    eq.SetParameterNormalized(Eq::OnId(1), 1.0f);
    eq.SetParameterMapping(Eq::GainId(1), 1, false, -24.0f, 24.0f, 1.0f, 0.5f);
    eq.SetParameterValue(Eq::GainId(1), 0.0f);
    eq.SetParameterMapping(Eq::CutoffId(1), 4, false, 20.0f, 20000.0f, 6.0f, 0.5f);
    eq.SetParameterMapping(Eq::QId(1), 4, false, 0.5f, 4.0f, 5.0f, 0.5f);
    eq.SetParameterValue(Eq::QId(1), 2.0f);
}

EmphasisEQ::~EmphasisEQ() = default;

// ---- EmphasisDist ---------------------------------------------------------------------------------------------------

const EmphasisDist::SAlgorithm& EmphasisDist::GetAlgorithm(uint32_t k) noexcept
{
    return kAlgorithms[std::min(k, kNumAlgorithms - 1)];
}

EmphasisDist::EmphasisDist(std::string name)
    : Base(std::move(name), eNumInputs, 2, MakeFirstParameters(), std::make_tuple(std::string("PreEQ")),
           std::make_tuple(std::string("Disto")), std::make_tuple(std::string("PostEQ")))
{
    mKeyTrack[3] = kOwnModulationMarker;
    mPostGain1[3] = kOwnModulationMarker;
    mPostGain2[3] = kOwnModulationMarker;

    for (dsp::ModuleParam& param : MakeBandParameters())
    {
        AddParameter(std::move(param));
    }
    SetParameterMapping(kFirstOwnId + ePreEQCutoff1, 4, false, 50.0f, 500.0f, 6.0f, 0.5f);
    SetParameterMapping(kFirstOwnId + ePreEQQ1, 4, false, 0.1f, 2.0f, 5.0f, 0.5f);

    SetParameterValue(kFirstOwnId + eBias, 0.0f);
    SetParameterValue(kFirstOwnId + ePreEQCutoff1, 120.0f);
    SetParameterValue(kFirstOwnId + ePreEQQ1, 0.5f);

    SetParameterValue(kPreEQFirstId + EmphasisEQ::kModuleTypeId, 0.0f);
    SetParameterValue(kPostEQFirstId + EmphasisEQ::kModuleTypeId, 0.0f);

    using Eq = dsp::ParamEq<2>;
    auto pre = [](uint32_t id) { return kPreEQFirstId + id; };
    auto post = [](uint32_t id) { return kPostEQFirstId + id; };
    LinkParameters(eScale, {pre(Eq::eScale), post(Eq::eScale)});
    LinkParameters(eAutoGain, {kDistoFirstId + MainDistVariant::kAutoGainId});
    LinkParameters(ePreEQOn1, {pre(Eq::OnId(0)), post(Eq::OnId(0))});
    LinkParameters(ePreEQGain1, {pre(Eq::GainId(0))});
    LinkParameters(ePreEQCutoff1, {pre(Eq::CutoffId(0)), post(Eq::CutoffId(0))});
    LinkParameters(ePreEQQ1, {pre(Eq::QId(0)), post(Eq::QId(0))});
    SetParameterValue(kFirstOwnId + ePreEQGain1, 0.0f);
    LinkParameters(ePreEQOn2, {pre(Eq::OnId(1)), post(Eq::OnId(1))});
    LinkParameters(ePreEQGain2, {pre(Eq::GainId(1))});
    LinkParameters(ePreEQCutoff2, {pre(Eq::CutoffId(1)), post(Eq::CutoffId(1))});
    LinkParameters(ePreEQQ2, {pre(Eq::QId(1)), post(Eq::QId(1))});
    SetParameterValue(kFirstOwnId + ePreEQGain2, 0.0f);

    SetParameterValue(kFirstOwnId + eInputGain, 0.0f);
    SetParameterValue(kFirstOwnId + eKeyTrackMultiplier, 0.0f);

    SetParameterNormalized(pre(Eq::eFMAmount), 1.0f);
    SetParameterNormalized(post(Eq::eFMAmount), 1.0f);
}

EmphasisDist::~EmphasisDist() = default;

void EmphasisDist::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mCapacity = (std::max(maxBlockSize, 1u) + 3u) & ~3u;
    mWork.reset();
    mWork = dsp::platform::MakeAlignedArray<float>(7 * static_cast<size_t>(mCapacity));
    float* base = mWork.get();
    mMix = base;
    mWorkL = base + mCapacity;
    mWorkR = base + 2 * mCapacity;
    mOutL = base + 3 * mCapacity;
    mOutR = base + 4 * mCapacity;
    mBiasValues = base + 5 * mCapacity;
    mGainValues = base + 6 * mCapacity;

    mMixSmoother.SetSampleRate(sampleRate);
    mOutputGainSmoother.SetSampleRate(sampleRate);
    mBiasSmoother.SetInterpolationSteps(std::max(maxBlockSize, 1u));
    mBiasSmoother.SetSampleRate(sampleRate);
    mEqInputs[9] = mKeyTrack.data() + 4;
}

void EmphasisDist::DoReset(bool) {}

float EmphasisDist::MixTarget(const dsp::ModuleBlock& block) noexcept
{
    const float mix = GetOwnParameter(eDryWet).GetNormalizedValue();
    const float* mod = dsp::GetModulationInput(block, eInDryWet);
    return mod != nullptr ? Clamp01(mix + mod[0]) : mix;
}

float EmphasisDist::OutputGainTarget(const dsp::ModuleBlock& block) noexcept
{
    const float g = GetOwnParameter(eOutputGain).GetModulatedValue(block, eInOutputGain);
    return std::exp2(kDbLog2 * g + kPadLog2);
}

void EmphasisDist::ApplyAlgorithm(uint32_t k)
{
    const SAlgorithm& row = kAlgorithms[k];
    MainDistVariant& disto = GetDisto();
    if (row.mAlternative == 0)
    {
        const PluginCommon::DriveProfile& profile =
            row.mProfile == 2 ? disto.GetSecondDriveProfile() : disto.GetFirstDriveProfile();
        dsp::MultiDist& multi = disto.GetMultiDist();
        profile.ApplyMapping(multi, dsp::MultiDist::eDrive);
        multi.SetParameterNormalized(dsp::MultiDist::eDrive, disto.GetParameterNormalized(MainDistVariant::kDriveId));
        multi.SetParameterValue(dsp::MultiDist::eConfGainStagingIn, profile.mGainStagingIn);
        multi.SetParameterValue(dsp::MultiDist::eConfGainStagingOut, profile.mGainStagingOut);
        disto.SetParameterValue(MainDistVariant::kModuleTypeId, 0.0f);
        multi.SetParameterValue(dsp::MultiDist::eDistType, row.mSetting);
    }
    else
    {
        disto.SetParameterValue(MainDistVariant::kModuleTypeId, 1.0f);
        disto.GetWavefolder().SetParameterValue(dsp::Wavefolder::eType, row.mSetting);
    }
}

bool EmphasisDist::UpdateParameters(const dsp::ModuleBlock& block)
{
    if (mResetPending)
    {
        const float mix = MixTarget(block);
        mMixSmoother.SetValue(mix);
        mOutputGainSmoother.SetValue(OutputGainTarget(block));
        mBiasSmoother.SetValue(0.0f);
    }

    using Eq = dsp::ParamEq<2>;
    EmphasisEQ& post = GetPostEQ();
    post.SetParameterValue(Eq::GainId(0), -GetOwnParameter(ePreEQGain1).GetPlainValue());
    post.SetParameterValue(Eq::GainId(1), -GetOwnParameter(ePreEQGain2).GetPlainValue());

    if (AreParametersDirty() || mHardResetPending)
    {
        if (IsOwnParameterChanged(eInputGain))
        {
            mInputGain = std::exp2(kDbLog2 * GetOwnParameter(eInputGain).GetPlainValue() - kPadLog2);
        }
        if (IsOwnParameterChanged(eAlgorithm))
        {
            const float k = GetOwnParameter(eAlgorithm).GetPlainValue();
            if (k >= 0.0f && k < static_cast<float>(kNumAlgorithms))
            {
                ApplyAlgorithm(static_cast<uint32_t>(k));
            }
        }
        if (IsOwnParameterChanged(eKeytrack))
        {
            mKeyTrackOn = GetOwnParameter(eKeytrack).GetPlainValue() > 0.5f;
            if (!mKeyTrackOn)
            {
                mKeyTrack[4] = 0.0f;
            }
        }
    }
    return true;
}

void EmphasisDist::ReadBack(const dsp::ModuleBlock& block) noexcept
{
    struct SReadBack
    {
        uint32_t mTarget;
        uint32_t mSource;
        uint32_t mInput;
    };
    static constexpr SReadBack kReadBacks[] = {
        {ePreEQGainFeedback1, ePreEQGain1, eInGain1},
        {ePreEQCutoffFeedback1, ePreEQCutoff1, eInCutoff1},
        {ePreEQQFeedback1, ePreEQQ1, eInQ1},
        {ePreEQGainFeedback2, ePreEQGain2, eInGain2},
        {ePreEQCutoffFeedback2, ePreEQCutoff2, eInCutoff2},
        {ePreEQQFeedback2, ePreEQQ2, eInQ2},
    };
    for (const SReadBack& r : kReadBacks)
    {
        float value = GetOwnParameter(r.mSource).GetNormalizedValue();
        if (const float* mod = dsp::GetModulationInput(block, r.mInput))
        {
            value += mod[0];
        }
        GetOwnParameter(r.mTarget).SetNormalizedValue(Clamp01(value));
    }
}

bool EmphasisDist::Process(const dsp::ModuleBlock& block)
{
    float* outputL = block.mOutputs != nullptr && block.mNumOutputs > 0 ? block.mOutputs[0] : nullptr;
    float* outputR = block.mOutputs != nullptr && block.mNumOutputs > 1 ? block.mOutputs[1] : nullptr;
    const float* inL = block.mInputs != nullptr && block.mNumInputs > 0 ? block.mInputs[0] : nullptr;
    const float* inR = block.mInputs != nullptr && block.mNumInputs > 1 ? block.mInputs[1] : nullptr;
    const uint32_t frames = block.mNumFrames;
    if (inR == nullptr)
    {
        inR = inL;
    }
    // Without audio input or room for the block, the outputs are silent rather than left as they were.
    if (inL == nullptr || mWork == nullptr || frames > mCapacity)
    {
        for (float* out : {outputL, outputR})
        {
            if (out != nullptr)
            {
                std::fill(out, out + frames, 0.0f);
            }
        }
        return true;
    }

    // Mix, output gain and bias, one value per frame.
    mMixSmoother.SetTarget(MixTarget(block));
    mMixSmoother.ProcessBlock(mMix, frames);
    mOutputGainSmoother.SetTarget(OutputGainTarget(block));
    mOutputGainSmoother.ProcessBlock(mGainValues, frames);
    const float bias = std::fabs(inL[0]) > 1e-8f ? GetOwnParameter(eBias).GetModulatedValue(block, eInBias) : 0.0f;
    mBiasSmoother.SetTarget(bias);
    mBiasSmoother.ProcessBlock(mBiasValues, frames);

    for (uint32_t i = 0; i < frames; ++i)
    {
        mWorkL[i] = (inL[i] + mBiasValues[i]) * mInputGain;
        mWorkR[i] = (inR[i] + mBiasValues[i]) * mInputGain;
    }

    const float* gainMod1 = dsp::GetModulationInput(block, eInGain1);
    const float* gainMod2 = dsp::GetModulationInput(block, eInGain2);
    mEqRan = GetOwnParameter(ePreEQGain1).GetPlainValue() != 0.0f || gainMod1 != nullptr ||
             GetOwnParameter(ePreEQGain2).GetPlainValue() != 0.0f || gainMod2 != nullptr;

    mStageOutputs = {mOutL, mOutR};
    if (mEqRan)
    {
        if (mKeyTrackOn)
        {
            const float* key = dsp::GetModulationInput(block, eInKeyTrack);
            mKeyTrack[4] = key != nullptr ? key[0]
                                          : (GetOwnParameter(eKeyTrackNote).GetPlainValue() - 24.0f +
                                             GetOwnParameter(eKeyTrackMultiplier).GetPlainValue()) *
                                                kKeyTrackScale;
        }
        mEqInputs[0] = mWorkL;
        mEqInputs[1] = mWorkR;
        mEqInputs[2] = nullptr;
        mEqInputs[3] = const_cast<float*>(dsp::GetModulationInput(block, eInCutoff1));
        mEqInputs[4] = const_cast<float*>(dsp::GetModulationInput(block, eInCutoff2));
        mEqInputs[5] = const_cast<float*>(gainMod1);
        mEqInputs[6] = const_cast<float*>(gainMod2);
        mEqInputs[7] = const_cast<float*>(dsp::GetModulationInput(block, eInQ1));
        mEqInputs[8] = const_cast<float*>(dsp::GetModulationInput(block, eInQ2));
        mEqInputs[9] = mKeyTrack.data() + 4;
        mEqInputs[10] = nullptr;
        dsp::RunModuleBlock(GetPreEQ(), block.ForChild(mEqInputs.data(), 11, mStageOutputs.data(), 2));
    }

    float* drive = block.mInputs != nullptr && block.mNumInputs > eInDrive ? block.mInputs[eInDrive] : nullptr;
    mDistoInputs.fill(nullptr);
    mDistoInputs[0] = mEqRan ? mOutL : mWorkL;
    mDistoInputs[1] = mEqRan ? mOutR : mWorkR;
    mDistoInputs[2] = drive;
    mDistoInputs[7] = drive;
    if (!dsp::RunModuleBlock(GetDisto(), block.ForChild(mDistoInputs.data(), 11, mStageOutputs.data(), 2)) && !mEqRan)
    {
        // The stage refused the block: carry the work signal on.
        std::copy(mWorkL, mWorkL + frames, mOutL);
        std::copy(mWorkR, mWorkR + frames, mOutR);
    }

    for (uint32_t i = 0; i < frames; ++i)
    {
        mOutL[i] *= mGainValues[i];
        mOutR[i] *= mGainValues[i];
    }

    if (mEqRan)
    {
        mEqInputs[0] = mOutL;
        mEqInputs[1] = mOutR;
        mPostGain1[4] = gainMod1 != nullptr ? -gainMod1[0] : 0.0f;
        mPostGain2[4] = gainMod2 != nullptr ? -gainMod2[0] : 0.0f;
        mEqInputs[5] = gainMod1 != nullptr ? mPostGain1.data() + 4 : nullptr;
        mEqInputs[6] = gainMod2 != nullptr ? mPostGain2.data() + 4 : nullptr;
        dsp::RunModuleBlock(GetPostEQ(), block.ForChild(mEqInputs.data(), 11, mStageOutputs.data(), 2));
    }

    if (outputL != nullptr)
    {
        for (uint32_t i = 0; i < frames; ++i)
        {
            outputL[i] = inL[i] + (mOutL[i] - inL[i]) * mMix[i];
        }
    }
    if (outputR != nullptr)
    {
        for (uint32_t i = 0; i < frames; ++i)
        {
            outputR[i] = inR[i] + (mOutR[i] - inR[i]) * mMix[i];
        }
    }

    ReadBack(block);
    return true;
}

} // namespace Quorvel::Processor
