#pragma once

// The two effects racks of the synthesizer: the main rack of twelve slots and the base of the sub-processor's rack of
// forty slots, with the services the synthesizer calls on them between blocks.

#include "tessaroprocessor/rack/EffectSlots.h"
#include "tessaroprocessor/rack/FXRack.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Quorvel::engine
{

// The pair of feedback stream indexes an effect slot writes its displays to.
struct SSlotFeedbackIndexPair
{
    constexpr SSlotFeedbackIndexPair() noexcept = default;
    constexpr SSlotFeedbackIndexPair(uint32_t first, uint32_t second) noexcept : mFirst(first), mSecond(second) {}
    // From any other record of such a pair.
    template <typename Pair>
    requires requires(const Pair& p)
    {
        uint32_t{p.mFirst};
        uint32_t{p.mSecond};
    }
    constexpr SSlotFeedbackIndexPair(const Pair& pair) noexcept : mFirst(pair.mFirst), mSecond(pair.mSecond) {}

    uint32_t mFirst = 0;
    uint32_t mSecond = 0;

    friend bool operator==(const SSlotFeedbackIndexPair&, const SSlotFeedbackIndexPair&) = default;
};

namespace EffectRackDetail
{
template <typename Policy, typename Slot, typename Sequence>
struct RackOfImpl;
template <typename Policy, typename Slot, size_t... I>
struct RackOfImpl<Policy, Slot, std::index_sequence<I...>>
{
    template <size_t>
    using Same = Slot;
    using type = Processor::FXRack<Policy, Same<I>...>;
};
} // namespace EffectRackDetail

// FXRack over P slots of one type.
template <typename Policy, typename Slot, size_t P>
using RackOf = typename EffectRackDetail::RackOfImpl<Policy, Slot, std::make_index_sequence<P>>::type;

// An effects rack of P slots of type Slot with the synthesizer's services: feedback stream indexes per slot, the
// trance gates' step patterns, the processing order from a byte list and the note hooks of the trance gates and the
// super unisons.
template <typename Policy, typename Slot, uint32_t NumSlots>
class EffectRack : public RackOf<Policy, Slot, NumSlots>
{
public:
    using Rack = RackOf<Policy, Slot, NumSlots>;
    static constexpr uint32_t kNumSlots = NumSlots;
    static constexpr uint32_t kTranceGateSteps = dsp::TranceGate::kMaxSteps;
    // Local id of the trance gate's "GateIn".
    static constexpr uint32_t kGateInId = dsp::TranceGate::kFirstOwnId + dsp::TranceGate::eGateIn;

    EffectRack(std::string name, std::vector<dsp::ModuleParam> ownerParams)
        : Rack(std::move(name), std::move(ownerParams))
    {
        std::array<uint8_t, NumSlots> identity{};
        for (uint32_t p = 0; p < NumSlots; ++p)
        {
            identity[p] = static_cast<uint8_t>(p);
        }
        this->SetProcessingOrder(NumSlots, identity.data());
    }
    ~EffectRack() override = default;

    uint32_t GetNumSlots() const noexcept { return NumSlots; }
    void SetSlotFeedbackIndexes(uint32_t slot, uint32_t first, uint32_t second) noexcept
    {
        if (slot < NumSlots)
        {
            mFeedbackPairs[slot] = SSlotFeedbackIndexPair{first, second};
        }
    }
    SSlotFeedbackIndexPair GetSlotFeedbackIndexes(uint32_t slot) const noexcept
    {
        return slot < NumSlots ? mFeedbackPairs[slot] : SSlotFeedbackIndexPair{};
    }

    // Slot s's effect (s < NumSlots).
    Slot& GetSlot(uint32_t s)
    {
        Slot* found = nullptr;
        this->VisitSlot(s < NumSlots ? s : 0, [&](Slot& slot) { found = &slot; });
        return *found;
    }

    // Writes the step gates (or the ties) of the trance gate of slot `slot` (0-based): one byte per step, non-zero
    // for on; at most 32 steps are taken, later steps keep their values. Other slots are ignored.
    void SetTranceGatePattern(uint32_t slot, bool ties, std::span<const uint8_t> pattern) noexcept
    {
        if (slot >= NumSlots)
        {
            return;
        }
        dsp::TranceGate& gate = GetSlot(slot).template GetChild<eSlotTranceGate>();
        auto& steps = ties ? gate.mTies : gate.mGates;
        const size_t n = std::min<size_t>(pattern.size(), steps.size());
        for (size_t i = 0; i < n; ++i)
        {
            steps[i] = pattern[i] != 0 ? 1 : 0;
        }
    }

    // A new processing order (slot index per position).
    void SetBusProcessingOrder(std::span<const uint8_t> order)
    {
        this->SetProcessingOrder(static_cast<uint32_t>(order.size()), order.data());
    }

    // On the first key of a phrase every slot running a trance gate gets a "GateIn" pulse; on a super-unison trigger
    // every slot running the super unison restarts its voices. A slot fading to another type still counts as its old
    // type.
    void ApplyVoiceHooks(bool firstKey, bool superUnison)
    {
        if (!firstKey && !superUnison)
        {
            return;
        }
        for (uint32_t s = 0; s < NumSlots; ++s)
        {
            Slot& slot = GetSlot(s);
            const uint32_t type = slot.ResolveAlternative();
            if (firstKey && type == eSlotTranceGate)
            {
                dsp::TranceGate& gate = slot.template GetChild<eSlotTranceGate>();
                gate.SetParameterNormalized(kGateInId, 0.0f);
                gate.SetParameterNormalized(kGateInId, 1.0f);
            }
        }
        for (uint32_t s = 0; superUnison && s < NumSlots; ++s)
        {
            Slot& slot = GetSlot(s);
            if (slot.ResolveAlternative() == eSlotSuperUnison)
            {
                slot.template GetChild<eSlotSuperUnison>().UpdateVoices();
            }
        }
    }

private:
    std::array<SSlotFeedbackIndexPair, NumSlots> mFeedbackPairs{};
};

// The main effects rack: twelve MainFXVariant slots "FX1" .. "FX12" (ids 0 .. 9755), the mixer's 217 parameters
// (9756 .. 9972), "FX_Routing" 9973, "FX_Enable" 9974 (0: the owner switches the rack on),
// "__FX_InGainCompensated" 9975, then the owner's parameters. 110 inputs, 2 outputs.
class MainFXRack : public EffectRack<Processor::KD11FXRackPolicy, MainFXVariant, 12>
{
public:
    MainFXRack(std::string name, std::vector<dsp::ModuleParam> ownerParams);
    ~MainFXRack() override;
};

// The sub-processor's effects rack without its bus routing: forty SubFXVariant slots "FX1" .. "FX40" (ids 0 .. 35799),
// the mixer's 1841 parameters (35800 .. 37640), "FX_Routing" 37641, "FX_Enable" 37642, "__FX_InGainCompensated"
// 37643, "FX1_OutputTrimDB" .. "FX40_OutputTrimDB" (37644 .. 37683), then the owner's parameters. 402 inputs.
class SubFXRack : public EffectRack<Processor::SubProcessorFXRackPolicy, SubFXVariant, 40>
{
public:
    SubFXRack(std::string name, std::vector<dsp::ModuleParam> ownerParams);
    ~SubFXRack() override;
};

} // namespace Quorvel::engine
