// Host units and program lists, parameter groups, the MIDI controller parameter table and the registration of the
// controller as listener of its reserved parameters.
#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <algorithm>
#include <cctype>

using namespace Steinberg;

namespace Quorvel::WrapperLib
{

namespace
{

constexpr std::array<std::string_view, kMidiControllerParamCount> kMidiControllerNames{
    "VST3_PitchBend",          "VST3_AfterTouch",       "VST3_CtrlSustainOnOff", "VST3_CtrlSustenutoOnOff",
    "VST3_CtrlSoftPedalOnOff", "VST3_CtrlExpression",   "VST3_CtrlModWheel",     "VST3_CtrlBreath",
    "VST3_CtrlAllNotesOff",    "VST3_CtrlAllSoundsOff", "VST3_CtrlOmniModeOff",  "VST3_CtrlOmniModeOn",
    "VST3_CtrlPolyModeOnOff",  "VST3_CtrlPolyModeOn"};

// Host-reserved kind of the first of the 16 per-channel program change parameters.
constexpr uint32_t kReservedVstProgramChange = 3;

// Copies a UTF-8 text (group names come from the parameter file) into a VST3 name field as UTF-16, cut to the field.
void ToString128(const std::string& text, Vst::String128 out)
{
    CopyUtf8ToUtf16(text, out, 128);
}

std::string TrimBlanks(const std::string& text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    size_t first = 0;
    while (first < text.size() && isBlank(text[first]))
    {
        ++first;
    }
    size_t last = text.size();
    while (last > first && isBlank(text[last - 1]))
    {
        --last;
    }
    return text.substr(first, last - first);
}

void RemovePrefix(std::string& text, const std::string& prefix)
{
    if (!prefix.empty() && text.compare(0, prefix.size(), prefix) == 0)
    {
        text = TrimBlanks(text.substr(prefix.size()));
    }
}

std::string WithoutTrailingDigits(const std::string& text)
{
    size_t end = text.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(text[end - 1])) != 0)
    {
        --end;
    }
    return text.substr(0, end);
}

} // namespace

const std::array<std::string_view, kMidiControllerParamCount>& GetMidiControllerParamNames()
{
    return kMidiControllerNames;
}

std::string ShortenGroupedParamName(const std::string& name, const std::string& group, const std::string& subGroup)
{
    const std::string stem = WithoutTrailingDigits(group);
    std::string shortName = name;
    RemovePrefix(shortName, group + " " + subGroup);
    if (!stem.empty())
    {
        RemovePrefix(shortName, stem + " " + subGroup);
    }
    RemovePrefix(shortName, subGroup);
    RemovePrefix(shortName, group);
    if (!stem.empty())
    {
        RemovePrefix(shortName, stem);
    }
    return shortName;
}

// --- MIDI controller parameter table --------------------------------------------------------------------------------

void BaseController::InitMidiControllerParamTable(uint32_t instrumentId)
{
    for (uint32_t row = 0; row < kMidiControllerParamCount; ++row)
    {
        SMidiControllerParam& entry = mMidiControllerParams[row];
        entry = SMidiControllerParam{};
        if (instrumentId == 0)
        {
            continue;
        }
        const std::string name(kMidiControllerNames[row]);
        if (const std::optional<int32_t> id = ParameterDescriptors::FindParamIdByName(instrumentId, name); id)
        {
            entry.mAll = {*id, true};
        }
        if (InstrumentParamDescArray::GetInstance()->FindInstrument(instrumentId) == nullptr)
        {
            continue;
        }
        for (int32_t channel = 0; channel < 16; ++channel)
        {
            const std::string channelName = "Channel" + std::to_string(channel + 1) + "_" + name;
            if (const std::optional<int32_t> id = ParameterDescriptors::FindParamIdByName(instrumentId, channelName))
            {
                entry.mChannels[static_cast<size_t>(channel)] = {*id, true};
            }
        }
    }
    // The part's rows of the reserved id cache follow the table (entry 0 of the live cache).
    mReservedIds[0].mMidiRows[0] = mMidiControllerParams;
}

