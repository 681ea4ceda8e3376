#pragma once

#include "tessaroprocessor/core/FastExp.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/OutputPacketManager.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/platform/MtsClient.h"
#include "tessaroprocessor/platform/VectorOps.h"
#include "tessaroprocessor/rack/DigitalPPM.h"

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace SynthProcessorDetail
{

// Own indexes of the seventeen parameters every synthesizer container declares first.
enum EGenericParam : uint32_t
{
    eVst3PitchBend = 0,
    eVst3CtrlModWheel,
    eVst3CtrlSustainOnOff,
    eVst3CtrlAllNotesOff,
    eVst3AfterTouch,
    ePanic,
    ePresetLoading,
    eGuiVisible,
    eSynthMasterVolume,
    eMpeEnabled,
    eMpePitchRange,
    eMpeSlideMode,
    eMpeGlobalBrightness,
    eMtsHasMaster,
    eMtsRetuningMode,
    eVuLevelLeft,
    eVuLevelRight,
    kGenericParamCount
};

// Own indexes of the per-channel MPE parameters, which follow the generic ones.
inline constexpr uint32_t kMpeChannelCount = 16;
inline constexpr uint32_t kMpePitchBendFirst = kGenericParamCount;
inline constexpr uint32_t kMpeAftertouchFirst = kMpePitchBendFirst + kMpeChannelCount;
inline constexpr uint32_t kMpeBrightnessFirst = kMpeAftertouchFirst + kMpeChannelCount;
inline constexpr uint32_t kMpeParamEnd = kMpeBrightnessFirst + kMpeChannelCount;

// "VST3_PitchBend" ... "VU_LevelRight", in own-index order.
std::vector<ModuleParam> MakeGenericParameters();

// Decibels to linear gain: 2^(dB x 0.1660964), in single precision.
inline float DecibelsToGain(float decibels) noexcept
{
    return std::exp2(decibels * 0.1660964f);
}

// Rounds a block length up to a multiple of 4.
inline uint32_t RoundUpToMultipleOf4(uint32_t length) noexcept
{
    return (length + 3u) & ~3u;
}

} // namespace SynthProcessorDetail

// A child laid out as a modulation matrix: seven groups of kNumCells ids with a setter per group.
template <typename T>
concept ModulationMatrixChild = requires(T& matrix, uint32_t k, float value)
{
    {
        T::kNumCells
        } -> std::convertible_to<uint32_t>;
    {
        T::kNumSources
        } -> std::convertible_to<uint32_t>;
    matrix.SetAmountParameter(k, value);
    matrix.SetActivatedParameter(k, true);
    matrix.SetSideChainParameter(k, int32_t{0});
    matrix.SetSideChainAmountParameter(k, value);
    matrix.SetRangeParameter(k, value, true);
    matrix.GetRemapRecord(k).mCurve;
    matrix.GetRemapRecord(k).mCoefficient;
    matrix.MarkDestinationPending(k);
};

// Writes a plain value to a modulation-matrix id (local to the matrix), group by group: amounts and side-chain
// amounts as floats, the switch on above 0.5, the side-chain source truncated to an integer (limited to the source
// count), the window bounds through the range setter. The remap curve is handled here: a value equal to the stored
// curve changes nothing; otherwise the curve is stored (0 when its magnitude is at most 0.001), a non-zero curve
// also gets its coefficient 1 / (e^curve - 1), and the cell's destination is marked changed. A NaN is taken as 0.
template <ModulationMatrixChild Matrix>
void SetMatrixParameterValue(Matrix& matrix, uint32_t local, float value) noexcept
{
    constexpr uint32_t kCells = Matrix::kNumCells;
    const uint32_t group = local / kCells;
    const uint32_t k = local % kCells;
    if (std::isnan(value))
    {
        value = 0.0f;
    }
    switch (group)
    {
    case 0:
        matrix.SetAmountParameter(k, value);
        break;
    case 1:
        matrix.SetActivatedParameter(k, value > 0.5f);
        break;
    case 2:
        matrix.SetSideChainParameter(
            k, static_cast<int32_t>(std::clamp(value, 0.0f, static_cast<float>(Matrix::kNumSources))));
        break;
    case 3:
        matrix.SetSideChainAmountParameter(k, value);
        break;
    case 4:
    {
        auto& record = matrix.GetRemapRecord(k);
        if (value == record.mCurve)
        {
            return;
        }
        record.mCurve = std::fabs(value) <= 0.001f ? 0.0f : value;
        if (record.mCurve != 0.0f)
        {
            record.mCoefficient = 1.0f / (FastExp(record.mCurve) - 1.0f);
        }
        matrix.MarkDestinationPending(k / Matrix::kNumSources);
        break;
    }
    case 5:
        matrix.SetRangeParameter(k, value, true);
        break;
    case 6:
        matrix.SetRangeParameter(k, value, false);
        break;
    default:
        break;
    }
}

