#include "wrapperlib/src/Macros/ParamMappingMgr.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/Resources.h"
#include "basictools/params/ParameterDescriptors.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

namespace Quorvel::WrapperLib
{

namespace
{

constexpr const char* kMacroEditedName = "Macro Edited";

template <class F>
void ForEachDescriptor(int32_t instrumentId, F&& visit)
{
    const ParameterDescriptors* set =
        InstrumentParamDescArray::GetInstance()->FindInstrument(static_cast<uint32_t>(instrumentId));
    if (set == nullptr)
    {
        return;
    }
    int32_t index = 0;
    for (const ParameterDescriptor& descriptor : set->GetVstDescriptors())
    {
        visit(index++, descriptor);
    }
    index = 0;
    for (const ParameterDescriptor& descriptor : set->GetInternalDescriptors())
    {
        visit(static_cast<int32_t>(static_cast<uint32_t>(index++) | kInternalParamBit), descriptor);
    }
}

int32_t QualifiedId(uint32_t slot, int32_t localId)
{
    return static_cast<int32_t>(static_cast<uint32_t>(localId) + slot * static_cast<uint32_t>(kMappingIdStride));
}

bool IsMacroDescriptor(const ParameterDescriptor& descriptor)
{
    return (descriptor.mMappingRoles & MappingRoles::eMappable) != 0 && descriptor.mNbMapping > 1;
}

bool IsMultiPartInstrument(int32_t instrumentId)
{
    return instrumentId == 1 || instrumentId == 50 || instrumentId == 60;
}

std::string InstrumentName(int32_t instrumentId)
{
    if (instrumentId < 0 || instrumentId >= kMappingProductCount)
    {
        return {};
    }
    return GetMappingProductCatalogue().GetProductName(instrumentId, false);
}

void EraseBaseValue(std::vector<BaseValue>& list, int32_t id)
{
    list.erase(std::remove_if(list.begin(), list.end(), [id](const BaseValue& entry) { return entry.paramId == id; }),
               list.end());
}

} // namespace

// --- Free helpers ---------------------------------------------------------------------------------------------------

void SetBaseValue(int32_t paramId, std::vector<BaseValue>& list, float value)
{
    for (BaseValue& entry : list)
    {
        if (entry.paramId == paramId)
        {
            entry.value = value;
            return;
        }
    }
    list.push_back({paramId, value});
}

float GetOrAddBaseValue(int32_t paramId, std::vector<BaseValue>& list, float value)
{
    for (const BaseValue& entry : list)
    {
        if (entry.paramId == paramId)
        {
            return entry.value;
        }
    }
    list.push_back({paramId, value});
    return value;
}

std::string StripTrailingDigits(const std::string& name)
{
    size_t end = name.size();
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9')
    {
        --end;
    }
    return end == 0 ? name : name.substr(0, end);
}

// --- SlotMappingState -----------------------------------------------------------------------------------------------

bool SlotMappingState::InitMacroList(uint32_t slotIndex, int32_t instrument, int32_t expectedMacroCount)
{
    macroIds.clear();
    macroNameParamIds.clear();
    macroNames.clear();
    ForEachDescriptor(instrument,
                      [&](int32_t index, const ParameterDescriptor& descriptor)
                      {
                          if (IsMacroDescriptor(descriptor))
                          {
                              macroIds.push_back(QualifiedId(slotIndex, index));
                          }
                      });
    ForEachDescriptor(instrument,
                      [&](int32_t index, const ParameterDescriptor& descriptor)
                      {
                          if ((descriptor.mMappingRoles & MappingRoles::eMacroName) != 0)
                          {
                              macroNameParamIds.push_back(QualifiedId(slotIndex, index));
                          }
                      });
    if (macroNameParamIds.empty() && !macroIds.empty())
    {
        macroNameParamIds.assign(macroIds.size(), kNoMappingId);
    }
    const bool sameLength = macroNameParamIds.size() == macroIds.size();
    if (!sameLength)
    {
        QLOG_ERROR("parameters", "There is ", macroIds.size(), " macro parameters, but there is ",
                   macroNameParamIds.size(),
                   " parameters to give the name of these macros. These numbers should be equal.");
        macroNameParamIds.resize(macroIds.size(), kNoMappingId);
    }
    macroNames.resize(macroIds.size());
    if (static_cast<int64_t>(macroIds.size()) != expectedMacroCount)
    {
        QLOG_ERROR("parameters", "The parameter ", kMacroEditedName, " has ", expectedMacroCount,
                   " macros, but there are actually ", macroIds.size(),
                   " macro parameters defined in the XML.\n[LOG] ## (A macro is a param with mappable=\"1\" and "
                   "nb_mapping=\"X\", X > 1)");
        return false;
    }
    return sameLength;
}

void SlotMappingState::InitMappableParameters(uint32_t slotIndex, int32_t instrument,
                                              const std::vector<MappingFamily>& familyList)
{
    mappables.clear();
    assignWidgets.clear();
    ForEachDescriptor(
        instrument,
        [&](int32_t index, const ParameterDescriptor& descriptor)
        {
            if ((descriptor.mMappingRoles & MappingRoles::eMappable) == 0)
            {
                return;
            }
            const std::string key = StripTrailingDigits(descriptor.mMappingParam);
            const auto family = std::find_if(familyList.begin(), familyList.end(),
                                             [&](const MappingFamily& f) { return f.name == key; });
            if (family == familyList.end())
            {
                QLOG_ERROR("parameters", "Couldn't find parameter ", key,
                           " in the list of mapped parameters for instrument ", InstrumentName(instrument), ".");
                return;
            }
            const int32_t id = QualifiedId(slotIndex, index);
            const int32_t defSlot = slotIndex == 0 ? descriptor.mMappedSlot : static_cast<int32_t>(slotIndex);
            mappables[id] =
                MacroDef{&*family, descriptor.mName, descriptor.mMappingParam, descriptor.mNbMapping, defSlot};
            assignWidgets[id];
        });
    if (mappables.empty() && !GetMappingProductCatalogue().IsEffectProduct(instrument))
    {
        QLOG_ERROR("parameters", "InitMappableParameters : Couldn't find any mappable parameters.");
    }
}

bool SlotMappingState::FindMacroOfMappingSlot(const std::string& name, int32_t& out, int32_t slotIndex) const
{
    for (const auto& [id, def] : mappables)
    {
        if (def.slot >= 0 && def.slot != slotIndex)
        {
            continue;
        }
        bool match = def.mappingParam == name;
        if (!match && def.nbMapping > 1)
        {
            const std::string prefix = StripTrailingDigits(name);
            if (prefix == StripTrailingDigits(def.mappingParam) && prefix.size() < name.size() &&
                prefix.size() < def.mappingParam.size())
            {
                const int64_t n = std::atoi(name.c_str() + prefix.size());
                const int64_t s = std::atoi(def.mappingParam.c_str() + prefix.size());
                match = s <= n && n < s + static_cast<int64_t>(def.nbMapping);
            }
        }
        if (match)
        {
            out = id;
            return true;
        }
    }
    return false;
}

bool SlotMappingState::FindMappableByName(const std::string& name, int32_t& out, int32_t slotIndex,
                                          int32_t currentSlot) const
{
    for (const auto& [id, def] : mappables)
    {
        const int32_t defSlot = def.slot < 0 ? currentSlot : def.slot;
        if (def.paramName == name && defSlot == slotIndex)
        {
            out = id;
            return true;
        }
    }
    return false;
}

// --- Construction ---------------------------------------------------------------------------------------------------

ParamMappingMgr::ParamMappingMgr(IMappingController* host, IMidiAssignmentManager* midiConfig,
                                 InstrumentParamDescProxy* descriptors)
    : mHost(host), mMidiConfigManager(midiConfig), mParameterDescriptors(descriptors),
      mDefaultMacroMappings(std::make_unique<DefaultMacroTable>()),
      mInstrumentData(std::make_unique<InstrumentDataTable>())
{
    mBaseValues.reserve(100);
}

ParamMappingMgr::~ParamMappingMgr() = default;

void ParamMappingMgr::Detach()
{
    mController = nullptr;
    mOwnedHost.reset();
    mHost = nullptr;
}

// --- Parameter access -----------------------------------------------------------------------------------------------

float ParamMappingMgr::ReadFloat(int32_t id)
{
    ParamInterface* param =
        mHost != nullptr && id != kNoMappingId ? mHost->FindParam(static_cast<uint32_t>(id)) : nullptr;
    return param != nullptr ? param->GetValue().GetFloat() : 0.0f;
}

int32_t ParamMappingMgr::ReadStoredTarget(int32_t id)
{
    ParamInterface* param =
        mHost != nullptr && id != kNoMappingId ? mHost->FindParam(static_cast<uint32_t>(id)) : nullptr;
    if (param == nullptr || param->GetValue().GetSize() < sizeof(int32_t))
    {
        return kNoMappingId;
    }
    int32_t target = kNoMappingId;
    std::memcpy(&target, param->GetValue().GetBytes(), sizeof(target));
    return target;
}

void ParamMappingMgr::WriteFloat(int32_t changeKind, int32_t id, float value)
{
    if (mHost != nullptr && id != kNoMappingId)
    {
        mHost->WriteParam(changeKind, static_cast<uint32_t>(id), ParamValue(value));
    }
}

void ParamMappingMgr::WriteStoredTarget(int32_t changeKind, int32_t id, int32_t target)
{
    if (mHost != nullptr && id != kNoMappingId)
    {
        mHost->WriteParam(changeKind, static_cast<uint32_t>(id), ParamValue(&target, sizeof(target)));
    }
}

bool ParamMappingMgr::GetSlotIdFromParamId(int32_t id, uint32_t& slot) const
{
    if (mParameterDescriptors != nullptr)
    {
        return mParameterDescriptors->GetSlotIdFromParamId(static_cast<uint32_t>(id), slot);
    }
    slot = MappingSlotOf(id);
    return slot < kMappingSlotCount;
}

void ParamMappingMgr::ListenTo(int32_t id)
{
    if (mHost != nullptr)
    {
        mHost->Listen(static_cast<uint32_t>(id), *this);
    }
}

void ParamMappingMgr::StopListeningTo(int32_t id)
{
    StopListening(static_cast<uint32_t>(id));
}

// --- Life cycle -----------------------------------------------------------------------------------------------------

bool ParamMappingMgr::Init(IPresetManager* presetManager, int32_t instrumentId)
{
    if (mInitialised)
    {
        return true;
    }
    mPresetManager = presetManager;
    mInitialised = true;
    mSlotStates[0].instrumentId = instrumentId;
    mPendingSlotStates[0].instrumentId = instrumentId;
    for (uint32_t slot = 0; slot < kMappingSlotCount; ++slot)
    {
        mSlotStates[slot].slot = slot;
        mPendingSlotStates[slot].slot = slot;
    }
    int32_t expected = 0;
    if (mHost != nullptr)
    {
        if (const auto id = mHost->FindReservedParamId(ReservedMappingParams::eMacroEdited))
        {
            if (ParamInterface* param = mHost->FindParam(*id))
            {
                expected = static_cast<int32_t>(param->GetItemCount());
            }
        }
    }
    mPendingSlotStates[0].InitMacroList(0, instrumentId, expected);
    const bool loaded = LoadConfig();
    mPendingSlotStates[0].InitMappableParameters(0, instrumentId, mMappingFamilies);

    if (mHost != nullptr)
    {
        std::vector<std::optional<uint32_t>> ids = {
            mHost->FindReservedInternalParamId(ReservedInternalMappingParams::eMidiAssign),
            mHost->FindReservedInternalParamId(ReservedInternalMappingParams::eMidiControllerName),
            mHost->FindReservedParamId(ReservedMappingParams::eMapAssignModeOn),
            mHost->FindReservedParamId(ReservedMappingParams::eMapControllerTab),
            mHost->FindReservedParamId(ReservedMappingParams::eMacroEdited),
            mHost->FindReservedParamId(ReservedMappingParams::eCurrentMapAssignTargetParamId),
        };
        if (const auto first = mHost->FindReservedParamId(ReservedMappingParams::eControllerTabSelect1))
        {
            ids.insert(ids.end(), {*first, *first + 1, *first + 2});
        }
        for (const auto& id : ids)
        {
            if (id)
            {
                mHost->Listen(*id, *this);
                mReservedListened.push_back(*id);
            }
        }
    }
    PublishProcessSnapshot();
    return loaded;
}

void ParamMappingMgr::Release()
{
    for (uint32_t slot = 0; slot < kMappingSlotCount; ++slot)
    {
        ResetSlot(slot);
    }
    for (const uint32_t id : mReservedListened)
    {
        StopListening(id);
    }
    mReservedListened.clear();
    mPresetManager = nullptr;
    mInitialised = false;
}

void ParamMappingMgr::RebuildMacroIdSet()
{
    mMacroIds.clear();
    for (const SlotMappingState& state : mSlotStates)
    {
        mMacroIds.insert(state.macroIds.begin(), state.macroIds.end());
    }
}

void ParamMappingMgr::ActivatePendingSlot(uint32_t slot)
{
    std::swap(mSlotStates.at(slot), mPendingSlotStates.at(slot));
    RebuildMacroIdSet();
    PublishProcessSnapshot();
}

void ParamMappingMgr::ResetSlot(uint32_t slot)
{
    if (slot >= kMappingSlotCount)
    {
        return;
    }
    SlotMappingState& state = mSlotStates[slot];
    for (const int32_t id : state.listenedIds)
    {
        StopListeningTo(id);
        EraseBaseValue(mBaseValues, id);
    }
    for (const auto& [id, info] : state.sources)
    {
        StopListeningTo(id);
    }
    state.sources.clear();
    state.listenedIds.clear();
    state.families.clear();
    state.macroIds.clear();
    state.macroNameParamIds.clear();
    state.macroNames.clear();
    RebuildMacroIdSet();

    for (SlotMappingState& live : mSlotStates)
    {
        for (auto& [name, family] : live.families)
        {
            for (size_t i = 0; i < family.slotParamIds.size(); ++i)
            {
                const int32_t target = ReadStoredTarget(family.slotParamIds[i]);
                uint32_t targetSlot = 0;
                if (target == kNoMappingId || !GetSlotIdFromParamId(target, targetSlot) || targetSlot != slot)
                {
                    continue;
                }
                mMappingsDirty.exchange(true);
                if (i < family.targetIds.size())
                {
                    family.targetIds[i] = kNoMappingId;
                }
                WriteStoredTarget(MappingChangeKind::eMapping, family.slotParamIds[i], kNoMappingId);
            }
        }
    }
    for (SlotMappingState& live : mSlotStates)
    {
        for (auto it = live.listenedIds.begin(); it != live.listenedIds.end();)
        {
            if (MappingSlotOf(*it) == slot)
            {
                StopListeningTo(*it);
                EraseBaseValue(mBaseValues, *it);
                it = live.listenedIds.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    PublishProcessSnapshot();
}

// --- Assign mode ----------------------------------------------------------------------------------------------------

void ParamMappingMgr::PublishAssignTarget(int32_t paramId)
{
    if (mHost == nullptr)
    {
        return;
    }
    if (const auto id = mHost->FindReservedParamId(ReservedMappingParams::eCurrentMapAssignTargetParamId))
    {
        const float value = paramId == kNoMappingId ? -1.0f : static_cast<float>(static_cast<uint32_t>(paramId));
        mHost->WriteParam(MappingChangeKind::eMapping, *id, ParamValue(value));
    }
}

void ParamMappingMgr::SetAssignMode(bool on)
{
    if (mHost == nullptr)
    {
        return;
    }
    if (const auto id = mHost->FindReservedParamId(ReservedMappingParams::eMapAssignModeOn))
    {
        mHost->WriteParam(MappingChangeKind::eMapping, *id, ParamValue(on ? 1.0f : 0.0f));
    }
}

void ParamMappingMgr::SetSplitPointMode(bool on)
{
    if (mHost == nullptr)
    {
        return;
    }
    if (const auto id = mHost->FindReservedParamId(ReservedMappingParams::eSplitPointMode))
    {
        mHost->WriteParam(MappingChangeKind::eMapping, *id, ParamValue(on ? 1.0f : 0.0f));
    }
}

// --- Mapping file ---------------------------------------------------------------------------------------------------

bool ParamMappingMgr::LoadMappedParams(const xml_tools::Node& node, const std::string& prefix, int32_t blockIndex)
{
    for (const xml_tools::Node* child = node.first_node(); child != nullptr; child = child->next_sibling())
    {
        if (child->type() != rapidxml::node_element)
        {
            continue;
        }
        const std::string name = xml_tools::GetRequiredAttribute(child, "name");
        std::string fullName = name;
        if (!prefix.empty())
        {
            fullName = name.empty() ? prefix : prefix + "_" + name;
        }
        const std::string_view tag = xml_tools::NameOf(child);
        if (tag == "defaultmappingmacro")
        {
            LoadDefaultMacros(child, *mDefaultMacroMappings, *mInstrumentData, mPendingSlotStates[0].instrumentId);
        }
        else if (tag == "block")
        {
            const unsigned long count = std::stoul(xml_tools::GetRequiredAttribute(child, "nbblock"));
            for (unsigned long j = 0; j < count; ++j)
            {
                const std::string blockPrefix = count == 1 ? fullName : fullName + std::to_string(j + 1);
                if (!LoadMappedParams(*child, blockPrefix, static_cast<int32_t>(j)))
                {
                    return false;
                }
            }
        }
        else if (tag == "param")
        {
            const bool hasInstrument = xml_tools::FindChild(child, "instrument") != nullptr;
            const bool hasSlot = xml_tools::FindChild(child, "slot") != nullptr;
            const bool hasDest = xml_tools::FindChild(child, "dest") != nullptr;
            if (int(hasInstrument) + int(hasSlot) + int(hasDest) != 1)
            {
                QLOG_ERROR("parameters", "Mapping parameter ", fullName,
                           " must have exactly one kind of children: instrument, slot or dest");
                return false;
            }
            MappingFamily family;
            family.name = fullName;
            if (const xml_tools::Attribute* attribute = xml_tools::FindAttribute(child, "default_mapping"))
            {
                family.defaultMapping = xml_tools::ParseBool(xml_tools::ValueOf(attribute), "param", "default_mapping");
            }
            const std::string destSlot = xml_tools::GetRequiredAttribute(child, "dest_slot");
            if (destSlot == "any")
            {
                family.destSlot = kDestSlotAny;
            }
            else if (destSlot == "current")
            {
                family.destSlot = kDestSlotCurrent;
            }
            else
            {
                family.destSlot = std::stoi(destSlot);
            }
            for (uint32_t n = 0; n < kMappingSlotCount; ++n)
            {
                family.slotPrefixes[n] =
                    xml_tools::ValueOf(xml_tools::FindAttribute(child, "prefix_slot" + std::to_string(n)));
            }
            bool ok = true;
            if (hasInstrument)
            {
                family.type = 1;
                MappingFamily& stored = mMappingFamilies.emplace_back(std::move(family));
                ok = LoadInstrumentParams(*child, stored.pages, *mDefaultMacroMappings, *mInstrumentData);
            }
            else if (hasSlot)
            {
                family.type = 2;
                MappingFamily& stored = mMappingFamilies.emplace_back(std::move(family));
                unsigned long pageCount = 0;
                std::vector<std::pair<const xml_tools::Node*, unsigned long>> slots;
                for (const xml_tools::Node* slot = child->first_node("slot"); slot != nullptr;
                     slot = slot->next_sibling("slot"))
                {
                    const unsigned long id = std::stoul(xml_tools::GetRequiredAttribute(slot, "id"));
                    pageCount = std::max(pageCount, id + 1);
                    slots.emplace_back(slot, id);
                }
                stored.pages.resize(pageCount);
                for (const auto& [slot, id] : slots)
                {
                    if (!LoadDefaultParams(*slot, stored.pages.at(id), (*mInstrumentData)[0]))
                    {
                        ok = false;
                        break;
                    }
                }
            }
            else
            {
                family.type = 0;
                family.destSlot = kDestSlotCurrent;
                family.blockIndex = blockIndex;
                family.pages.resize(1);
                MappingFamily& stored = mMappingFamilies.emplace_back(std::move(family));
                ok = LoadDefaultParams(*child, stored.pages[0], (*mInstrumentData)[0]);
            }
            if (!ok)
            {
                return false;
            }
        }
    }
    return true;
}

bool ParamMappingMgr::LoadConfig()
{
    const std::string folder = Resources::GetInstance()->GetResourcesFolder();
    const std::string path = folder + "/mapping.pref.xml";
    if (!std::ifstream(path).is_open())
    {
        QLOG_INFO("parameters", " No param mapping file : ", path);
        return true;
    }
    try
    {
        const int32_t mainInstrument = mPendingSlotStates[0].instrumentId;
        if (IsMultiPartInstrument(mainInstrument))
        {
            for (int32_t index = 0; index < kMappingProductCount; ++index)
            {
                const std::string productPath = folder + "/" +
                                                GetMappingProductCatalogue().GetProductName(index, true) + "/" +
                                                "resources" + "/" + "/mapping.pref.xml";
                if (!std::ifstream(productPath).is_open())
                {
                    continue;
                }
                const std::unique_ptr<XmlDocument> document = XmlFileDocument::Load(productPath, false);
                const xml_tools::Node* root =
                    document ? xml_tools::FindChild(&document->mDocument, "rootnode") : nullptr;
                if (root == nullptr)
                {
                    QUORVEL_THROW("Error on opening mapping XML file : " + productPath);
                }
                LoadDefaultMacros(xml_tools::FindChild(root, "defaultmappingmacro"), *mDefaultMacroMappings,
                                  *mInstrumentData, index);
            }
        }
        const std::unique_ptr<XmlDocument> document = XmlFileDocument::Load(path, false);
        const xml_tools::Node* root = document ? xml_tools::FindChild(&document->mDocument, "rootnode") : nullptr;
        if (root == nullptr)
        {
            QUORVEL_THROW("Error on opening mapping XML file : " + path);
        }
        if (!LoadMappedParams(*root, {}, 0))
        {
            QUORVEL_THROW("Load mapped parameter failed on file : " + path);
        }
        if (!IsMultiPartInstrument(mainInstrument))
        {
            const size_t macroCount = mPendingSlotStates[0].macroIds.size();
            for (size_t k = 1; k <= macroCount; ++k)
            {
                MappingFamily family;
                family.name = "Macro" + std::to_string(k) + "_Mapped";
                family.type = 0;
                family.destSlot = kDestSlotAny;
                family.defaultMapping = false;
                family.blockIndex = static_cast<int32_t>(k - 1);
                family.pages.resize(1);
                mMappingFamilies.push_back(std::move(family));
            }
        }
        std::set<std::string> names;
        auto gather = [&names](const std::vector<MappingEntry>& entries)
        {
            for (const MappingEntry& entry : entries)
            {
                for (const MappingLayout& layout : entry.layouts)
                {
                    names.insert(layout.name);
                }
            }
        };
        for (const std::vector<DefaultMacro>& macros : *mDefaultMacroMappings)
        {
            for (const DefaultMacro& macro : macros)
            {
                gather(macro.entries);
            }
        }
        for (const MappingFamily& family : mMappingFamilies)
        {
            for (const std::vector<MappingEntry>& page : family.pages)
            {
                gather(page);
            }
        }
        for (const std::string& name : names)
        {
            if (std::find(mControllerNames.begin(), mControllerNames.end(), name) == mControllerNames.end())
            {
                QUORVEL_THROW("Midi Controller name " + name +
                              " used in mapping.pref.xml not existing in controllers.pref.xml");
            }
        }
        return true;
    }
    catch (const std::exception& error)
    {
        QLOG_ERROR("parameters", "[XML] Error on parse mapping file ", path, " : ", error.what());
    }
    catch (...)
    {
        QLOG_ERROR("parameters", "[XML] Error on parse mapping file ", path, " : ");
    }
    return false;
}

// --- Processing snapshot --------------------------------------------------------------------------------------------

void ParamMappingMgr::PublishProcessSnapshot()
{
    auto snapshot = std::make_unique<MacroProcessSnapshot>();
    snapshot->states = mSlotStates;
    for (SlotMappingState& state : snapshot->states)
    {
        state.assignWidgets.clear();
        for (const auto& [name, family] : state.families)
        {
            for (const int32_t id : family.slotParamIds)
            {
                snapshot->storedTargets[id] = ReadStoredTarget(id);
            }
        }
    }
    snapshot->baseValues = mBaseValues;
    snapshot->selectedSlot = mSelectedSlot;
    snapshot->currentSlot = mCurrentSlot;

    // The replaced snapshot is freed once the processing thread no longer holds it.
    mProcessSnapshot.Publish(std::move(snapshot));
    mMappingsDirty.exchange(true);
}

} // namespace Quorvel::WrapperLib