// --- Parameter groups -----------------------------------------------------------------------------------------------

std::vector<SParamGroup> BaseController::CollectParameterGroups()
{
    std::vector<SParamGroup> groups;
    const int32_t count = parameters.getParameterCount();
    for (int32_t i = 0; i < count; ++i)
    {
        const Vst::Parameter* parameter = parameters.getParameterByIndex(i);
        if (parameter == nullptr)
        {
            continue;
        }
        const ParameterDescriptor& descriptor = DescribeParamForQueue(static_cast<uint32_t>(i));
        // MIDI controller helpers are not shown in groups, nor parameters saved neither in state nor in presets.
        if ((descriptor.mVstFlags & VstFlags::eMidiCC) != 0 ||
            !descriptor.HasFlag(ParamFlags::eSavedInState | ParamFlags::eSavedInPreset))
        {
            continue;
        }
        const std::string groupName = descriptor.mParentGroupName.empty() ? "Master" : descriptor.mParentGroupName;
        std::string subGroupName = descriptor.mGroupName.empty() ? "Main" : descriptor.mGroupName;
        std::string name;
        for (const Vst::TChar* c = parameter->getInfo().title; *c != 0; ++c)
        {
            name += static_cast<char>(*c);
        }
        if (const BaseParameter* base = FindBaseParameter(static_cast<uint32_t>(i)); base != nullptr)
        {
            name = base->GetName();
        }
        const std::string shortName = ShortenGroupedParamName(name, groupName, subGroupName);
        RemovePrefix(subGroupName, groupName);
        if (subGroupName.empty())
        {
            subGroupName = "Main";
        }

        auto group =
            std::find_if(groups.begin(), groups.end(), [&](const SParamGroup& g) { return g.mName == groupName; });
        if (group == groups.end())
        {
            group = groupName == "Master" ? groups.insert(groups.begin(), SParamGroup{groupName, {}})
                                          : groups.insert(groups.end(), SParamGroup{groupName, {}});
        }
        auto& subGroups = group->mSubGroups;
        auto subGroup = std::find_if(subGroups.begin(), subGroups.end(),
                                     [&](const SParamSubGroup& s) { return s.mName == subGroupName; });
        if (subGroup == subGroups.end())
        {
            subGroup = subGroupName == "Main" ? subGroups.insert(subGroups.begin(), SParamSubGroup{subGroupName, {}})
                                              : subGroups.insert(subGroups.end(), SParamSubGroup{subGroupName, {}});
        }
        subGroup->mEntries.push_back({i, shortName});
    }
    return groups;
}

// --- Units and program lists ----------------------------------------------------------------------------------------

void BaseController::AssignParamToUnit(int32_t index, int32_t unitId)
{
    Vst::Parameter* parameter = parameters.getParameterByIndex(index);
    if (index < 0 || index >= parameters.getParameterCount() || parameter == nullptr)
    {
        throw std::out_of_range("host parameter index " + std::to_string(index) + " out of range");
    }
    parameter->getInfo().unitId = unitId;
}

void BaseController::DeclareUnitsAndProgramLists()
{
    Vst::String128 name{};
    ToString128("Root", name);
    addUnit(new Vst::Unit(name, kRootUnitId, -1, Vst::kNoProgramListId));

    if (const std::optional<uint32_t> base = GetReservedVstParamId(kReservedVstProgramChange, 0); base)
    {
        for (int32_t channel = 0; channel < kProgramChannelCount; ++channel)
        {
            const int32_t unitId = channel + 1;
            ToString128("Program Ch" + std::to_string(channel + 1), name);
            addUnit(new Vst::Unit(name, unitId, kRootUnitId, channel));
            const int64_t index = static_cast<int64_t>(*base) + channel;
            if (index >= 0 && index < parameters.getParameterCount())
            {
                AssignParamToUnit(static_cast<int32_t>(index), unitId);
            }
            ToString128("ProgramList Ch" + std::to_string(channel + 1), name);
            auto* list = new Vst::ProgramList(name, channel, unitId);
            for (int32_t program = 1; program <= kProgramsPerList; ++program)
            {
                ToString128("ProgramChange " + std::to_string(program), name);
                list->addProgram(name);
            }
            addProgramList(list);
        }
    }

    int32_t counter = 0;
    for (const SParamGroup& group : CollectParameterGroups())
    {
        const int32_t groupUnit = kFirstGroupUnitId + counter++;
        ToString128(group.mName, name);
        addUnit(new Vst::Unit(name, groupUnit, kRootUnitId, Vst::kNoProgramListId));
        const bool ownUnits = group.mSubGroups.size() >= 2;
        for (const SParamSubGroup& subGroup : group.mSubGroups)
        {
            int32_t unit = groupUnit;
            if (ownUnits)
            {
                unit = kFirstGroupUnitId + counter++;
                ToString128(subGroup.mName, name);
                addUnit(new Vst::Unit(name, unit, groupUnit, Vst::kNoProgramListId));
            }
            for (const SParamGroupEntry& entry : subGroup.mEntries)
            {
                AssignParamToUnit(entry.mIndex, unit);
            }
        }
    }
}