// The construction stage of the synthesizer container: the children, the seventeen generic parameters (own indexes
// 0-16, given by the layer above), and, with WithMpe, the per-channel MPE parameters "MPE_PitchBend_<c>" (linear
// -1..1, set to 0), "MPE_Aftertouch_<c>" and "MPE_Brightness_<c>" (c = 0..15, own indexes 17-64) and the MTS-ESP
// client. It leaves "Synth_Master_Volume" at 0 dB.
template <uint32_t ParamQueueSize, uint32_t DataQueueSize, bool WithMpe, typename... Children>
class ConstructionHelper : public ModuleContainer<Children...>
{
public:
    using Container = ModuleContainer<Children...>;

    template <typename... ChildArgs>
    explicit ConstructionHelper(std::vector<ModuleParam> genericParams, ChildArgs&&... childArgs)
        : Container("", 0, 2, std::move(genericParams), std::forward<ChildArgs>(childArgs)...)
    {
        using namespace SynthProcessorDetail;
        if constexpr (WithMpe)
        {
            for (uint32_t c = 0; c < kMpeChannelCount; ++c)
            {
                this->AddParameter(ModuleParam::ModuleParamMapped("MPE_PitchBend_" + std::to_string(c), 1, false, -1.0f,
                                                                  1.0f, 1.0f, 0.5f));
                this->SetParameterValue(this->GetNumChildParameters() + kMpePitchBendFirst + c, 0.0f);
            }
            for (uint32_t c = 0; c < kMpeChannelCount; ++c)
            {
                this->AddParameter(ModuleParam("MPE_Aftertouch_" + std::to_string(c)));
            }
            for (uint32_t c = 0; c < kMpeChannelCount; ++c)
            {
                this->AddParameter(ModuleParam("MPE_Brightness_" + std::to_string(c)));
            }
            mTuningClient = std::make_unique<platform::MtsClient>();
        }
        this->SetParameterValue(this->GetNumChildParameters() + eSynthMasterVolume, 0.0f);
    }

    // The microtuning client; null without MPE support.
    platform::MtsClient* GetTuningClientObject() const noexcept { return mTuningClient.get(); }

protected:
    std::unique_ptr<platform::MtsClient> mTuningClient;
};

// The synthesizer container: the root of the engine's module tree. On top of the container it adds the output
// packet queues the children's callbacks fill, the master gain (a one-pole smoother of 5 ms on "Synth_Master_Volume"
// applied to the rendered stereo output), the output meter whose levels it publishes as "VU_LevelLeft" and
// "VU_LevelRight", the preset-loading state, the plain-value routing of the modulation matrix, and the hooks through
// which the product renders its voices and updates them once per block.
//
// Ids: child k owns a contiguous block following from the children's parameter counts; the own parameters follow
// the last child (ModuleContainer). Everything but construction, Init and Finalize runs on the audio thread.
template <uint32_t ParamQueueSize, uint32_t DataQueueSize, bool WithMpe, typename... Children>
class SynthProcessor : public ConstructionHelper<ParamQueueSize, DataQueueSize, WithMpe, Children...>
{
public:
    using Helper = ConstructionHelper<ParamQueueSize, DataQueueSize, WithMpe, Children...>;
    using Container = typename Helper::Container;
    using OutputPackets = OutputPacketManager<ParamQueueSize, DataQueueSize>;
    // The output meter: a two-channel peak meter ("Level1", "Level2").
    using OutputMeter = DigitalPPMN<2>;

