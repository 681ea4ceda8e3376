#pragma once

#include "tessaroprocessor/core/ModuleVariant.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/platform/VectorOps.h"
#include "tessaroprocessor/rack/BypassedModule.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Quorvel::Processor
{

// What an effect slot tells its rack: its send mode or its fully-bypassed state changed, so the rack's routing must
// be applied again.
class IFXVariantListener
{
public:
    virtual void OnFXVariantChanged() = 0;
    virtual ~IFXVariantListener() = default;
};

} // namespace Quorvel::Processor

namespace Quorvel::engine
{

// One slot of an effects rack: every effect type it offers is built once and kept (the alternatives: the empty
// BypassedModule first, then EffectTypes in order), and the ModuleVariant base runs the one "ModuleType" selects,
// with its bypass and module-change fades.
//
// Parameter ids: the alternatives' ids in order, then seventeen own parameters: the variant's five, then "Dry_Wet",
// eight rate-type parameters, "RoutingMode", "SendLevel" (-70..0 dB) and "Dry_Wet_Internal". "Dry_Wet_Internal" is
// linked by the concrete slot to the mix parameter of each effect; outside send mode it follows "Dry_Wet", in send
// mode it is 1 (a send runs fully wet).
//
// Send mode: a slot whose running type is send-capable (SetSendCapableTypes; 1..4 by default) and whose
// "RoutingMode" is 1 is a send; its input is scaled by "SendLevel" (modulated by the last input channel) through a
// 20 ms smoother. A change of send mode or of the fully-bypassed state calls the listener once.
//
// Rate types: a normalized write v to rate-type parameter r (0..7) sets, with k = floor(3 v), the tempo-sync switch of
// its target alternative to (k > 0) and its sync type to max(k - 1, 0), or, for a type-only target, the sync type to
// k + 1 (SetRateTypeTarget). Plain writes only store the value.
//
// Inputs: 0, 1 audio, then the alternatives' modulation groups in order (ModuleVariant's layout), then the
// "SendLevel" modulation channel: GetSendLevelInput() + 1 inputs in all. Outputs 0, 1.
template <typename... EffectTypes>
class FXVariant : public ModuleVariant<2, 2, dsp::BypassedModule, EffectTypes...>
{
public:
    using VariantBase = ModuleVariant<2, 2, dsp::BypassedModule, EffectTypes...>;
    static constexpr uint32_t kNumAlternatives = VariantBase::kNumAlternatives;
    static constexpr uint32_t kNumRateTypes = 8;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    // log2(10) / 20: dB x this = log2 of the linear gain.
    static constexpr float kDbToLog2 = 0.166096404f;
    static constexpr float kInputGainTime = 0.02f;
    // Most modulation routes one alternative takes from the rack (the main channel and eight further ones).
    static constexpr uint32_t kMaxModulationRoutes = 9;

    enum EOwnParam : uint32_t
    {
        eModuleType = 0,
        eBypass,
        eCopyOnBypass,
        eCrossfadeOnBypass,
        eFadeOnModuleChange,
        eDryWet,
        eFirstRateType,
        eRoutingMode = eFirstRateType + kNumRateTypes,
        eSendLevel,
        eDryWetInternal,
        eNumOwnParams
    };

    // How a rate-type parameter drives its alternative.
    enum class ERateTypeMode : uint32_t
    {
        // Sync switch := k > 0, sync type := k > 0 ? k - 1 : 0.
        eSwitchAndType = 0,
        // Sync type := k + 1, no switch.
        eTypeOnlyPlusOne,
    };

    // The alternative and its local ids a rate-type parameter drives.
    struct SRateTypeTarget
    {
        uint32_t mAlternative = kNone;
        uint32_t mSwitchLocalId = kNone;
        uint32_t mTypeLocalId = kNone;
        ERateTypeMode mMode = ERateTypeMode::eSwitchAndType;
    };

