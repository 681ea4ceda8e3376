#include "tessaroprocessor/modulation/ModulatorSlotsManager.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace Quorvel::dsp
{

ModulatorSlotsManager::ModulatorSlotsManager(ModSlotFeedbackCallback reporter)
    : ModulatorSlotsManager(kDefaultFirstSource, kDefaultFirstDestination, std::move(reporter),
                            {"Modulator1", "Modulator2", "Modulator3", "Modulator4", "Modulator5", "Modulator6"})
{
}

ModulatorSlotsManager::ModulatorSlotsManager(uint32_t firstSource, uint32_t firstDestination,
                                             ModSlotFeedbackCallback reporter,
                                             const std::array<std::string, kNumSlots>& slotNames)
    : Base(std::string(), 0, 0, std::vector<ModuleParam>(), std::forward_as_tuple(slotNames[0]),
           std::forward_as_tuple(slotNames[1]), std::forward_as_tuple(slotNames[2]),
           std::forward_as_tuple(slotNames[3]), std::forward_as_tuple(slotNames[4]),
           std::forward_as_tuple(slotNames[5])),
      mFirstSource(firstSource), mFirstDestination(firstDestination),
      mReportParameter(std::move(reporter)), mSlots{&GetChild<0>(), &GetChild<1>(), &GetChild<2>(),
                                                    &GetChild<3>(), &GetChild<4>(), &GetChild<5>()}
{
    for (std::vector<uint32_t>& listeners : mRetriggerListeners)
    {
        listeners.reserve(ModulatorSlot::kNumOtherSlots);
    }
    for (uint32_t k = 0; k < kNumSlots; ++k)
    {
        ModulatorSlot& slot = *mSlots[k];
        slot.SetManager(this, k);
        // Slot 0 keeps its clock seed; the others get fixed, distinct ones.
        if (k > 0)
        {
            slot.GetVoiceModulator().SetRandomState(k);
        }
        mEventPipes[k] = &slot;
        slot.SetReportParameter(MakeSequencerFeedbackForwarder(mReportParameter, k));
        slot.GetSequencer().SetFeedbackCallback(MakeSequencerFeedbackForwarder(mReportParameter, k));
        slot.GetVoiceModulator().SetReportParameter(MakeVoiceModulatorFeedbackForwarder(mReportParameter, k));
    }
}

ModulatorSlotsManager::~ModulatorSlotsManager() = default;

void ModulatorSlotsManager::DoInit(float /*sampleRate*/, uint32_t /*maxBlockSize*/)
{
    for (auto& inputs : mSlotInputs)
    {
        inputs.fill(nullptr);
    }
    mSlotOutputs.fill(nullptr);
    if (mModulations == nullptr)
    {
        return;
    }
    float* destinations = mModulations->GetDestinationValues();
    float* sources = mModulations->GetSourceValues();
    const uint32_t n = mModulations->GetValuesPerSlot();
    if (destinations == nullptr || sources == nullptr)
    {
        return;
    }
    for (uint32_t k = 0; k < kNumSlots; ++k)
    {
        for (uint32_t j = 0; j < kDestinationsPerSlot; ++j)
        {
            // The value follows the destination's marker.
            const uint32_t d = mFirstDestination + kDestinationsPerSlot * k + j;
            if (d < ModulationsManager::kNumDestinations)
            {
                mSlotInputs[k][kDestinationInputs[j]] = destinations + static_cast<size_t>(n + 1) * d + 1;
            }
        }
        const uint32_t s = mFirstSource + k;
        if (s < ModulationsManager::kNumSources)
        {
            mSlotOutputs[k] = sources + static_cast<size_t>(s) * n;
        }
    }
}

void ModulatorSlotsManager::DoReset(bool /*hard*/) {}

bool ModulatorSlotsManager::UpdateParameters(const ModuleBlock& /*block*/)
{
    return true;
}

bool ModulatorSlotsManager::Process(const ModuleBlock& block)
{
    for (uint32_t k = 0; k < kNumSlots; ++k)
    {
        const ModuleBlock slotBlock = block.ForChild(mSlotInputs[k].data(), ModulatorSlot::kNumInputs, &mSlotOutputs[k],
                                                     ModulatorSlot::kNumOutputs);
        RunModuleBlock(*mSlots[k], slotBlock);
    }
    return true;
}

void ModulatorSlotsManager::OnNoteStart(int32_t voice, uint8_t note, uint8_t velocity, bool legato, bool pickValue)
{
    for (ModulatorSlot* slot : mSlots)
    {
        slot->OnNoteStart(voice, note, velocity, legato, pickValue);
    }
}

void ModulatorSlotsManager::OnVoiceRelease(uint32_t voice)
{
    if (voice >= kNumVoices)
    {
        return;
    }
    for (ModulatorSlot* slot : mSlots)
    {
        slot->OnNoteRelease(static_cast<int32_t>(voice));
    }
}

void ModulatorSlotsManager::SetKeyboardNote(uint32_t voice, float note)
{
    if (voice >= kNumVoices)
    {
        return;
    }
    for (ModulatorSlot* slot : mSlots)
    {
        slot->SetKeyboardNote(static_cast<int32_t>(voice), note);
    }
}

bool ModulatorSlotsManager::SetFunctionPointData(uint32_t slot, const void* data, uint32_t size)
{
    return slot < kNumSlots && mSlots[slot]->GetFunction().SetFunctionData(data, size);
}

void ModulatorSlotsManager::SetRetriggerSource(uint32_t listener, std::optional<uint32_t> source)
{
    if (!source)
    {
        for (std::vector<uint32_t>& listeners : mRetriggerListeners)
        {
            const auto found = std::find(listeners.begin(), listeners.end(), listener);
            if (found != listeners.end())
            {
                listeners.erase(found);
            }
        }
        return;
    }
    const uint32_t from = *source;
    // A list holds each other slot at most once, so it never outgrows the room reserved at construction.
    if (from >= kNumSlots || listener >= kNumSlots || listener == from)
    {
        return;
    }
    std::vector<uint32_t>& listeners = mRetriggerListeners[from];
    if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
    {
        return;
    }
    listeners.push_back(listener);
    const bool gated = mEventPipes[from]->IsNoteGated();
    for (const uint32_t l : listeners)
    {
        mEventPipes[l]->OnSourceGateChanged(from, gated);
    }
}

std::span<const uint32_t> ModulatorSlotsManager::GetRetriggerListeners(uint32_t source) const noexcept
{
    if (source >= kNumSlots)
    {
        return {};
    }
    return std::span<const uint32_t>(mRetriggerListeners[source].data(), mRetriggerListeners[source].size());
}

void ModulatorSlotsManager::BuildSlotTables(uint32_t slot) noexcept
{
    if (slot < kNumSlots)
    {
        mSlots[slot]->BuildOtherSlotTable();
        mSlotTablesBuilt[slot] = mNextBuildOrder++;
    }
}

void ModulatorSlotsManager::ReportParameterValue(uint32_t id, float value) const
{
    if (mReportParameter)
    {
        mReportParameter(id, value);
    }
}

} // namespace Quorvel::dsp