    // The answer of GetParameterData.
    struct SParameterData
    {
        uint32_t mSize = 0;
        const void* mData = nullptr;
    };

    // `extraParams` are appended after the generic and MPE parameters; childArgs are one tuple of constructor
    // arguments per child, in template order.
    template <typename... ChildArgs>
    explicit SynthProcessor(std::vector<ModuleParam> extraParams, ChildArgs&&... childArgs)
        : Helper(SynthProcessorDetail::MakeGenericParameters(), std::forward<ChildArgs>(childArgs)...),
          mMasterGainSmoother(0.005), mOutputMeter("DigitalPPM")
    {
        mMasterGainSmoother.mEpsilon = 1e-12;
        this->AddParameters(std::move(extraParams));
    }

    ~SynthProcessor() override = default;

    // ---- Module ---------------------------------------------------------------------------------------------------

    // The master gain smoother's rate, the gain ramp buffer, the output meter's Init, then the product's OnDoInit.
    void DoInit(float sampleRate, uint32_t maxBlockSize) override
    {
        mSampleRate = sampleRate;
        mMasterGainSmoother.SetSampleRate(static_cast<double>(sampleRate));
        mGainRampSize = std::max<uint32_t>(SynthProcessorDetail::RoundUpToMultipleOf4(maxBlockSize), 4);
        mGainRamp = platform::MakeAlignedArray<float>(mGainRampSize);
        mOutputMeter.Init(sampleRate, maxBlockSize);
        OnDoInit(maxBlockSize, sampleRate);
    }

    // The master gain jumps to "Synth_Master_Volume", the output meter is reset, then the product's OnDoReset.
    void DoReset(bool hard) override
    {
        const float decibels = this->GetOwnParameter(SynthProcessorDetail::eSynthMasterVolume).GetPlainValue();
        mMasterGainSmoother.SetValuePrecise(static_cast<double>(SynthProcessorDetail::DecibelsToGain(decibels)));
        mRenderedSinceReset = false;
        mOutputMeter.Reset(hard);
        OnDoReset(hard);
    }

    // Applies "GUI Visible", "Synth_Master_Volume" and the tuning master's presence, then returns the product's
    // UpdateVoiceParameters.
    bool UpdateParameters(const ModuleBlock& block) override
    {
        using namespace SynthProcessorDetail;
        if (this->IsOwnParameterChanged(eGuiVisible))
        {
            mGuiVisible = this->GetOwnParameter(eGuiVisible).GetNormalizedValue() >= 0.5f;
        }
        if (this->IsOwnParameterChanged(eSynthMasterVolume))
        {
            // A volume set before the first block after a reset (the sound loaded at start, a preset) takes effect at
            // once: gliding there from the previous volume would play the first note through the old, often full,
            // gain.
            const float gain = DecibelsToGain(this->GetOwnParameter(eSynthMasterVolume).GetPlainValue());
            if (mRenderedSinceReset)
            {
                mMasterGainSmoother.SetTargetPrecise(static_cast<double>(gain));
            }
            else
            {
                mMasterGainSmoother.SetValuePrecise(static_cast<double>(gain));
            }
        }
        if (const platform::MtsClient* client = this->GetTuningClientObject())
        {
            this->GetOwnParameter(eMtsHasMaster).SetNormalizedValue(client->HasMaster() ? 1.0f : 0.0f);
        }
        return UpdateVoiceParameters(block);
    }

    // The largest magnitude the engine hands the host on outputs 0 and 1: +24 dB above full scale.
    static constexpr float kOutputCeiling = 16.0f;