    // Where the rack takes a slot input channel from: the slot's main modulation channel, one of its eight further
    // channels, or nothing (null).
    enum class EModSource : uint8_t
    {
        eMain = 0,
        eExtra0,
        eNull = 9,
    };
    struct SModRoute
    {
        // Slot input channel written (2 .. GetSendLevelInput() - 1).
        uint32_t mEntry = 0;
        // eMain, eExtra0 + k (k = 0..7) or eNull.
        uint8_t mSource = static_cast<uint8_t>(EModSource::eNull);
    };
    struct SModRouteList
    {
        std::array<SModRoute, kMaxModulationRoutes> mRoutes{};
        uint32_t mCount = 0;
    };

    // Builds the alternatives (the empty module gets an empty name; one tuple of constructor arguments per effect
    // type) and the twelve own parameters after the variant's five; "CopyOnBypass" and "CrossfadeOnBypass" start on.
    template <typename... EffectArgs>
    requires(sizeof...(EffectArgs) == sizeof...(EffectTypes)) FXVariant(std::string name, EffectArgs&&... effectArgs)
        : VariantBase(std::move(name), std::make_tuple(std::string()), std::forward<EffectArgs>(effectArgs)...)
    {
        this->AddParameters(MakeSlotParameters());
        this->GetOwnParameter(eCopyOnBypass).SetNormalizedValue(1.0f);
        this->GetOwnParameter(eCrossfadeOnBypass).SetNormalizedValue(1.0f);
        SetSendCapableTypes({1, 2, 3, 4});
        mSendLevelInput = this->mNumInputs;
        this->mNumInputs = mSendLevelInput + 1;
        mChannelList.assign(mSendLevelInput + 1, nullptr);
    }

    ~FXVariant() override = default;

    // ---- Set-up by the concrete slot's constructor --------------------------------------------------------------

    void SetSendCapableTypes(std::initializer_list<uint32_t> types)
    {
        mSendCapable.fill(false);
        for (const uint32_t t : types)
        {
            if (t < kNumAlternatives)
            {
                mSendCapable[t] = true;
            }
        }
    }
    void SetRateTypeTarget(uint32_t rateType, const SRateTypeTarget& target)
    {
        if (rateType < kNumRateTypes)
        {
            mRateTargets[rateType] = target;
        }
    }
    // When the slot becomes fully bypassed while alternative `alternative` runs, its parameter `localId` is set to
    // the plain value 0 (a gain-reduction readout falls to zero).
    void SetBypassClearedParameter(uint32_t alternative, uint32_t localId)
    {
        mBypassClearAlternative = alternative;
        mBypassClearLocalId = localId;
    }
    // The channels the rack hands alternative `alternative` (see the rack's extra input tables).
    void SetModulationRoutes(uint32_t alternative, std::initializer_list<SModRoute> routes)
    {
        if (alternative >= kNumAlternatives)
        {
            return;
        }
        SModRouteList& list = mModRoutes[alternative];
        list.mCount = 0;
        for (const SModRoute& route : routes)
        {
            if (list.mCount < kMaxModulationRoutes)
            {
                list.mRoutes[list.mCount++] = route;
            }
        }
    }
    // The same from a list of `count` routes.
    void SetModulationRoutesList(uint32_t alternative, const SModRoute* routes, uint32_t count)
    {
        if (alternative >= kNumAlternatives || (routes == nullptr && count > 0))
        {
            return;
        }
        SModRouteList& list = mModRoutes[alternative];
        list.mCount = 0;
        for (uint32_t r = 0; r < count && list.mCount < kMaxModulationRoutes; ++r)
        {
            list.mRoutes[list.mCount++] = routes[r];
        }
    }
    void SetListener(Processor::IFXVariantListener* listener) noexcept { mListener = listener; }

    // ---- Queries -------------------------------------------------------------------------------------------------

