#pragma once

#include "tessaroprocessor/core/AudioThreadLog.h"
#include "tessaroprocessor/rack/FXVariant.h"
#include "tessaroprocessor/rack/ModuleMixer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quorvel::Processor
{

// The main rack: no per-slot output trims of its own.
struct KD11FXRackPolicy
{
    static constexpr bool kHasSlotOutputTrims = false;
};

// The sub-processor's rack: a modulatable output trim per slot ("FX"n"_OutputTrimDB"), transferred to the mixer's
// "Mixer_Module"n"_To_Output_TrimDB" every block it changes or is modulated.
struct SubProcessorFXRackPolicy
{
    static constexpr bool kHasSlotOutputTrims = true;
};

// An effects rack: the module mixer over P effect slots (FXVariant types constructible from their module name, named
// "FX1" ... "FXP"), plus
//   - "FX_Enable": off, the rack copies its input to its output and nothing runs (switching it off resets the rack);
//   - "__FX_InGainCompensated" (-40..40 dB): the slots see the input times g and the output is scaled by 1 / g;
//   - "FX_Routing": 0 serial (the non-neutral insert slots in processing order as one chain; each active send slot
//     fed from the insert before it, or the rack input, and added to the output), 1 parallel (every position fed
//     with the input, each output at 1 / P), 2 reported as unavailable (routing cleared);
//   - per-slot extra input tables, filled every block from the modulation channels of the block record.
// It listens to its slots: a change of a slot's send mode or full bypass applies the routing again.
//
// A slot is neutral when it is silent (bypassed with its fade over, or of type 0) and both of its trims are exactly
// 0 dB (and, with per-slot output trims, its output trim is not modulated): the routing leaves it out.
//
// Block inputs (P slots): 0, 1 audio; 2 + s the main modulation channel of slot s; 2 + P + 8 s + k its eight further
// channels; with per-slot output trims 2 + 9 P + s the output-trim modulation of slot s.
//
// The listener side comes first among the bases: a rack of many slots is several MiB large, and a polymorphic base
// placed behind that much data defeats the sanitizer's object checks.
template <typename Policy, typename... Slots>
class FXRack : public IFXVariantListener, public engine::ModuleMixer<engine::DefaultModuleMixerPolicy, Slots...>
{
public:
    using Mixer = engine::ModuleMixer<engine::DefaultModuleMixerPolicy, Slots...>;
    using ModuleParam = dsp::ModuleParam;
    static constexpr uint32_t P = Mixer::P;
    static constexpr bool kHasSlotOutputTrims = Policy::kHasSlotOutputTrims;
    static constexpr uint32_t kNumInputs = 2 + 9 * P + (kHasSlotOutputTrims ? P : 0);

    // Own indices of the rack's parameters (after the mixer's).
    static constexpr uint32_t kRoutingIndex = Mixer::kNumMixerParams;
    static constexpr uint32_t kEnableIndex = kRoutingIndex + 1;
    static constexpr uint32_t kInGainIndex = kRoutingIndex + 2;
    static constexpr uint32_t SlotOutputTrimIndex(uint32_t s) noexcept { return kRoutingIndex + 3 + s; }
    static constexpr uint32_t kNumRackParams = 3 + (kHasSlotOutputTrims ? P : 0);

    static constexpr const char* kDualSerieMessage =
        "Dual Serie is a config specific for the MS20, needs 4 FXs to be implemented";

    // `ownerParams` follow the rack's parameters. "FX_Enable" starts at 0: the owner switches the rack on.
    FXRack(std::string name, std::vector<ModuleParam> ownerParams)
        : FXRack(std::make_index_sequence<P>{}, std::move(name), std::move(ownerParams))
    {
    }

    ~FXRack() override = default;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override
    {
        const uint32_t padded = (maxBlockSize + 3u) & ~3u;
        mScratch.reset();
        mScratch = dsp::platform::MakeAlignedArray<float>(2 * static_cast<size_t>(padded));
        mScratchLeft = mScratch.get();
        mScratchRight = mScratch != nullptr ? mScratch.get() + padded : nullptr;
        Mixer::DoInit(sampleRate, maxBlockSize);
    }

    void DoReset(bool hard) override
    {
        mRoutingMode = static_cast<int32_t>(OwnPlain(kRoutingIndex));
        OnFXVariantChanged();
        if constexpr (kHasSlotOutputTrims)
        {
            mRefreshTrimMod = true;
        }
        Mixer::DoReset(hard);
    }

    bool UpdateParameters(const dsp::ModuleBlock& block) override
    {
        bool neutralChanged = false;
        for (uint32_t s = 0; s < P; ++s)
        {
            const bool neutral = IsSlotNeutral(s);
            if (neutral != mSlotNeutral[s])
            {
                mSlotNeutral[s] = neutral;
                neutralChanged = true;
            }
        }
        if (this->IsOwnParameterChanged(kRoutingIndex) || neutralChanged || mOrderChanged)
        {
            mRoutingMode = static_cast<int32_t>(OwnPlain(kRoutingIndex));
            OnFXVariantChanged();
        }
        if (this->IsOwnParameterChanged(kEnableIndex) &&
            this->GetOwnParameter(kEnableIndex).GetNormalizedValue() < 0.5f)
        {
            this->Reset(false);
        }
        if (this->IsOwnParameterChanged(kInGainIndex))
        {
            const float db = OwnPlain(kInGainIndex);
            mInGainOn = db != 0.0f;
            const float g = Mixer::DbToGain(db);
            mInGain.fill(g);
            mInGainInverse.fill(1.0f / g);
        }
        if constexpr (kHasSlotOutputTrims)
        {
            TransferOutputTrims(block);
        }
        mOrderChanged = false;
        if (this->AreParametersDirty())
        {
            this->ApplyRouting();
        }
        return true;
    }

    bool Process(const dsp::ModuleBlock& block) override
    {
        const uint32_t frames = block.mNumFrames;
        const float* in[2] = {Input(block, 0), Input(block, 1)};
        if (this->GetOwnParameter(kEnableIndex).GetNormalizedValue() < 0.5f)
        {
            for (uint32_t c = 0; c < 2; ++c)
            {
                float* out = block.mOutputs != nullptr && c < block.mNumOutputs ? block.mOutputs[c] : nullptr;
                if (out != nullptr && in[c] != nullptr && out != in[c] && frames > 0)
                {
                    dsp::platform::VectorCopy(out, in[c], frames);
                }
            }
            return true;
        }
        UpdateExtraInputs(block);
        const bool scale = mInGainOn && frames >= 4 && mScratch != nullptr;
        float* mixerInputs[2] = {const_cast<float*>(in[0]), const_cast<float*>(in[1])};
        const uint32_t n4 = frames & ~3u;
        if (scale)
        {
            float* scratch[2] = {mScratchLeft, mScratchRight};
            for (uint32_t c = 0; c < 2; ++c)
            {
                for (uint32_t i = 0; i < n4; ++i)
                {
                    scratch[c][i] = in[c] != nullptr ? in[c][i] * mInGain[i & 3u] : 0.0f;
                }
                mixerInputs[c] = scratch[c];
            }
        }
        const dsp::ModuleBlock mixerBlock = block.ForChild(mixerInputs, 2, block.mOutputs, block.mNumOutputs);
        Mixer::Process(mixerBlock);
        if (scale)
        {
            for (uint32_t c = 0; c < 2 && c < block.mNumOutputs; ++c)
            {
                float* out = block.mOutputs[c];
                for (uint32_t i = 0; out != nullptr && i < n4; ++i)
                {
                    out[i] *= mInGainInverse[i & 3u];
                }
            }
        }
        return true;
    }

    // The mixer's rule; the next update applies the routing again.
    void SetProcessingOrder(uint32_t count, const uint8_t* order) override
    {
        mOrderChanged = true;
        Mixer::SetProcessingOrder(count, order);
    }

    engine::SChannelList GetSlotExtraInputs(uint32_t s) override
    {
        if (s >= P)
        {
            return {};
        }
        return {static_cast<uint32_t>(mSlotExtraInputs[s].size()), mSlotExtraInputs[s].data()};
    }

    // Clears the routing and writes the routing mode's connections into the mixer's parameters.
    void OnFXVariantChanged() override
    {
        ClearRouting();
        switch (mRoutingMode)
        {
        case 0:
            ApplySerialRouting();
            break;
        case 1:
            ApplyParallelRouting();
            break;
        case 2:
            dsp::AudioThreadLog::Record("FxRack_Routing", kDualSerieMessage, nullptr);
            break;
        default:
            break;
        }
        mAppliedRoutingMode = mRoutingMode;
        this->ApplyRouting();
    }

    // ---- Queries ---------------------------------------------------------------------------------------------------

    int32_t GetRoutingMode() const noexcept { return mRoutingMode; }
    int32_t GetAppliedRoutingMode() const noexcept { return mAppliedRoutingMode; }
    bool IsSlotMarkedNeutral(uint32_t s) const noexcept { return s < P && mSlotNeutral[s]; }
    bool IsOrderChanged() const noexcept { return mOrderChanged; }
    bool IsInGainOn() const noexcept { return mInGainOn; }
    float GetInGain() const noexcept { return mInGain[0]; }

    // The neutral and send tests of slot s as the routing sees them now.
    bool IsSlotNeutral(uint32_t s)
    {
        bool neutral = false;
        this->VisitSlot(s,
                        [&](auto& slot)
                        {
                            using SlotType = std::remove_reference_t<decltype(slot)>;
                            const uint32_t type = slot.ResolveAlternative();
                            const bool silent = type == 0 || (slot.IsOwnOn(SlotType::eBypass) && !IsBypassFading(slot));
                            neutral = silent && this->Plain(Mixer::OutputTrimIndex(s)) == 0.0f &&
                                      this->Plain(Mixer::InternalTrimIndex(s)) == 0.0f;
                            if constexpr (kHasSlotOutputTrims)
                            {
                                neutral = neutral && !mTrimModActive[s];
                            }
                        });
        return neutral;
    }
    bool IsSendSlot(uint32_t s)
    {
        bool send = false;
        this->VisitSlot(s,
                        [&](auto& slot)
                        {
                            const uint32_t type = slot.ResolveAlternative();
                            send = slot.IsRoutingSend() && slot.IsSendCapable(type);
                        });
        return send;
    }

protected:
    template <size_t... I>
    FXRack(std::index_sequence<I...>, std::string name, std::vector<ModuleParam> ownerParams)
        : Mixer(std::move(name), kNumInputs, MakeRackParameters(std::move(ownerParams)),
                std::make_tuple("FX" + std::to_string(I + 1))...)
    {
        for (uint32_t s = 0; s < P; ++s)
        {
            this->VisitSlot(s,
                            [&](auto& slot)
                            {
                                slot.SetListener(this);
                                mSlotExtraInputs[s].assign(slot.GetNumInputs(), nullptr);
                            });
        }
        this->GetOwnParameter(kInGainIndex).SetPlainValue(0.0f);
        if constexpr (kHasSlotOutputTrims)
        {
            for (uint32_t s = 0; s < P; ++s)
            {
                this->GetOwnParameter(SlotOutputTrimIndex(s)).SetPlainValue(0.0f);
            }
            std::array<uint8_t, P> identity{};
            for (uint32_t p = 0; p < P; ++p)
            {
                identity[p] = static_cast<uint8_t>(p);
            }
            SetProcessingOrder(P, identity.data());
        }
    }

    static std::vector<ModuleParam> MakeRackParameters(std::vector<ModuleParam> ownerParams)
    {
        std::vector<ModuleParam> params;
        params.reserve(kNumRackParams + ownerParams.size());
        params.push_back(ModuleParam::ModuleParamDiscrete("FX_Routing", 3, 0.0f, 1.0f));
        params.push_back(ModuleParam::ModuleParamDiscrete("FX_Enable", 2, 0.0f, 1.0f));
        params.push_back(ModuleParam::ModuleParamMapped("__FX_InGainCompensated", 1, false, -40.0f, 40.0f, 0.0f, 0.5f));
        if constexpr (kHasSlotOutputTrims)
        {
            for (uint32_t n = 1; n <= P; ++n)
            {
                params.push_back(ModuleParam::ModuleParamMapped("FX" + std::to_string(n) + "_OutputTrimDB", 4, false,
                                                                -80.0f, 24.0f, -3.0f, 0.5f));
            }
        }
        for (ModuleParam& param : ownerParams)
        {
            params.push_back(std::move(param));
        }
        return params;
    }

    float OwnPlain(uint32_t ownIndex) noexcept { return this->GetOwnParameter(ownIndex).GetPlainValue(); }

    static const float* Input(const dsp::ModuleBlock& block, uint32_t c) noexcept
    {
        return block.mInputs != nullptr && c < block.mNumInputs ? block.mInputs[c] : nullptr;
    }

    // A bypass fade that has not come to rest at 0.
    template <typename SlotType>
    static bool IsBypassFading(SlotType& slot)
    {
        const dsp::SmootherSRL& ramp = slot.GetBypassRamp();
        return slot.IsOwnOn(SlotType::eCrossfadeOnBypass) &&
               !(ramp.GetCurrent() == 0.0f && ramp.GetCurrent() == ramp.GetTarget());
    }

    void SetMixerNormalized(uint32_t ownIndex, float value)
    {
        this->SetParameterNormalized(this->GetOwnId(ownIndex), value);
    }

    void ClearRouting()
    {
        for (uint32_t i = 0; i < P; ++i)
        {
            SetMixerNormalized(Mixer::InputLevelIndex(i), 0.0f);
            SetMixerNormalized(Mixer::ToOutputIndex(i), 0.0f);
            for (uint32_t j = 0; j < P; ++j)
            {
                SetMixerNormalized(Mixer::SendIndex(i, j), 0.0f);
            }
        }
    }

    void ApplySerialRouting()
    {
        std::array<bool, P> neutral{};
        std::array<bool, P> send{};
        for (uint32_t p = 0; p < P; ++p)
        {
            const uint32_t s = this->mOrder[p];
            neutral[p] = s >= P || mSlotNeutral[s];
            send[p] = !neutral[p] && IsSendSlot(s);
        }
        int32_t last = -1;
        for (uint32_t p = 0; p < P; ++p)
        {
            if (neutral[p] || send[p])
            {
                continue;
            }
            if (last < 0)
            {
                SetMixerNormalized(Mixer::InputLevelIndex(p), 1.0f);
            }
            else
            {
                SetMixerNormalized(Mixer::SendIndex(static_cast<uint32_t>(last), p), 1.0f);
            }
            last = static_cast<int32_t>(p);
        }
        if (last >= 0)
        {
            SetMixerNormalized(Mixer::ToOutputIndex(static_cast<uint32_t>(last)), 1.0f);
            SetMixerNormalized(Mixer::DryLevelIndex(), 0.0f);
        }
        else
        {
            SetMixerNormalized(Mixer::DryLevelIndex(), 1.0f);
        }
        for (uint32_t p = 0; p < P; ++p)
        {
            if (neutral[p] || !send[p] || !IsSendActive(this->mOrder[p]))
            {
                continue;
            }
            int32_t source = -1;
            for (int32_t q = static_cast<int32_t>(p) - 1; q >= 0; --q)
            {
                if (!neutral[static_cast<uint32_t>(q)] && !send[static_cast<uint32_t>(q)])
                {
                    source = q;
                    break;
                }
            }
            if (source >= 0)
            {
                SetMixerNormalized(Mixer::SendIndex(static_cast<uint32_t>(source), p), 1.0f);
            }
            else
            {
                SetMixerNormalized(Mixer::InputLevelIndex(p), 1.0f);
            }
            SetMixerNormalized(Mixer::ToOutputIndex(p), 1.0f);
        }
    }

    // A send slot is inactive while it is bypassed and its bypass fade is over (or not faded).
    bool IsSendActive(uint32_t s)
    {
        bool active = true;
        this->VisitSlot(s,
                        [&](auto& slot)
                        {
                            using SlotType = std::remove_reference_t<decltype(slot)>;
                            if (slot.GetOwnParameter(SlotType::eBypass).GetNormalizedValue() > 0.5f)
                            {
                                const dsp::SmootherSRL& ramp = slot.GetBypassRamp();
                                const bool fadeOver = ramp.GetCurrent() == 0.0f && ramp.GetTarget() == 0.0f;
                                active = slot.IsOwnOn(SlotType::eCrossfadeOnBypass) && !fadeOver;
                            }
                        });
        return active;
    }

    void ApplyParallelRouting()
    {
        ClearRouting();
        const float share = 1.0f / static_cast<float>(P);
        for (uint32_t i = 0; i < P; ++i)
        {
            SetMixerNormalized(Mixer::InputLevelIndex(i), 1.0f);
            SetMixerNormalized(Mixer::ToOutputIndex(i), share);
        }
    }

    // Writes the block's modulation channels into the table of every non-neutral slot, by its current type.
    void UpdateExtraInputs(const dsp::ModuleBlock& block)
    {
        for (uint32_t s = 0; s < P; ++s)
        {
            if (mSlotNeutral[s])
            {
                continue;
            }
            std::vector<float*>& table = mSlotExtraInputs[s];
            float* main = BlockInput(block, 2 + s);
            this->VisitSlot(s,
                            [&](auto& slot)
                            {
                                const uint32_t type = slot.ResolveAlternative();
                                const uint32_t sendLevel = slot.GetSendLevelInput();
                                if (sendLevel < table.size())
                                {
                                    table[sendLevel] = main;
                                }
                                const auto& routes = slot.GetModulationRoutes(type);
                                for (uint32_t r = 0; r < routes.mCount; ++r)
                                {
                                    const auto& route = routes.mRoutes[r];
                                    if (route.mEntry < 2 || route.mEntry >= table.size())
                                    {
                                        continue;
                                    }
                                    float* source = nullptr;
                                    if (route.mSource == 0)
                                    {
                                        source = main;
                                    }
                                    else if (route.mSource >= 1 && route.mSource <= 8)
                                    {
                                        source = BlockInput(block, 2 + P + 8 * s + (route.mSource - 1u));
                                    }
                                    table[route.mEntry] = source;
                                }
                            });
        }
    }

    static float* BlockInput(const dsp::ModuleBlock& block, uint32_t index) noexcept
    {
        return block.mInputs != nullptr && index < block.mNumInputs ? block.mInputs[index] : nullptr;
    }

    void TransferOutputTrims(const dsp::ModuleBlock& block)
    {
        bool written = false;
        for (uint32_t s = 0; s < P; ++s)
        {
            const float* modulation = dsp::GetModulationInput(block, 2 + 9 * P + s);
            const bool present = modulation != nullptr;
            if (mRefreshTrimMod || present != mTrimModActive[s] || present ||
                this->IsOwnParameterChanged(SlotOutputTrimIndex(s)))
            {
                float v = this->GetOwnParameter(SlotOutputTrimIndex(s)).GetNormalizedValue();
                if (present)
                {
                    v += modulation[0];
                }
                SetMixerNormalized(Mixer::OutputTrimIndex(s), std::clamp(v, 0.0f, 1.0f));
                written = true;
            }
            mTrimModActive[s] = present;
        }
        mRefreshTrimMod = false;
        if (written)
        {
            this->ApplyRouting();
        }
    }

    dsp::platform::AlignedArray<float> mScratch;
    float* mScratchLeft = nullptr;
    float* mScratchRight = nullptr;
    int32_t mRoutingMode = 0;
    bool mInGainOn = false;
    alignas(16) std::array<float, 4> mInGain{};
    alignas(16) std::array<float, 4> mInGainInverse{};
    std::array<std::vector<float*>, P> mSlotExtraInputs;
    bool mOrderChanged = false;
    int32_t mAppliedRoutingMode = 0;
    std::array<bool, P> mSlotNeutral{};
    std::array<bool, P> mTrimModActive{};
    bool mRefreshTrimMod = false;
};

} // namespace Quorvel::Processor
