#include "tessaroprocessor/filters/FilterVariant.h"

#include "tessaroprocessor/filters/FilterMath.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace Quorvel::Processor
{

namespace
{

using dsp::ModuleParam;

// Sources of the variant's inputs 2-48 (each alternative's inputs 2 and up, alternative after alternative): a block
// input, nothing, the key-track buffer or the cutoff offset.
constexpr int8_t kNone = -1;
constexpr int8_t kKeyTrack = -2;
constexpr int8_t kOffset = -3;

constexpr std::array<int8_t, FilterVariant::kNumVariantInputs - 2> kInputSources{
    // multimode filter: FM source, "Freq", "Q", "Gain", "FMAmount"
    kKeyTrack, kOffset, 3, kNone, kNone,
    // ripple
    kOffset, 3, kNone, 7, 8, kKeyTrack, 9,
    // resonator
    kOffset, 3, kNone, 10, kKeyTrack, 11,
    // multi-peak filter
    kKeyTrack, kOffset, 3, kNone, 12, kNone,
    // phaser filter
    kOffset, 3, kNone, kKeyTrack,
    // lo-fi filter
    13, 14, 15, 16, kNone, kKeyTrack,
    // rage filter
    kOffset, 3, kNone, 18, kKeyTrack,
    // surgeon filter
    kOffset, 17, kNone, kKeyTrack,
    // MS20 filter
    kOffset, 3, kNone, kKeyTrack};

ModuleParam Plain(const char* name)
{
    return ModuleParam::ModuleParamMapped(name, 1, false, 0.0f, 1.0f, 0.0f, 0.0f);
}

std::vector<ModuleParam> MakeOwnParameters()
{
    std::vector<ModuleParam> params;
    params.emplace_back("Cutoff");
    params.push_back(Plain("Resonance"));
    params.push_back(Plain("PitchEnvAmount"));
    params.push_back(ModuleParam::ModuleParamDiscrete("KeyTracking", 2, 0.0f, 1.0f));
    params.push_back(ModuleParam::ModuleParamMapped("KeyTrackNote", 1, false, 0.0f, 120.0f, 0.0f, 0.0f));
    params.push_back(ModuleParam::ModuleParamMapped("KeyTrackMultiplier", 1, false, -72.0f, 72.0f, 0.0f, 0.0f));
    params.push_back(Plain("SurgeonFilter_Spread"));
    params.push_back(ModuleParam::ModuleParamDiscrete("AllTypes", FilterVariant::kAllTypesCount, 0.0f, 1.0f));
    for (const char* name :
         {"CutoffFeedback", "ResonanceFeedback", "SurgeonFilter_SpreadFeedback", "LofiFilter_DownSampleFreqFeedback",
          "RageFilter_Distortion_Disto_DriveFeedback", "ReverbFilter_DampingFeedback", "MultiPeakFilter_SpreadFeedback",
          "LofiFilter_PreFilterFreqShiftFeedback", "LofiFilter_PostFilterFreqShiftFeedback", "ComputeFeedback"})
    {
        params.push_back(Plain(name));
    }
    return params;
}

} // namespace

FilterVariant::FilterVariant(std::string name)
    : Base(std::move(name), std::make_tuple(std::string("MultiModeFilter")), std::make_tuple(std::string("Ripple")),
           std::make_tuple(std::string("ReverbFilter")), std::make_tuple(std::string("MultiPeakFilter")),
           std::make_tuple(), std::make_tuple(std::string("LofiFilter")), std::make_tuple(std::string("RageFilter")),
           std::make_tuple(std::string("SurgeonFilter")), std::make_tuple(std::string("MS20VCF")))
{
    AddParameters(MakeOwnParameters());
    mNumInputs = kNumInputs;
    Configure();
}

FilterVariant::~FilterVariant() = default;

void FilterVariant::Configure()
{
    // One cutoff and one resonance for every type: links first, then the cutoff law, which follows the links.
    LinkParameters(eCutoff, {2, 19, 31, 39, 48, 63, 173, 179});
    LinkParameters(eResonance, {4, 20, 32, 41, 42, 43, 44, 49, 171, 180});
    LinkParameters(eSurgeonSpread, {175, 176});
    SetParameterMapping(OwnId(eCutoff), 4, false, 20.0f, 20000.0f, 7.1f, 0.5f);

    // Multimode filter.
    dsp::MultiModeFilter& multiMode = GetChild<eMultiModeFilter>();
    SetParameterMapping(dsp::MultiModeFilter::eQ, 4, false, 0.5f, 15.0f, 5.0f, 0.5f);
    SetParameterNormalized(dsp::MultiModeFilter::eConfBypassOnOpen, 1.0f);
    SetParameterNormalized(dsp::MultiModeFilter::eBassComp, 1.0f);
    SetParameterNormalized(dsp::MultiModeFilter::eStereo, 1.0f);
    multiMode.SetModeList({0, 1, 2, 3, 9, 10, 11, 4, 5, 6, 7, 15, 16, 17, 12, 13, 14});
    SetParameterNormalized(dsp::MultiModeFilter::eConfFMAudioRate, 0.0f);
    SetParameterNormalized(dsp::MultiModeFilter::eFMAmount, 1.0f);
    SetParameterNormalized(dsp::MultiModeFilter::eConfFadeOnModeChange, 1.0f);

    // Surgeon filter (ids 173-178).
    SetParameterMapping(175, 1, false, 5.0f, 50.0f, 0.0f, 0.0f);
    SetParameterMapping(176, 1, false, 70.0f, 200.0f, 0.0f, 0.0f);
    SetParameterNormalized(177, 1.0f);
    SetParameterNormalized(178, 1.0f);
    // Phaser filter (ids 48-52).
    SetParameterMapping(49, 1, false, 0.0f, 0.975f, 0.0f, 0.0f);
    SetParameterNormalized(51, 1.0f);
    SetParameterNormalized(52, 1.0f);
    // Resonator (ids 25-36): "Stereo Spread" off.
    SetParameterNormalized(34, 0.0f);
    SetParameterNormalized(36, 1.0f);
    // Lo-fi filter (ids 53-60).
    SetParameterNormalized(59, 1.0f);
    SetParameterNormalized(60, 1.0f);
    SetParameterMapping(kLofiDownSampleFreqId, 4, false, 44.0f, 44100.0f, 5.0f, 0.5f);
    // Rage filter (ids 61-172): stereo, and its filter's "FMAmount".
    SetParameterNormalized(kRageStereoId, 1.0f);
    SetParameterNormalized(61 + dsp::MultiModeFilter::eFMAmount, 1.0f);
    // MS20 filter (ids 179-184).
    SetParameterNormalized(182, 1.0f);
    SetParameterNormalized(181, 1.0f);
    // Ripple and multi-peak filter "FMAmount".
    SetParameterNormalized(23, 1.0f);
    SetParameterNormalized(47, 1.0f);

    SetParameterNormalized(OwnId(static_cast<EOwnParam>(eCopyOnBypass)), 1.0f);
    SetParameterNormalized(OwnId(static_cast<EOwnParam>(eCrossfadeOnBypass)), 1.0f);
    SetParameterValue(OwnId(eKeyTrackMultiplier), 0.0f);
}

void FilterVariant::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mCapacity = dsp::filtermath::RoundUp4(maxBlockSize);
    mKeyTrack = dsp::platform::MakeAlignedArray<float>(mCapacity + kValueOffset);
    mKeyTrack.get()[kValueOffset - 1] = kBufferMarker;
    mCutoffOffset = dsp::platform::MakeAlignedArray<float>(mCapacity + kValueOffset);
    mCutoffOffset.get()[kValueOffset - 1] = kBufferMarker;
    mScratch = dsp::platform::MakeAlignedArray<float>(3 * static_cast<size_t>(mCapacity));
    mTypeFader.SetSampleRate(sampleRate);
    Base::DoInit(sampleRate, maxBlockSize);
}