    Processor::IFXVariantListener* GetListener() const noexcept { return mListener; }
    const SModRouteList& GetModulationRoutes(uint32_t alternative) const noexcept
    {
        static const SModRouteList kEmpty{};
        return alternative < kNumAlternatives ? mModRoutes[alternative] : kEmpty;
    }
    bool IsSendCapable(uint32_t alternative) const noexcept
    {
        return alternative < kNumAlternatives && mSendCapable[alternative];
    }
    bool IsSendMode() const noexcept { return mSendMode; }
    bool IsFullyBypassed() const noexcept { return mFullyBypassed; }
    const dsp::SmootherInterpLPF& GetInputGainSmoother() const noexcept { return mInputGain; }
    // Input channel of the "SendLevel" modulation (the last declared input).
    uint32_t GetSendLevelInput() const noexcept { return mSendLevelInput; }
    // Container id of own parameter `p`.
    uint32_t GetOwnId(uint32_t p) const noexcept { return this->GetNumChildParameters() + p; }
    // The alternative that runs now: a pending "ModuleType" is taken over unless a module-change fade holds it.
    uint32_t ResolveAlternative() noexcept
    {
        this->ApplySelectionRule();
        return this->GetRunningAlternative();
    }
    // The first slot id of alternative `alternative`.
    uint32_t GetAlternativeFirstId(uint32_t alternative) const noexcept
    {
        return GetAlternativeFirstIdImpl(alternative, std::index_sequence_for<dsp::BypassedModule, EffectTypes...>{});
    }
    // Normalized value above 0.5.
    bool IsOwnOn(uint32_t p) noexcept { return this->GetOwnParameter(p).GetNormalizedValue() > 0.5f; }
    float GetOwnPlain(uint32_t p) noexcept { return this->GetOwnParameter(p).GetPlainValue(); }
    // "RoutingMode" read as an integer by truncation is 1.
    bool IsRoutingSend() noexcept { return static_cast<int32_t>(GetOwnPlain(eRoutingMode)) == 1; }

    // ---- Module operations ---------------------------------------------------------------------------------------

    // The rate-type fan-out, then the container's rule.
    bool SetParameterNormalized(uint32_t id, float value) override
    {
        const uint32_t first = GetOwnId(eFirstRateType);
        if (id >= first && id < first + kNumRateTypes)
        {
            FanOutRateType(id - first, value);
        }
        return VariantBase::SetParameterNormalized(id, value);
    }

    void DoInit(float sampleRate, uint32_t maxBlockSize) override
    {
        mCapacity = (maxBlockSize + 3u) & ~3u;
        mBuffer = dsp::platform::MakeAlignedArray<float>(3 * static_cast<size_t>(mCapacity));
        mInputGain.mTime = static_cast<double>(kInputGainTime);
        mInputGain.SetSampleRate(static_cast<double>(sampleRate));
        mInputGain.SetInterpolationSteps(maxBlockSize);
        VariantBase::DoInit(sampleRate, maxBlockSize);
    }

    void DoReset(bool hard) override
    {
        VariantBase::DoReset(hard);
        const bool send = IsSendCapable(this->GetRunningAlternative()) && IsRoutingSend();
        SetDryWetInternal(send ? 1.0f : GetOwnPlain(eDryWet));
    }