    // Render, the master gain and the output guard on outputs 0 and 1, then the output meter when the editor shows
    // it.
    bool Process(const ModuleBlock& block) override
    {
        const bool result = Render(block);
        ApplyMasterGain(block);
        GuardOutput(block);
        if (block.mIsOffline != 1 && !mPresetLoading && mLoadFinished && mGuiVisible)
        {
            RunOutputMeter(block);
        }
        return result;
    }

    // Modulation-matrix ids take the group routing (SetMatrixParameterValue); others as in the container.
    bool SetParameterValue(uint32_t id, float value) override
    {
        if (id < this->GetNumChildParameters())
        {
            SetChildParameterValue(id, value);
            return true;
        }
        return Container::SetParameterValue(id, value);
    }

    // ---- Child dispatch -------------------------------------------------------------------------------------------

    // The owning child's SetParameterValue with its local id (a modulation matrix through its group setters);
    // false when no child owns the id.
    bool SetChildParameterValue(uint32_t id, float value)
    {
        return this->VisitChildById(id,
                                    [&](auto& child, uint32_t local)
                                    {
                                        using Child = std::remove_cvref_t<decltype(child)>;
                                        if constexpr (ModulationMatrixChild<Child>)
                                        {
                                            SetMatrixParameterValue(child, local, value);
                                        }
                                        else
                                        {
                                            child.SetParameterValue(local, value);
                                        }
                                    });
    }

    // Writes the plain value of a child's parameter; leaves `value` alone when no child owns the id.
    bool GetChildParameterValue(uint32_t id, float& value)
    {
        return this->VisitChildById(id, [&](auto& child, uint32_t local) { value = child.GetParameterValue(local); });
    }

    // The plain value of any id: own parameters from their records, child ids through GetChildParameterValue, 0 for
    // an id nobody owns.
    float GetParameterPlainValue(uint32_t id)
    {
        const uint32_t first = this->GetNumChildParameters();
        if (id >= first && id - first < this->GetNumOwnParameters())
        {
            return this->GetOwnParameter(id - first).GetPlainValue();
        }
        float value = 0.0f;
        GetChildParameterValue(id, value);
        return value;
    }

    // Global id of own parameter `ownIndex`.
    uint32_t GetOwnParameterId(uint32_t ownIndex) const noexcept { return this->GetNumChildParameters() + ownIndex; }

    // No parameter of this synthesizer carries data to read back.
    SParameterData GetParameterData(uint32_t) const noexcept { return SParameterData{}; }

    // ---- Hooks of the product -------------------------------------------------------------------------------------

    // Last step of DoInit (maximum block length, sample rate).
    virtual void OnDoInit(uint32_t maxBlockLength, float sampleRate) = 0;
    // Last step of DoReset.
    virtual void OnDoReset(bool hard) = 0;
    // Renders the voices, the output stage and the effects racks into the block's outputs.
    virtual bool Render(const ModuleBlock& block) = 0;
    // The per-block update of the voices; its result is UpdateParameters'.
    virtual bool UpdateVoiceParameters(const ModuleBlock& block) = 0;
    // After a "Panic" reset; nothing here.
    virtual void AfterReset() {}
    // When "PresetLoading" changes; nothing here.
    virtual void OnPresetLoading(bool) {}
    // Voice clearing around preset loads; nothing here.
    virtual void ClearVoices(bool) {}
    // A data parameter (curves, paths...); none here.
    virtual bool SetParameterData(uint32_t, const void*, uint32_t) { return false; }

    // ---- State the processor drives -------------------------------------------------------------------------------

    // While a preset loads nothing is posted to the output queues and the output meter does not run.
    void SetPresetLoading(bool loading) noexcept
    {
        mPresetLoading = loading;
        mOutputPackets.SetDropping(loading);
    }
    bool IsPresetLoading() const noexcept { return mPresetLoading; }
    // Set once the first preset load has finished; never cleared.
    void SetLoadFinished() noexcept { mLoadFinished = true; }
    bool IsLoadFinished() const noexcept { return mLoadFinished; }
    bool IsGuiVisible() const noexcept { return mGuiVisible; }