void FilterVariant::DoReset(bool)
{
    mTypeFader.SetValue(1.0f);
    mPendingType = GetOwnParameter(eAllTypes).GetPlainValue();
    ApplyFilterType(mPendingType);
}

void FilterVariant::ApplyFilterType(float position)
{
    const int32_t t = position >= 0.0f ? static_cast<int32_t>(position) : -1;
    auto select = [&](uint32_t type) { SetParameterValue(OwnId(static_cast<EOwnParam>(eModuleType)), type); };
    if (t >= 0 && t <= 16)
    {
        select(eMultiModeFilter);
        SetParameterValue(kMultiModeModeId, static_cast<float>(t));
    }
    else if (t >= 17 && t <= 19)
    {
        select(eRipple);
        SetParameterValue(kRippleAmountId, static_cast<float>(t - 17));
    }
    else if (t == 20)
    {
        select(eReverbFilter);
    }
    else if (t >= 21 && t <= 27)
    {
        select(eMultiPeakFilter);
        SetParameterValue(kMultiPeakModeId, t == 27 ? 0.0f : static_cast<float>(t - 20));
    }
    else if (t == 28)
    {
        select(ePhaserFilter);
    }
    else if (t == 29)
    {
        select(eLofiFilter);
    }
    else if (t >= 30 && t <= 34)
    {
        select(eRageFilter);
        SetParameterValue(kRagePresetDistoId, static_cast<float>(t - 30));
    }
    else if (t >= 35 && t <= 38)
    {
        static constexpr float kSurgeonModes[4] = {0.0f, 3.0f, 1.0f, 2.0f};
        select(eSurgeonFilter);
        SetParameterValue(kSurgeonModeId, kSurgeonModes[t - 35]);
    }
    else if (t == 39 || t == 40)
    {
        select(eMS20VCF);
        SetParameterValue(kMS20TypeId, t == 39 ? 1.0f : 0.0f);
    }
    mTypeFader.SetTarget(1.0f);
}