    bool UpdateParameters(const dsp::ModuleBlock& block) override
    {
        uint32_t type = ResolveAlternative();
        const bool capable = IsSendCapable(type);
        const bool routingSend = IsRoutingSend();
        bool notify = false;

        if (this->mResetPending)
        {
            const bool send = capable && routingSend;
            notify = notify || send != mSendMode;
            mSendMode = send;
            mInputGain.SetValue(ComputeInputGain(block));
        }

        const bool wasFullyBypassed = mFullyBypassed;
        const bool bypassDone = IsBypassDone();
        if (bypassDone != mFullyBypassed)
        {
            mInputGain.SetValue(ComputeInputGain(block));
            mFullyBypassed = bypassDone;
            notify = true;
        }

        if (this->IsOwnParameterChanged(eModuleType) || this->IsOwnParameterChanged(eRoutingMode) ||
            this->IsOwnParameterChanged(eDryWet) || this->IsOwnParameterChanged(eSendLevel))
        {
            if (!capable)
            {
                notify = notify || mSendMode;
                mSendMode = false;
            }
            else if (routingSend && !mSendMode)
            {
                // The slot becomes a send: its effect restarts cleanly and any fade ends.
                type = ResolveAlternative();
                this->ResetAlternative(type, false);
                DoReset(false);
                this->mResetPending = true;
                mInputGain.SetValue(SendGain(block));
                mSendMode = true;
                notify = true;
            }
            else
            {
                notify = notify || mSendMode != routingSend;
                mSendMode = routingSend;
            }
            mInputGain.SetTarget(ComputeInputGain(block));
            SetDryWetInternal(mSendMode ? 1.0f : GetOwnPlain(eDryWet));
        }

        if (notify && mListener != nullptr)
        {
            mListener->OnFXVariantChanged();
        }

        // A slot keeps its effect's state when its bypass is released (the shared variant base would reset it):
        // only a change of type resets an alternative here.
        const bool keepOnRelease = !this->IsOwnParameterChanged(eModuleType) && this->GetOwnChangedFlag(eBypass) &&
                                   !this->IsOn(VariantBase::eBypass);
        const bool resetPending = this->mResetPending;
        if (keepOnRelease)
        {
            this->mResetPending = true;
        }
        VariantBase::UpdateParameters(block);
        this->mResetPending = resetPending;

        if (mFullyBypassed && !wasFullyBypassed)
        {
            type = ResolveAlternative();
            if (type == mBypassClearAlternative && mBypassClearLocalId != kNone)
            {
                this->SetParameterValue(GetAlternativeFirstId(type) + mBypassClearLocalId, 0.0f);
            }
        }
        return true;
    }

    bool Process(const dsp::ModuleBlock& block) override
    {
        if (block.mNumInputs < mSendLevelInput || block.mInputs == nullptr)
        {
            return false;
        }
        for (uint32_t c = 0; c < mSendLevelInput; ++c)
        {
            mChannelList[c] = block.mInputs[c];
        }
        mChannelList[mSendLevelInput] = nullptr;

        if (mSendMode || !mInputGain.IsSettled())
        {
            const uint32_t frames = mBuffer != nullptr ? std::min(block.mNumFrames, mCapacity) : 0;
            float* ramp = mBuffer.get();
            float* left = ramp + mCapacity;
            float* right = left + mCapacity;
            mInputGain.SetTarget(ComputeInputGain(block));
            if (frames > 0)
            {
                mInputGain.ProcessBlock(ramp, frames);
                ScaleChannel(left, block.mInputs[0], ramp, frames);
                ScaleChannel(right, block.mInputs[1], ramp, frames);
                mChannelList[0] = left;
                mChannelList[1] = right;
            }
        }
        const dsp::ModuleBlock variantBlock =
            block.ForChild(mChannelList.data(), mSendLevelInput + 1, block.mOutputs, block.mNumOutputs);
        return VariantBase::Process(variantBlock);
    }

private:
    static std::vector<dsp::ModuleParam> MakeSlotParameters()
    {
        static constexpr const char* kRateTypeNames[kNumRateTypes] = {"StereoPan_LFOSimple_RateType",
                                                                      "OctaverDelay_RateType",
                                                                      "Juno6Chorus_RateType",
                                                                      "Delay_RateType",
                                                                      "Phaser_RateType",
                                                                      "FlangerBelLite_RateType",
                                                                      "Flanger_RateType",
                                                                      "TranceGate_RateType"};
        std::vector<dsp::ModuleParam> params;
        params.emplace_back("Dry_Wet");
        for (const char* name : kRateTypeNames)
        {
            params.push_back(dsp::ModuleParam::ModuleParamDiscrete(name, 4, 0.0f, 1.0f));
        }
        params.push_back(dsp::ModuleParam::ModuleParamDiscrete("RoutingMode", 2, 0.0f, 1.0f));
        params.push_back(dsp::ModuleParam::ModuleParamMapped("SendLevel", 4, false, -70.0f, 0.0f, -1.5f, 0.5f));
        params.emplace_back("Dry_Wet_Internal");
        return params;
    }