void BaseController::ReleaseUnitsAndProgramLists()
{
    while (!units.empty())
    {
        units.pop_back();
    }
    // Each list has this controller as its dependent in the SDK's update handler, which lives as long as the module
    // and keys the registration by the list's address. Left behind, it outlives the list and the controller, and the
    // next object built at that address (a parameter of a later instance) notifies the destroyed controller.
    while (!programLists.empty())
    {
        if (Vst::ProgramList* list = programLists.back(); list != nullptr)
        {
            list->removeDependent(this);
        }
        programLists.pop_back();
    }
    programIndexMap.clear();
}

tresult PLUGIN_API BaseController::getUnitByBus(Vst::MediaType type, Vst::BusDirection dir, int32 busIndex,
                                                int32 channel, Vst::UnitID& unitId)
{
    // The channels of the MIDI input bus lead to their program units, when the instrument declared them.
    if (type != Vst::kEvent || dir != Vst::kInput || busIndex != 0 || channel < 0 || channel >= 16)
    {
        return kResultFalse;
    }
    Vst::BusInfo bus{};
    if (getBusInfo(Vst::kEvent, Vst::kInput, 0, bus) != kResultTrue || channel >= bus.channelCount)
    {
        return kResultFalse;
    }
    const Vst::UnitID unit = channel + 1;
    const bool declared = std::any_of(
        units.begin(), units.end(), [&](const IPtr<Vst::Unit>& declaredUnit) { return declaredUnit->getID() == unit; });
    if (!declared)
    {
        return kResultFalse;
    }
    unitId = unit;
    return kResultTrue;
}

// --- Reserved parameter listening -----------------------------------------------------------------------------------

void BaseController::ListenReservedRange(std::optional<uint32_t> first, uint32_t count, bool mapped)
{
    if (!first)
    {
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t id = *first + i;
        BaseParameter* parameter = FindParameterInSlot(id, MakeSlotData(0, 0));
        if (parameter == nullptr)
        {
            continue;
        }
        if (mapped && !mListenedReservedParams.emplace(id, parameter).second)
        {
            continue;
        }
        mListenerRegistry->AddListener(id, this);
    }
}

void BaseController::RegisterReservedParamListeners()
{
    for (uint32_t kind = 0; kind < kWellKnownParamCount; ++kind)
    {
        const uint32_t count = kind <= 1 ? 128 : kind == 2 ? 2 : kind == 3 ? 3 : 1;
        ListenReservedRange(GetWellKnownParamId(kind, 0), count, kind <= 1 || kind >= 4);
    }
    for (uint32_t kind = 0; kind < kReservedVstParamCount; ++kind)
    {
        ListenReservedRange(GetReservedVstParamId(kind, 0), kind <= 3 ? 16 : 1, true);
    }
    for (uint32_t kind = 0; kind < kReservedInternalParamCount; ++kind)
    {
        ListenReservedRange(GetReservedInternalParamId(kind, 0), kind <= 1 ? 16 : 1, true);
    }
}

} // namespace Quorvel::WrapperLib
