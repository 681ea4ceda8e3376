#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/modulation/Lfo.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

// Runs an LFO at a tempo-synced rate (`syncedRate`, an entry of the synced-rate table) or at `freeRate` Hz.
inline void SetLfoRate(LFO& lfo, bool sync, float syncedRate, float freeRate)
{
    lfo.SetParameterNormalized(LFO::eMidiSync, sync ? 1.0f : 0.0f);
    lfo.SetParameterValue(sync ? LFO::eRateSynced : LFO::eRateUnSynced, sync ? syncedRate : freeRate);
}

// A module container with exactly one child module, as the effects that own a modulator or wrap another effect use
// it: the child's parameters keep their ids (0 .. child count - 1), the effect's own parameters follow. Adds the
// re-declaration of any of those parameters as a discrete list (SetParameterDiscrete), which the racks use to turn a
// tempo-synced rate into one step per entry of a synced-rate table.
//
// The derived effect supplies DoInit, DoReset, UpdateParameters and Process and runs the child itself
// (RunModuleBlock), which also clears the child's flags.
template <typename Child>
class SingleChildContainer : public ModuleContainer<Child>
{
    using Base = ModuleContainer<Child>;

public:
    // `childArgs` is the tuple of the child's constructor arguments.
    template <typename ChildArgs>
    SingleChildContainer(std::string name, uint32_t numInputs, uint32_t numOutputs, std::vector<ModuleParam> params,
                         ChildArgs&& childArgs)
        : Base(std::move(name), numInputs, numOutputs, std::move(params), std::forward<ChildArgs>(childArgs))
    {
    }

    // Makes parameter `id` discrete: `steps` values first, first + step, ... (a negative step counts down, the range
    // is then last..first), normalized 0 and plain value the range's low end, both current; the parameter is marked
    // changed. An own parameter passes the same call to its linked ids. Ids nobody owns are ignored. Set-up only.
    void SetParameterDiscrete(uint32_t id, uint32_t steps, float first, float step)
    {
        if (id < this->GetNumChildParameters())
        {
            Child& child = GetChildModule();
            // Re-declaring marks the child's parameter changed; the record then becomes the discrete list.
            child.SetParameterMapping(id, 1, false, 0.0f, 1.0f, 1.0f, 0.5f);
            MakeDiscrete(child.GetParameter(id), steps, first, step);
            return;
        }
        const uint32_t own = id - this->GetNumChildParameters();
        if (own >= this->mParams.size())
        {
            return;
        }
        MakeDiscrete(this->mParams[own], steps, first, step);
        this->mParamChanged[own] = 1;
        this->mParamsDirty = true;
        if (own < this->mParamLinks.size())
        {
            for (const uint32_t linked : this->mParamLinks[own])
            {
                SetParameterDiscrete(linked, steps, first, step);
            }
        }
    }

    Child& GetChildModule() noexcept { return this->template GetChild<0>(); }
    const Child& GetChildModule() const noexcept { return this->template GetChild<0>(); }

    // The record of parameter `id` (child or own); for set-up and tests.
    ModuleParam& GetParameterRecord(uint32_t id)
    {
        if (id < this->GetNumChildParameters())
        {
            return GetChildModule().GetParameter(id);
        }
        return this->mParams[id - this->GetNumChildParameters()];
    }

    static void MakeDiscrete(ModuleParam& param, uint32_t steps, float first, float step) noexcept
    {
        const float last = static_cast<float>(steps > 0 ? steps - 1 : 0) * step + first;
        param.mMappingKind = ModuleParam::eKindDiscrete;
        param.mStepCount = static_cast<float>(steps);
        param.mStep = step;
        param.mMax = step >= 0.0f ? last : first;
        param.mMin = step >= 0.0f ? first : last;
        param.mNormalized = 0.0f;
        param.mPlain = param.mMin;
        param.mState = ModuleParam::eStateCurrent;
    }
};

// The base of the effects that own one low-frequency oscillator (ensemble chorus, vintage flanger, phaser): the LFO
// child is named "LFO" and seeds itself from the clock; its 25 parameters are ids 0-24 and the effect's own
// parameters start at id 25.
class LfoContainer : public SingleChildContainer<LFO>
{
public:
    static constexpr uint32_t kFirstOwnId = LFO::eNumLfoParams;

    LfoContainer(std::string name, uint32_t numInputs, uint32_t numOutputs, std::vector<ModuleParam> params)
        : SingleChildContainer<LFO>(std::move(name), numInputs, numOutputs, std::move(params),
                                    std::make_tuple(std::string("LFO"), 0u))
    {
    }

    LFO& GetLfo() noexcept { return GetChildModule(); }
    const LFO& GetLfo() const noexcept { return GetChildModule(); }
};

static_assert(LfoContainer::kFirstOwnId == 25);

} // namespace Quorvel::dsp
