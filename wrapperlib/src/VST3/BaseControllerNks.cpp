#include "basictools/Log.h"
#include "basictools/ModulePath.h"
#include "wrapperlib/src/Macros/MappingData.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fstream>
#include <stdexcept>

namespace Quorvel::WrapperLib
{

namespace
{

constexpr int kNksColorDelayMs = 500;

// "<desktop>/<file name>": the user's export folder (desktop, else documents, else the data folder); empty when no
// such folder can be named (never a path relative to the host's working folder).
std::string DesktopFilePath(const std::string& fileName)
{
    const std::string folder = GetUserExportFolder();
    return folder.empty() ? std::string() : folder + fileName;
}

class CControllerKeyParams : public INksKeyParams
{
public:
    explicit CControllerKeyParams(BaseController& controller) : mController(controller) {}

    std::optional<uint32_t> FindWellKnownId(uint32_t index) const override
    {
        const std::optional<uint32_t> id = mController.GetWellKnownParamId(index, 0);
        if (!id.has_value() || mController.FindBaseParameter(*id) == nullptr)
        {
            return std::nullopt;
        }
        return id;
    }
    float GetValue(uint32_t id) const override
    {
        const BaseParameter* parameter = mController.FindBaseParameter(id);
        return parameter != nullptr ? parameter->GetValue().GetFloat() : 0.0f;
    }
    int32_t GetItemCount(uint32_t id) const override
    {
        const BaseParameter* parameter = mController.FindBaseParameter(id);
        return parameter != nullptr ? static_cast<int32_t>(parameter->GetItemCount()) : 0;
    }

private:
    BaseController& mController;
};

} // namespace

bool BaseController::WriteParamNamesFile(const std::string& path, uint32_t part)
{
    if (part >= GetPartCount())
    {
        return false;
    }
    const uint32_t instrumentId = mSlotStates[part].mInstrumentId;
    const std::string target =
        path.empty()
            ? DesktopFilePath(GetMappingProductCatalogue().GetProductName(static_cast<int32_t>(instrumentId), true) +
                              "_ParamNames.xml")
            : path;
    if (target.empty())
    {
        QLOG_ERROR("parameters", "No folder for the parameter names file");
        return false;
    }
    try
    {
        return ParameterDescriptors::WriteParamNamesXml(target, instrumentId);
    }
    catch (const std::out_of_range&)
    {
        QLOG_ERROR("parameters", "No parameter descriptors for instrument ", instrumentId);
        return false;
    }
}

NksGroupList BaseController::BuildNksGroups()
{
    const ParameterDescriptors* descriptors =
        InstrumentParamDescArray::GetInstance()->FindInstrument(mSlotStates[0].mInstrumentId);
    return descriptors != nullptr ? BuildNksGroupList(*descriptors) : NksGroupList();
}

NksPerformanceList BaseController::BuildNksPerformanceList()
{
    const ParameterDescriptors* descriptors =
        InstrumentParamDescArray::GetInstance()->FindInstrument(mSlotStates[0].mInstrumentId);
    if (descriptors == nullptr)
    {
        return {};
    }
    return BuildNksPerformanceEntries(FindMidiConfigAssignments(kNksPerformanceControllerModel, true), *descriptors);
}

void BaseController::WriteNks2Viewer(juce::PopupMenu& menu)
{
    const std::string path =
        DesktopFilePath(GetMappingProductCatalogue().GetProductName(kProductInstrumentId, false) + "_NKS2.txt");
    std::ofstream file;
    if (!path.empty())
    {
        file.open(path, std::ios::binary | std::ios::trunc);
    }
    if (!file.is_open())
    {
        QLOG_ERROR("parameters", "Cannot write ", path);
        return;
    }
    BuildNks2Viewer(&file, BuildNksPerformanceList(), BuildNksGroups(), menu);
}

void BaseController::ShowNks2Viewer()
{
    juce::PopupMenu menu;
    WriteNks2Viewer(menu);
#if JUCE_MODAL_LOOPS_PERMITTED
    menu.showMenu(juce::PopupMenu::Options());
#else
    menu.showMenuAsync(juce::PopupMenu::Options());
#endif
}

Steinberg::tresult BaseController::WriteNksMetadata(Steinberg::IBStream* stream)
{
    if (stream == nullptr)
    {
        return Steinberg::kResultFalse;
    }
    const ParameterDescriptors* descriptors =
        InstrumentParamDescArray::GetInstance()->FindInstrument(mSlotStates[0].mInstrumentId);
    const ParameterDescriptors empty;
    const nks::SMetadata metadata =
        BuildNksMetadata(BuildNksPerformanceList(), BuildNksGroups(), descriptors != nullptr ? *descriptors : empty);
    const nks::SSerializeResult result = nks::Serialize(metadata);
    if (result.mError != nks::eNoError)
    {
        QLOG_ERROR("parameters", "[NKS] Failed to write");
        return Steinberg::kResultFalse;
    }
    Steinberg::int32 written = 0;
    if (stream->write(const_cast<uint8_t*>(result.mBytes.data()), static_cast<Steinberg::int32>(result.mBytes.size()),
                      &written) != Steinberg::kResultOk ||
        written != static_cast<Steinberg::int32>(result.mBytes.size()))
    {
        QLOG_ERROR("parameters", "[NKS] Failed to write");
        return Steinberg::kResultFalse;
    }
    return Steinberg::kResultOk;
}

void BaseController::UpdateNksKeyColors(uint32_t id)
{
    const CControllerKeyParams params(*this);
    for (const auto& [key, colour] : ComputeNksKeyColors(id, params))
    {
        mNKSHostNotifier.SendKeyColor(key, colour);
    }
}

void BaseController::StartNksColorUpdaterTimer()
{
    mNksColorUpdaterTimer = std::make_unique<NKSColorUpdaterTimer>(*this);
    mNksColorUpdaterTimer->startTimer(kNksColorDelayMs);
}

} // namespace Quorvel::WrapperLib