float FilterVariant::ModulationValue(const dsp::ModuleBlock& block, uint32_t index) noexcept
{
    const float* input = dsp::GetModulationInput(block, index);
    return input != nullptr ? input[0] : 0.0f;
}

void FilterVariant::FillVariantInputs(const dsp::ModuleBlock& block) noexcept
{
    float* scratch = mScratch.get();
    mVariantInputs[0] = scratch;
    mVariantInputs[1] = scratch != nullptr ? scratch + mCapacity : nullptr;
    float* keyTrack = mKeyTrack != nullptr ? mKeyTrack.get() + kValueOffset : nullptr;
    float* offset = mCutoffOffset != nullptr ? mCutoffOffset.get() + kValueOffset : nullptr;
    for (size_t i = 0; i < kInputSources.size(); ++i)
    {
        const int8_t source = kInputSources[i];
        float* channel = nullptr;
        if (source == kKeyTrack)
        {
            channel = keyTrack;
        }
        else if (source == kOffset)
        {
            channel = offset;
        }
        else if (source >= 0)
        {
            channel = const_cast<float*>(Input(block, static_cast<uint32_t>(source)));
        }
        mVariantInputs[2 + i] = channel;
    }
}

bool FilterVariant::UpdateParameters(const dsp::ModuleBlock& block)
{
    if (IsOwnParameterChanged(eAllTypes))
    {
        mPendingType = GetOwnParameter(eAllTypes).GetPlainValue();
        if (!mResetPending)
        {
            mTypeFader.SetTarget(0.0f);
        }
    }
    if (IsOwnParameterChanged(eKeyTracking))
    {
        mKeyTrackOn = GetOwnParameter(eKeyTracking).GetPlainValue() > 0.5f ? 1.0f : 0.0f;
    }
    if (IsOwnParameterChanged(eKeyTrackNote))
    {
        // (note - 24) / 120, exactly 0 at note 24.
        mKeyTrackNote = (GetOwnParameter(eKeyTrackNote).GetPlainValue() - 24.0f) * 0.008333334f;
    }
    if (IsOwnParameterChanged(eKeyTrackMultiplier))
    {
        mKeyTrackMultiplier = GetOwnParameter(eKeyTrackMultiplier).GetPlainValue() * 0.008333334f;
    }
    FillVariantInputs(block);
    const dsp::ModuleBlock sub =
        block.ForChild(mVariantInputs.data(), kNumVariantInputs, block.mOutputs, block.mNumOutputs);
    return Base::UpdateParameters(sub);
}

