// The mapping manager's binding to the plug-in controller.

#include "wrapperlib/src/Macros/MappingHost.h"
#include "wrapperlib/src/Macros/ParamMappingMgr.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <map>
#include <memory>

namespace Quorvel::WrapperLib
{

namespace
{

const std::map<int32_t, const char*> kReservedNames = {
    {ReservedMappingParams::eControllerTabSelect1, "ControllerTabSelect1"},
    {ReservedMappingParams::eMapAssignModeOn, "MapAssignModeOn"},
    {ReservedMappingParams::eMapControllerTab, "MapControllerTab"},
    {ReservedMappingParams::eMacroEdited, "Macro Edited"},
    {ReservedMappingParams::eCurrentMapAssignTargetParamId, "CurrentMapAssignTargetParamId"},
    {ReservedMappingParams::eMacroAssignedParamIdChanged, "MacroAssignedParamIdChanged"},
    {ReservedMappingParams::eSplitPointMode, "SplitPointMode"},
};
constexpr int32_t kCurrentParamIdSelectedForMidiCC = 3;
const std::map<int32_t, const char*> kReservedInternalNames = {
    {ReservedInternalMappingParams::eMidiAssign, "MIDI Assign"},
    {kCurrentParamIdSelectedForMidiCC, "CurrentParamIdSelectedForMidiCCAssignment"},
    {7, "MIDI Controller"},
    {ReservedInternalMappingParams::eMidiControllerName, "MidiControllerName"},
    {19, "HardwareMappingChanged"},
};

std::optional<uint32_t> FindByIndex(const std::map<int32_t, const char*>& names, int32_t index)
{
    const auto it = names.find(index);
    if (it == names.end())
    {
        return std::nullopt;
    }
    const std::optional<int32_t> id = ParameterDescriptors::FindParamIdByName(kProductInstrumentId, it->second);
    return id ? std::optional<uint32_t>(static_cast<uint32_t>(*id)) : std::nullopt;
}

class BaseControllerMappingHost final : public IMappingController
{
public:
    explicit BaseControllerMappingHost(BaseController& controller) : mController(controller) {}

    ParamInterface* FindParam(uint32_t id) override { return mController.FindBaseParameter(id); }
    const ParameterDescriptor& DescribeParam(uint32_t id) const override { return mController.GetParamDescriptor(id); }
    void WriteParam(int32_t changeKind, uint32_t id, const ParamValue& value) override
    {
        if (BaseParameter* param = mController.FindBaseParameter(id))
        {
            ParamValue copy = value;
            param->SetValue(std::move(copy), changeKind, eNotifyAlways);
        }
    }
    void ApplyParamChange(int32_t changeKind, uint32_t id, const ParamValue& value, int32_t /*flag*/) override
    {
        WriteParam(changeKind, id, value);
    }
    std::optional<uint32_t> FindReservedParamId(int32_t index) const override
    {
        return FindByIndex(kReservedNames, index);
    }
    std::optional<uint32_t> FindReservedInternalParamId(int32_t index) const override
    {
        return FindByIndex(kReservedInternalNames, index);
    }
    void Listen(uint32_t id, IParamListener& listener) override
    {
        if (ParamListenerRegistry* registry = mController.GetListenerRegistry())
        {
            registry->AddListener(id, &listener);
        }
    }
    void SetParamTitle(uint32_t id, const std::string& title) override { mController.SetParamTitle(id, title); }
    void BeginEdit(int32_t /*changeKind*/, uint32_t id) override { mEdited = static_cast<int32_t>(id); }
    void EndEdit(int32_t /*changeKind*/, uint32_t /*id*/) override { mEdited = -1; }
    int32_t GetEditedParamId() const override { return mEdited; }
    void LeaveMidiAssign() override
    {
        if (const auto id = FindByIndex(kReservedInternalNames, ReservedInternalMappingParams::eMidiAssign))
        {
            WriteParam(MappingChangeKind::eMapping, *id, ParamValue(0.0f));
        }
        if (const auto id = FindByIndex(kReservedInternalNames, kCurrentParamIdSelectedForMidiCC))
        {
            WriteParam(MappingChangeKind::eMapping, *id, ParamValue(-1.0f));
        }
    }
    bool IsPresetBeingApplied() const override
    {
        const IPresetManager* presets = mController.GetPresetManager();
        return presets != nullptr && presets->IsPresetLoading();
    }

private:
    BaseController& mController;
    int32_t mEdited = -1;
};

} // namespace

ParamMappingMgr::ParamMappingMgr(BaseController* controller, IMidiAssignmentManager* midiConfig,
                                 InstrumentParamDescProxy* descriptors)
    : ParamMappingMgr(static_cast<IMappingController*>(nullptr), midiConfig, descriptors)
{
    mController = controller;
    if (controller != nullptr)
    {
        mOwnedHost = std::make_unique<BaseControllerMappingHost>(*controller);
        mHost = mOwnedHost.get();
    }
}

} // namespace Quorvel::WrapperLib