    OutputPackets& GetOutputPackets() noexcept { return mOutputPackets; }
    const SmootherLPF& GetMasterGainSmoother() const noexcept { return mMasterGainSmoother; }
    OutputMeter& GetOutputMeter() noexcept { return mOutputMeter; }
    float GetSampleRate() const noexcept { return mSampleRate; }

protected:
    // The last stage of every block. The parameter ranges allow patches whose gain runs far beyond full scale (trims
    // and sends stacked through every rack position, drives and make-up gains at their maxima) and, stacked far
    // enough, beyond the float range. Whatever the patch, outputs 0 and 1 carry no infinity or NaN (replaced by
    // silence) and no magnitude above kOutputCeiling (hard-clipped), so a runaway patch cannot harm what follows the
    // engine.
    static void GuardOutput(const ModuleBlock& block) noexcept
    {
        if (block.mOutputs == nullptr)
        {
            return;
        }
        const uint32_t channels = std::min<uint32_t>(block.mNumOutputs, 2);
        for (uint32_t channel = 0; channel < channels; ++channel)
        {
            if (float* samples = block.mOutputs[channel])
            {
                for (uint32_t i = 0; i < block.mNumFrames; ++i)
                {
                    const float x = samples[i];
                    samples[i] = std::isfinite(x) ? std::clamp(x, -kOutputCeiling, kOutputCeiling) : 0.0f;
                }
            }
        }
    }

    void ApplyMasterGain(const ModuleBlock& block) noexcept
    {
        if (block.mOutputs == nullptr || mGainRamp == nullptr)
        {
            return;
        }
        mRenderedSinceReset = true;
        const uint32_t channels = std::min<uint32_t>(block.mNumOutputs, 2);
        uint32_t done = 0;
        while (done < block.mNumFrames)
        {
            const uint32_t count = std::min(block.mNumFrames - done, mGainRampSize);
            if (mMasterGainSmoother.IsSettled())
            {
                const float gain = static_cast<float>(mMasterGainSmoother.GetCurrent());
                if (gain == 1.0f)
                {
                    return;
                }
                for (uint32_t channel = 0; channel < channels; ++channel)
                {
                    if (float* samples = block.mOutputs[channel])
                    {
                        for (uint32_t i = 0; i < count; ++i)
                        {
                            samples[done + i] = gain == 0.0f ? 0.0f : samples[done + i] * gain;
                        }
                    }
                }
            }
            else
            {
                mMasterGainSmoother.ProcessBlock(mGainRamp.get(), count);
                for (uint32_t channel = 0; channel < channels; ++channel)
                {
                    if (float* samples = block.mOutputs[channel])
                    {
                        for (uint32_t i = 0; i < count; ++i)
                        {
                            samples[done + i] *= mGainRamp[i];
                        }
                    }
                }
            }
            done += count;
        }
    }

    void RunOutputMeter(const ModuleBlock& block)
    {
        using namespace SynthProcessorDetail;
        ModuleBlock meterBlock = block;
        meterBlock.mInputs = block.mOutputs;
        meterBlock.mNumInputs = block.mNumOutputs;
        meterBlock.mOutputs = nullptr;
        meterBlock.mNumOutputs = 0;
        RunModuleBlock(mOutputMeter, meterBlock);
        this->GetOwnParameter(eVuLevelLeft).SetNormalizedValue(mOutputMeter.GetParameterNormalized(0));
        this->GetOwnParameter(eVuLevelRight).SetNormalizedValue(mOutputMeter.GetParameterNormalized(1));
    }

    OutputPackets mOutputPackets;
    SmootherLPF mMasterGainSmoother;
    // False from a reset until the master gain has been applied to a rendered block.
    bool mRenderedSinceReset = false;
    platform::AlignedArray<float> mGainRamp;
    uint32_t mGainRampSize = 0;
    OutputMeter mOutputMeter;
    float mSampleRate = 0.0f;
    bool mGuiVisible = false;
    bool mPresetLoading = false;
    bool mLoadFinished = false;
};

} // namespace Quorvel::dsp