bool FilterVariant::Process(const dsp::ModuleBlock& block)
{
    if (mScratch == nullptr)
    {
        return false;
    }
    const uint32_t frames = std::min(block.mNumFrames, mCapacity);

    // Control inputs of the filters: the cutoff offset and the key-track signal.
    const float offset = ModulationValue(block, 2) + ModulationValue(block, 6);
    float* offsetValues = mCutoffOffset.get() + kValueOffset;
    std::fill(offsetValues, offsetValues + std::max(frames, 4u), offset);
    float* keyTrack = mKeyTrack.get() + kValueOffset;
    const float* envelope = Input(block, 5);
    const float envelopeAmount = GetOwnParameter(ePitchEnvAmount).GetModulatedValue(block, 4) * 0.6f;
    const float base = mKeyTrackNote + mKeyTrackMultiplier;
    for (uint32_t i = 0; i < std::max(frames, 4u); ++i)
    {
        const float term = (envelope != nullptr && i < frames ? envelope[i] * envelopeAmount : 0.0f) + base;
        keyTrack[i] = mKeyTrackOn * std::clamp(term, -1.0f, 1.0f);
    }

    // The audio copies, with the gain staging of the two overdriven types while they are not bypassed.
    float* left = mScratch.get();
    float* right = left + mCapacity;
    float* fadeRamp = right + mCapacity;
    const float* in0 = Input(block, 0);
    const float* in1 = Input(block, 1);
    const uint32_t type = static_cast<uint32_t>(std::max(GetOwnParameter(eModuleType).GetPlainValue(), 0.0f));
    const bool active = GetOwnParameter(eBypass).GetNormalizedValue() <= 0.5f;
    const float inputGain = active && type == eMS20VCF ? 4.0f : (active && type == eRageFilter ? 2.0f : 1.0f);
    for (uint32_t i = 0; i < frames; ++i)
    {
        left[i] = in0 != nullptr ? in0[i] * inputGain : 0.0f;
        right[i] = in1 != nullptr ? in1[i] * inputGain : 0.0f;
    }

    FillVariantInputs(block);
    const dsp::ModuleBlock sub =
        block.ForChild(mVariantInputs.data(), kNumVariantInputs, block.mOutputs, block.mNumOutputs);
    Base::Process(sub);

    float* out0 = Output(block, 0);
    float* out1 = Output(block, 1);
    if (!mTypeFader.IsSettled())
    {
        mTypeFader.ProcessBlock(fadeRamp, frames);
        for (float* out : {out0, out1})
        {
            if (out != nullptr)
            {
                for (uint32_t i = 0; i < frames; ++i)
                {
                    out[i] *= fadeRamp[i];
                }
            }
        }
    }
    if (mTypeFader.GetCurrent() == 0.0f && mTypeFader.GetTarget() == 0.0f)
    {
        ApplyFilterType(mPendingType);
    }
    if (inputGain != 1.0f)
    {
        const float outputGain = 1.0f / inputGain;
        for (float* out : {out0, out1})
        {
            if (out != nullptr)
            {
                for (uint32_t i = 0; i < frames; ++i)
                {
                    out[i] *= outputGain;
                }
            }
        }
    }
    UpdateFeedbackParameters(block);
    return true;
}

void FilterVariant::UpdateFeedbackParameters(const dsp::ModuleBlock& block)
{
    if (GetOwnParameter(eComputeFeedback).GetNormalizedValue() <= 0.5f)
    {
        return;
    }
    auto readBack = [&](EOwnParam target, float source, uint32_t input)
    {
        const float value = std::clamp(source + ModulationValue(block, input), 0.0f, 1.0f);
        GetOwnParameter(target).SetNormalizedValue(value);
        return value;
    };
    const float cutoff = readBack(eCutoffFeedback, GetOwnParameter(eCutoff).GetNormalizedValue(), 2);
    if (mKeyTrackOn == 1.0f && mKeyTrack != nullptr)
    {
        GetOwnParameter(eCutoffFeedback)
            .SetNormalizedValue(std::clamp(cutoff + mKeyTrack.get()[kValueOffset], 0.0f, 1.0f));
    }
    readBack(eResonanceFeedback, GetOwnParameter(eResonance).GetNormalizedValue(), 3);
    readBack(eSurgeonSpreadFeedback, GetOwnParameter(eSurgeonSpread).GetNormalizedValue(), 17);
    readBack(eLofiDownSampleFreqFeedback, GetParameterNormalized(kLofiDownSampleFreqId), 13);
    readBack(eRageDriveFeedback, GetParameterNormalized(kRageDriveId), 18);
    readBack(eReverbDampingFeedback, GetParameterNormalized(kReverbDampingId), 10);
    readBack(eMultiPeakSpreadFeedback, GetParameterNormalized(kMultiPeakSpreadId), 12);
    readBack(eLofiPreFilterFreqShiftFeedback, GetParameterNormalized(kLofiPreFilterFreqShiftId), 15);
    readBack(eLofiPostFilterFreqShiftFeedback, GetParameterNormalized(kLofiPostFilterFreqShiftId), 16);
}

} // namespace Quorvel::Processor
