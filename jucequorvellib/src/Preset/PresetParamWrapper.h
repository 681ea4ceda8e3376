#pragma once

// The plug-in's preset parameter wrapper: applies a preset to the parameters of the instrument's parts, collects their
// current values into a preset, upgrades values saved by older instrument versions through the versioned
// descriptors, and answers descriptor questions. Which parameters take part is decided by their descriptor flags
// against the filter the caller chose with one of the Setup operations.

#include "jucequorvellib/src/Preset/PresetControllerLink.h"
#include "jucequorvellib/src/Preset/PresetManagerBase.h"
#include "basictools/params/ParameterDescriptors.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

class PresetParamWrapper : public JuceQuorvelLib::IPresetParamWrapper
{
public:
    using PresetData = JuceQuorvelLib::PresetData;

    // Apply modes: 2 sends values as parameter messages (origin 2); 1 and 4 write them into the slot set.
    static constexpr int32_t kApplyAsMessages = 2;
    static constexpr int32_t kApplyStateRestore = 1;
    static constexpr int32_t kApplyPresetLoad = 4;
    // The filter bits the setters change.
    static constexpr uint32_t kFilterMask = 0x7FFFF;

    PresetParamWrapper(JuceQuorvelLib::IPresetManager* manager, IPresetControllerLink* controller)
        : mPresetManager(manager), mController(controller)
    {
    }

    void ClearParamFilter() override { SetFilter(0); }
    void SetupForStateRestore() override { Setup(kApplyStateRestore, ParamFlags::eSavedInState); }
    void SetupForPresetLoad() override { Setup(kApplyPresetLoad, ParamFlags::eSavedInPreset); }
    void SetupForPresetSave() override { Setup(kApplyPresetLoad, ParamFlags::eSavedInPreset); }
    void SetupForPartApply() override { Setup(kApplyAsMessages, ParamFlags::eSavedInPreset); }
    void SetupForMidiAssignable() override { Setup(kApplyAsMessages, ParamFlags::eMidiAssignable); }

    void StripUnfilteredValues(PresetData& preset, uint32_t part, uint32_t slotSet) override;
    void UpgradeParamValue(PresetData& preset, uint32_t id, uint32_t slotSet) override;
    // This product's version converter does nothing.
    int32_t RunVersionConverter(PresetData& preset, uint32_t part, uint32_t slotSet) override;
    void ApplyParamValue(PresetData& preset, uint32_t id, uint32_t slotSet) override;
    void StoreParamValue(PresetData& preset, uint32_t id, uint32_t slotSet) override;
    std::string GetParamDisplayName(uint32_t id) override;
    std::string GetParamName(uint32_t id) override;
    int32_t GetParamSingleId(uint32_t id) override;
    std::vector<uint32_t> GetParamIds(uint32_t part, uint32_t slotSet) override;
    // Always true.
    bool ApplyPresetToPart(PresetData& preset, uint32_t part, uint32_t slotSet) override;
    std::string GetInstrumentVersion(int32_t instrumentId) override;

    // Upgrades the float stored under `name` from the preset's instrument version of the part to the newest
    // versioned entry of the descriptor.
    static void UpgradeStoredValue(PresetData& preset, const ParameterDescriptor& descriptor, const std::string& name,
                                   uint32_t part);

    uint32_t GetParamFilter() const { return mParamFilter; }
    int32_t GetApplyMode() const { return mApplyMode; }

private:
    void SetFilter(uint32_t bits) { mParamFilter = (mParamFilter & ~kFilterMask) | (bits & kFilterMask); }
    void Setup(int32_t mode, uint64_t bits)
    {
        mApplyMode = mode;
        SetFilter(static_cast<uint32_t>(bits));
    }
    bool Passes(const ParameterDescriptor& descriptor) const;
    // The descriptor of an id for the instrument of its part in a slot set; the fallback (logged when `log`) for a
    // part outside the controller.
    const ParameterDescriptor& Describe(uint32_t id, uint32_t slotSet, bool log) const;
    // Parts 0, 1 and 2 that have an instrument in the slot set.
    std::vector<uint32_t> AllParts(uint32_t slotSet) const;
    void ApplyDescriptorValue(uint32_t slotSet, const std::string& name, const ParameterDescriptor& descriptor,
                              const PresetData& preset, uint32_t id);
    void Apply(uint32_t slotSet, uint32_t id, const ParamValue& value);

    JuceQuorvelLib::IPresetManager* mPresetManager = nullptr;
    IPresetControllerLink* mController = nullptr;
    uint32_t mParamFilter = 0;
    int32_t mApplyMode = kApplyPresetLoad;
};

} // namespace Quorvel::WrapperLib