    template <size_t... I>
    uint32_t GetAlternativeFirstIdImpl(uint32_t alternative, std::index_sequence<I...>) const noexcept
    {
        uint32_t first = kNone;
        ((alternative == I ? (first = this->template GetChildFirstId<I>(), true) : false) || ...);
        return first;
    }

    void FanOutRateType(uint32_t rateType, float value)
    {
        const SRateTypeTarget& target = mRateTargets[rateType];
        const uint32_t first = GetAlternativeFirstId(target.mAlternative);
        if (first == kNone || target.mTypeLocalId == kNone)
        {
            return;
        }
        const float bounded = std::clamp(value, 0.0f, 1.0f);
        const int32_t k = static_cast<int32_t>(bounded * 3.0f);
        if (target.mMode == ERateTypeMode::eTypeOnlyPlusOne)
        {
            this->SetParameterValue(first + target.mTypeLocalId, static_cast<float>(k + 1));
            return;
        }
        if (target.mSwitchLocalId != kNone)
        {
            this->SetParameterValue(first + target.mSwitchLocalId, k > 0 ? 1.0f : 0.0f);
        }
        this->SetParameterValue(first + target.mTypeLocalId, k > 0 ? static_cast<float>(k - 1) : 0.0f);
    }

    void SetDryWetInternal(float value) { this->SetParameterValue(GetOwnId(eDryWetInternal), value); }

    // "Bypass" on and its fade over (or no fade).
    bool IsBypassDone() noexcept
    {
        if (!IsOwnOn(eBypass))
        {
            return false;
        }
        const dsp::SmootherSRL& ramp = this->GetBypassRamp();
        return !IsOwnOn(eCrossfadeOnBypass) || (ramp.GetTarget() == 0.0f && ramp.GetCurrent() == 0.0f);
    }

    float SendGain(const dsp::ModuleBlock& block) noexcept
    {
        const float level = this->GetOwnParameter(eSendLevel).GetModulatedValue(block, mSendLevelInput);
        return std::exp2(level * kDbToLog2);
    }

    float ComputeInputGain(const dsp::ModuleBlock& block) noexcept
    {
        if (!mSendMode || IsBypassDone())
        {
            return 1.0f;
        }
        return SendGain(block);
    }

    static void ScaleChannel(float* out, const float* in, const float* ramp, uint32_t frames) noexcept
    {
        if (in == nullptr)
        {
            dsp::platform::VectorZero(out, frames);
            return;
        }
        for (uint32_t n = 0; n < frames; ++n)
        {
            out[n] = in[n] * ramp[n];
        }
    }

    // Gain ramp, scaled left, scaled right.
    dsp::platform::AlignedArray<float> mBuffer;
    uint32_t mCapacity = 0;
    std::array<bool, kNumAlternatives> mSendCapable{};
    bool mSendMode = false;
    dsp::SmootherInterpLPF mInputGain{static_cast<double>(kInputGainTime)};
    std::vector<float*> mChannelList;
    bool mFullyBypassed = false;
    Processor::IFXVariantListener* mListener = nullptr;
    uint32_t mSendLevelInput = 0;
    std::array<SRateTypeTarget, kNumRateTypes> mRateTargets{};
    std::array<SModRouteList, kNumAlternatives> mModRoutes{};
    uint32_t mBypassClearAlternative = kNone;
    uint32_t mBypassClearLocalId = kNone;
};

} // namespace Quorvel::engine
