#include "wrapperlib/src/VST3/BaseController.h"
#include "basictools/CallbackGuard.h"
#include "wrapperlib/src/VST3/MessageListener.h"

#include "basictools/Features.h"
#include "basictools/Log.h"
#include "basictools/ModulePath.h"
#include "basictools/Resources.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

using namespace Steinberg;

namespace Quorvel::WrapperLib
{

namespace
{
// When the plug-in module's static data was initialised.
const std::chrono::steady_clock::time_point gModuleLoadTime = std::chrono::steady_clock::now();

std::mutex gConstructedMutex;
int32_t gConstructedCount = 0;

thread_local uint32_t tPartIndex = 0;

bool FileExists(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}
} // namespace

int32_t BaseController::GetConstructedCount()
{
    const std::lock_guard lock(gConstructedMutex);
    return gConstructedCount;
}

BaseController::ScopedPartIndex::ScopedPartIndex(uint32_t part) : mPrevious(tPartIndex)
{
    tPartIndex = part;
}

BaseController::ScopedPartIndex::~ScopedPartIndex()
{
    tPartIndex = mPrevious;
}

uint32_t BaseController::GetPartIndex()
{
    return tPartIndex;
}

BaseController::BaseController()
    : mPerformanceManager(std::make_unique<PerformanceManagerImpl>()),
      mListenerRegistry(std::make_unique<ParamListenerRegistry>()),
      mMainSlot0(this, mListenerRegistry.get(), &parameters, false),
      mMainSlot1(this, mListenerRegistry.get(), &mSecondContainer, true),
      mParamMappingMgr(std::make_unique<ParamMappingMgr>(this, this, &mDescriptorView)),
      mAlive(std::make_shared<std::atomic<bool>>(true))
{
    mModuleName = RemoveExtension(RemoveLibPrefix(GetFileName(GetDyLibFullPath())));
    {
        // The count and the log configuration share one mutex: the first controller loads "log.conf".
        const std::lock_guard lock(gConstructedMutex);
        mFirstConstructed = gConstructedCount == 0;
        LoadLogConfFromResources();
        ++gConstructedCount;
    }
    CLog::GetInstance()->LogValues("init", CLog::eDebug, "In : ", QUORVEL_FILE_NAME, ":", __LINE__, " [",
                                   "BaseController", "] ", static_cast<const void*>(this));
    if (mFirstConstructed)
    {
        std::weak_ptr<std::atomic<bool>> alive = mAlive;
        PerformanceManagerImpl* manager = mPerformanceManager.get();
        juce::MessageManager::callAsync(
            [alive, manager]
            {
                RunGuardedCallback("init", "Boot first message",
                                   [&]
                                   {
                                       const auto flag = alive.lock();
                                       if (flag && flag->load())
                                       {
                                           const std::chrono::duration<float> seconds =
                                               std::chrono::steady_clock::now() - gModuleLoadTime;
                                           manager->RecordValue("Boot first message", "s", seconds.count());
                                       }
                                   });
            });
    }
    LoadResources(mModuleName);
    if (mFirstConstructed)
    {
        Resources* resources = Resources::GetInstance();
        std::string folder;
        const bool inData = Resources::GetDataParentFolder(resources->GetResourcesFolder(), folder);
        while (folder.size() > 1 && folder.back() == '/')
        {
            folder.pop_back();
        }
        folder = GetParentFolder(folder);
        if (!inData)
        {
            folder += "/Shared";
        }
        ReadFeaturesFile(folder + "/features.xml", mModuleName);
    }
    mAccessibilityStatePath = Resources::GetInstance()->GetProgramDataFolder() + "/Quorvel/AccessibilityState.txt";
    EndConstructionLock();
}

BaseController::~BaseController()
{
    HoldMessageThreadUntilDestroyed();
    // A host that destroys an instance without terminate (after a failed initialize) must not leave it in the list.
    if (IsLiveController(this))
    {
        ShutdownJuceGui();
    }
    CLog::GetInstance()->LogValues("exit", CLog::eDebug, "In : ", QUORVEL_FILE_NAME, ":", __LINE__, " [",
                                   "~BaseController", "] ", static_cast<const void*>(this), " FirstCtorLastDtor::Id ",
                                   GetConstructedCount());
    if (mPlugView != nullptr)
    {
        CLog::GetInstance()->LogValues("internal", CLog::eError, "Condition failed  => ", "mPlugView == 0", "\n",
                                       "in file : ", __FILE__, ":", __LINE__, "\n",
                                       "PlugView should have been reset in terminate");
    }
    mAlive->store(false);
    bool last = false;
    {
        const std::lock_guard lock(gConstructedMutex);
        --gConstructedCount;
        last = gConstructedCount == 0;
    }
    // The logger's user count follows the controllers: the last one destroys the logger.
    ReleaseLogUser();
    (void)last;
    mProcessorsMixer.reset();
    mProcessDataManager.reset();
    mProcessorsManager.reset();
    mProcessDataClient.reset();
    mContentLoader.reset();
    mParamMappingMgr.reset();
    mOutputHWManager.reset();
    mOutputMidiManager.reset();
    mPresetManager.reset();
    // Without terminate (a failed initialize) the program lists are still registered with the SDK's update handler.
    ReleaseUnitsAndProgramLists();
    mSecondContainer.removeAll();
    parameters.removeAll();
}

// --- Interface query ------------------------------------------------------------------------------------------------

tresult PLUGIN_API BaseController::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, Vst::IMidiMapping::iid))
    {
        addRef();
        *obj = static_cast<Vst::IMidiMapping*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, nks::INKS1Plugin::iid))
    {
        addRef();
        *obj = static_cast<nks::INKS1Plugin*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, nks::INKSMetadataPlugin::iid))
    {
        addRef();
        *obj = static_cast<nks::INKSMetadataPlugin*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, Vst::IConnectionPoint::iid))
    {
        *obj = nullptr;
        return kNoInterface;
    }
    return SingleComponentEffect::queryInterface(iid, obj);
}

tresult PLUGIN_API BaseController::openAboutBox(TBool onlyCheck)
{
    // The about panel opens through the editor view once the editor library provides it.
    (void)onlyCheck;
    return kResultOk;
}

tresult PLUGIN_API BaseController::getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                               Vst::CtrlNumber midiControllerNumber, Vst::ParamID& id)
{
    return MapMidiControllerToParam(busIndex, channel, midiControllerNumber, id);
}

void BaseController::AttachListener(IStandaloneHostListener* listener)
{
    StandaloneHostNotifier::AttachListener(listener);
    if (listener == nullptr)
    {
        return;
    }
    for (const auto& [code, bytes] : mStored)
    {
        listener->OnHostNotification(code, bytes.empty() ? nullptr : bytes.data(), bytes.size());
    }
}

std::string BaseController::FloatToString(int32_t precision, float value) const
{
    if (precision < 0)
    {
        const float magnitude = std::fabs(value);
        precision = magnitude < 1.0f ? 3 : magnitude < 10.0f ? 2 : magnitude < 100.0f ? 1 : 0;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", precision, static_cast<double>(value));
    return text;
}

std::unique_ptr<UI::UIBuilder> BaseController::CreateUIBuilder(uint32_t /*processorSlot*/, uint32_t /*instrumentId*/,
                                                               juce::Component* /*root*/, double /*x*/, double /*y*/)
{
    return nullptr;
}

// --- Resources ------------------------------------------------------------------------------------------------------

void BaseController::LoadResources(const std::string& name)
{
    const std::string baseName = RemoveExtension(name);
    Resources* resources = Resources::GetInstance();

    std::string path;
    if (resources->FindFile(baseName + ".xml", path, true, false))
    {
        mParameterXmlPath = path;
    }
    else
    {
        CLog::GetInstance()->LogValues("description", CLog::eError, "[XML] Parameter XML file not found : ", name);
    }

    path.clear();
    if (resources->FindFile(baseName + "_actions.xml", path, true, false))
    {
        mMainSlot0.SetActionsPath(path);
        mMainSlot1.SetActionsPath(path);
    }
    else
    {
        CLog::GetInstance()->LogValues("description", CLog::eNotice, "There's no parameter actions XML.");
        mMainSlot0.SetActionsPath({});
        mMainSlot1.SetActionsPath({});
    }

    path.clear();
    const std::string guiName = baseName + "_gui.xml";
    if (resources->FindFile(guiName, path, true, false))
    {
        mMainSlot0.SetGuiFile(path);
        mMainSlot1.SetGuiFile(path);
    }
    else
    {
        CLog::GetInstance()->LogValues("description", CLog::eError, "[XML] GUI XML file not found: ", guiName);
    }

    const std::string folder = GetParentFolder(mParameterXmlPath);
    mControllersPrefMidiPath.clear();
    if (!mParameterXmlPath.empty())
    {
        if (FileExists(folder + "/controllers/controllers.prefmidi.xml"))
        {
            mControllersPrefMidiPath = folder + "/controllers/controllers.prefmidi.xml";
        }
        else if (FileExists(folder + "/controllers/controllers-common.prefmidi.xml"))
        {
            mControllersPrefMidiPath = folder + "/controllers/controllers-common.prefmidi.xml";
        }
    }

    CLog::GetInstance()->LogValues("description", CLog::eNotice, "Set Resources Folder to : ", folder);
    // Without a parameter file there is no folder to make the resources folder of.
    if (!folder.empty())
    {
        resources->SetResourcesFolder(folder);
        // Preferences live in the user's data folder, never beside the installed resources.
        mMainSlot0.GetPreferences().SetProductFolder(GetFileName(baseName));
        mMainSlot1.GetPreferences().SetProductFolder(GetFileName(baseName));
    }
}

// --- Slots ----------------------------------------------------------------------------------------------------------

std::pair<ISlot*, SlotEngineState*> BaseController::GetSlot(uint32_t slotNumber, uint32_t part)
{
    if (slotNumber >= GetPartCount() || part >= kPartCount)
    {
        return {nullptr, nullptr};
    }
    return {&GetMainSlot(part), &mSlotStates[part]};
}

SlotData BaseController::MakeSlotData(uint32_t slotNumber, uint32_t part)
{
    const auto [slot, state] = GetSlot(slotNumber, part);
    return SlotData{slot, state, &mDescriptorView, static_cast<int32_t>(slotNumber), part};
}

// --- Parameter access -----------------------------------------------------------------------------------------------

BaseParameter* BaseController::FindParameterInSlot(uint32_t id, const SlotData& slotData)
{
    if (id == kNoParamId)
    {
        return nullptr;
    }
    const uint32_t index = id - static_cast<uint32_t>(slotData.mSlotId) * kSlotIdStride;
    BaseParameter* parameter = nullptr;
    if (slotData.mSlot != nullptr)
    {
        if ((id & kInternalParamBit) != 0)
        {
            parameter = slotData.mSlot->GetInternalParam(index);
        }
        else
        {
            parameter = slotData.mSlot->GetVstParam(static_cast<int32_t>(index));
        }
    }
    if (parameter == nullptr)
    {
        CLog::GetInstance()->LogValues("internal", CLog::eError, "Param not found (wrong id) ",
                                       "\n[LOG] ## inParamId = ", id,
                                       "\n[LOG] ## InternalParamIds::GetParamIndex(inParamId) = ", index,
                                       "\n[LOG] ## inSlotData.mSlot->GetInternalParameterCount() = ",
                                       slotData.mSlot != nullptr ? slotData.mSlot->GetInternalParamCount() : 0,
                                       "\n[LOG] ## inSlotData.mSlot->GetVstParameterCount() = ",
                                       slotData.mSlot != nullptr ? slotData.mSlot->GetVstParamCount() : 0,
                                       "\n[LOG] ## inSlotData.mSlotInfo->mInstrumentUI = ",
                                       slotData.mSlotInfo != nullptr ? slotData.mSlotInfo->mInstrumentId : 0,
                                       "\n[LOG] ## inSlotData.mSlotId = ", slotData.mSlotId);
    }
    return parameter;
}

BaseParameter* BaseController::FindBaseParameter(uint32_t id)
{
    if (id == kNoParamId)
    {
        return nullptr;
    }
    return FindParameterInSlot(id, MakeSlotData(GetSlotOfParamId(id), GetPartIndex()));
}

BaseParameter& BaseController::GetBaseParameter(uint32_t id)
{
    BaseParameter* parameter = FindBaseParameter(id);
    if (parameter == nullptr)
    {
        CLog::GetInstance()->LogValues(
            "internal", CLog::eError, "paraminterface is null ", "\n[LOG] ## inParamId = ", id,
            "\n[LOG] ## InternalParamIds::IsInternalParam(inParamId) = ", (id & kInternalParamBit) != 0 ? 1 : 0);
        throw std::out_of_range("ParamInterface " + std::to_string(id) + " not found");
    }
    return *parameter;
}

VstParam* BaseController::FindVstParam(uint32_t id)
{
    if (id == kNoParamId)
    {
        return nullptr;
    }
    const uint32_t slot = GetSlotOfParamId(id);
    const auto [slotObject, state] = GetSlot(slot, GetPartIndex());
    (void)state;
    if (slotObject == nullptr)
    {
        return nullptr;
    }
    return slotObject->GetVstParam(static_cast<int32_t>(id - slot * kSlotIdStride));
}

std::optional<BaseController::SDataView> BaseController::FindParamValue(uint32_t id)
{
    const BaseParameter* parameter = FindBaseParameter(id);
    if (parameter == nullptr || !parameter->GetValue().IsData())
    {
        return std::nullopt;
    }
    const ParamValue& value = parameter->GetValue();
    return SDataView{value.GetBytes(), static_cast<uint32_t>(value.GetSize())};
}

float BaseController::GetParamFloatValue(uint32_t id)
{
    const BaseParameter* parameter = FindBaseParameter(id);
    if (parameter == nullptr || parameter->GetValue().IsData())
    {
        return -1.0f;
    }
    return parameter->GetValue().GetFloat();
}

std::optional<float> BaseController::GetSlotParamFloat(uint32_t id, const SlotData& slotData) const
{
    const BaseParameter* parameter = const_cast<BaseController*>(this)->FindParameterInSlot(id, slotData);
    if (parameter == nullptr || parameter->GetValue().IsData())
    {
        return std::nullopt;
    }
    return parameter->GetValue().GetFloat();
}

Vst::ParamValue PLUGIN_API BaseController::getParamNormalized(Vst::ParamID id)
{
    if (id == kNoParamId)
    {
        return 0.0;
    }
    // Any thread, no lock: the published value, which a queued host edit has already set.
    const VstParam* parameter = id < mHostParams.size() ? FindHostParam(id) : FindVstParam(id);
    if (parameter == nullptr)
    {
        return 0.0;
    }
    return parameter->GetHostValue();
}

tresult PLUGIN_API BaseController::getParameterInfo(int32 paramIndex, Vst::ParameterInfo& info)
{
    if (paramIndex >= 0 && static_cast<size_t>(paramIndex) < mHostParams.size() &&
        mHostParams[static_cast<size_t>(paramIndex)] != nullptr)
    {
        info = mHostParams[static_cast<size_t>(paramIndex)]->getInfo();
        return kResultTrue;
    }
    return SingleComponentEffect::getParameterInfo(paramIndex, info);
}

const ParameterDescriptor& BaseController::GetParamDescriptor(uint32_t id) const
{
    const uint32_t slot = GetSlotOfParamId(id);
    if (slot >= static_cast<uint32_t>(mDescriptorView.GetSlotCount()))
    {
        CLog::GetInstance()->LogValues("internal", CLog::eError, "out of range param id ", id,
                                       ". Deduced slot id :", slot);
        return GetDefaultDescriptorOfView();
    }
    const uint32_t local = id - slot * kSlotIdStride;
    return mDescriptorView.GetDescriptor(mSlotStates[0].mInstrumentId, static_cast<int32_t>(local));
}

ParameterDescriptor& BaseController::GetMutableParamDescriptor(uint32_t id)
{
    return const_cast<ParameterDescriptor&>(GetParamDescriptor(id));
}

void BaseController::SetParamTitle(uint32_t id, const std::string& title)
{
    if (id == kNoParamId)
    {
        return;
    }
    BaseParameter* parameter = FindBaseParameter(id);
    if (parameter == nullptr || parameter->GetName() == title)
    {
        return;
    }
    std::string newTitle = title;
    if (newTitle.empty())
    {
        newTitle =
            GetSlotOfParamId(id) > GetPartCount() ? GetDefaultDescriptorOfView().mName : GetParamDescriptor(id).mName;
        if (parameter->GetName() == newTitle)
        {
            return;
        }
    }
    parameter->SetName(newTitle);
    if ((id & kInternalParamBit) == 0 && componentHandler != nullptr && mInitialized && !IsPresetLoadingFlag() &&
        !mStateRestoreInProgress)
    {
        componentHandler->restartComponent(Vst::kParamTitlesChanged);
    }
}

void BaseController::SetParamDefaultNormalized(uint32_t id, float value)
{
    if (BaseParameter* parameter = FindBaseParameter(id); parameter != nullptr)
    {
        parameter->SetDefaultValue(value);
    }
}

void BaseController::SetParamValueMapping(uint32_t id, const ValueMapping& mapping)
{
    if (id != kNoParamId)
    {
        // The host parameter keeps its own mapping; the descriptor's copy serves every other reader.
        (void)FindVstParam(id);
    }
    GetMutableParamDescriptor(id).mValueMapping = mapping;
}

void BaseController::SetParamUnits(uint32_t id, const std::string& units)
{
    if (id != kNoParamId)
    {
        if (VstParam* parameter = FindVstParam(id); parameter != nullptr)
        {
            CopyUtf8ToUtf16(units, parameter->getInfo().units, 128);
        }
    }
    GetMutableParamDescriptor(id).mUnit = units;
}

namespace
{
template <typename Answer>
bool QueryByName(const BaseController& controller, const std::string& name, uint32_t instrumentId, float* defaultValue,
                 Answer answer)
{
    const std::optional<int32_t> id = ParameterDescriptors::FindParamIdByQualifiedName(instrumentId, name);
    if (!id)
    {
        return false;
    }
    const ParameterDescriptor& descriptor = controller.GetParamDescriptor(static_cast<uint32_t>(*id));
    if (defaultValue != nullptr && !descriptor.mDefaultValue.IsData())
    {
        *defaultValue = descriptor.mDefaultValue.GetFloat();
    }
    return answer(descriptor);
}
} // namespace

bool BaseController::IsParamOptimizeSaveByName(const std::string& name, float* defaultValue,
                                               uint32_t instrumentId) const
{
    return QueryByName(*this, name, instrumentId, defaultValue,
                       [](const ParameterDescriptor& d) { return d.HasFlag(ParamFlags::eOptimizeSave); });
}

bool BaseController::IsParamSavedInStateByName(const std::string& name, float* defaultValue,
                                               uint32_t instrumentId) const
{
    return QueryByName(*this, name, instrumentId, defaultValue,
                       [](const ParameterDescriptor& d) { return d.HasFlag(ParamFlags::eSavedInState); });
}

bool BaseController::IsParamSavedInPresetByName(const std::string& name, float* defaultValue,
                                                uint32_t instrumentId) const
{
    return QueryByName(*this, name, instrumentId, defaultValue,
                       [](const ParameterDescriptor& d) {
                           return !d.HasFlag(ParamFlags::eSavedInPresetIfUserChangeMacro) &&
                                  d.HasFlag(ParamFlags::eSavedInPreset);
                       });
}

bool BaseController::IsParamResetOnLoadByName(const std::string& name, uint32_t instrumentId) const
{
    return QueryByName(*this, name, instrumentId, nullptr,
                       [](const ParameterDescriptor& d) { return d.HasFlag(ParamFlags::eResetOnLoad); });
}

bool BaseController::SaveSlotPreferences(uint32_t slot, std::optional<uint32_t> id)
{
    const SlotData slotData = MakeSlotData(slot, 0);
    if (slotData.mSlot == nullptr || (slot != 0 && slotData.mSlotInfo->mInstrumentId == 0))
    {
        return true;
    }
    auto writeOne = [&](uint32_t paramId, const ParameterDescriptor& descriptor)
    {
        if (!descriptor.mDefaultValue.IsData())
        {
            slotData.mSlot->SetFloatPreference(descriptor.mName, GetParamFloatValue(paramId));
        }
        else if (const BaseParameter* parameter = FindBaseParameter(paramId); parameter != nullptr)
        {
            const ParamValue& value = parameter->GetValue();
            slotData.mSlot->SetDataPreference(descriptor.mName, value.GetBytes(), value.GetSize());
        }
    };
    if (id)
    {
        writeOne(*id, GetParamDescriptor(*id));
    }
    else if (const ParameterDescriptors* descriptors =
                 InstrumentParamDescArray::GetInstance()->FindInstrument(slotData.mSlotInfo->mInstrumentId))
    {
        for (const auto& [index, descriptor] : descriptors->GetPrefFileParams())
        {
            const uint32_t paramId = slot * kSlotIdStride + static_cast<uint32_t>(index);
            if (!descriptor->mDefaultValue.IsData() && descriptor->HasFlag(ParamFlags::eOptimizeSave) &&
                GetParamFloatValue(paramId) == descriptor->mDefaultValue.GetFloat())
            {
                continue;
            }
            writeOne(paramId, *descriptor);
        }
    }
    slotData.mSlot->SavePreferences();
    return true;
}

std::optional<uint32_t> BaseController::FindReservedParam(const char* name) const
{
    const std::optional<int32_t> id = ParameterDescriptors::FindParamIdByName(mSlotStates[0].mInstrumentId, name);
    if (!id)
    {
        return std::nullopt;
    }
    return static_cast<uint32_t>(*id);
}

bool BaseController::UpdateMPESettings(uint32_t id)
{
    auto update = [](auto& member, auto value)
    {
        if (member == value)
        {
            return false;
        }
        member = value;
        return true;
    };
    auto value = [&]()
    {
        const BaseParameter* parameter = FindBaseParameter(id);
        return parameter != nullptr ? parameter->GetValue().GetFloat() : 0.0f;
    };
    if (id == kNoParamId)
    {
        return false;
    }
    if (FindReservedParam("MPE_Enabled") == id)
    {
        return update(mMpeEnabled, value() >= 0.5f);
    }
    if (FindReservedParam("MPE_GlobalChannel") == id)
    {
        return update(mMpeGlobalChannel, value() <= 0.5f ? 0 : 15);
    }
    if (FindReservedParam("MPE_SlideCC") == id)
    {
        const auto cc = static_cast<int32_t>(std::trunc(GetParamFloatValue(id) * 120.0f));
        return update(mMpeSlideCC, std::clamp(cc, 0, 119));
    }
    if (FindReservedParam("MPE_NoteChannelsNb") == id)
    {
        const auto v = static_cast<int32_t>(std::trunc(value() * 15.0f));
        return update(mMpeNoteChannelCount, v < 1 ? 1 : v < 14 ? v + 1 : 15);
    }
    return false;
}

void BaseController::ForwardParamValue(uint32_t id, const ParameterDescriptor& descriptor, float value)
{
    if (!mInitialized && descriptor.mProcessorParamId != -1)
    {
        if (Processor::IProcessorHandler* handler = GetFirstProcessorHandler(); handler != nullptr)
        {
            handler->SetParameterValue(descriptor, value);
        }
    }
    UpdateMPESettings(id);
    if (FindReservedParam("MIDI Channel") == id)
    {
        const auto count = static_cast<int32_t>(descriptor.GetItemList().mNames.size());
        mMidiChannel = count > 0 ? std::clamp(static_cast<int32_t>(std::trunc(count * value)), 0, count - 1) : 0;
    }
}

void BaseController::ForwardParamData(uint32_t id, uint32_t size, const void* data,
                                      const ParameterDescriptor& descriptor)
{
    if (!mInitialized && descriptor.mProcessorParamId != -1)
    {
        if (Processor::IProcessorHandler* handler = GetFirstProcessorHandler(); handler != nullptr)
        {
            handler->SetParameterData(id, data, &size);
        }
    }
}

bool BaseController::IsBusyWithPresetOrState()
{
    for (uint32_t slot = 0; slot < GetPartCount(); ++slot)
    {
        const auto [slotObject, state] = GetSlot(slot, GetPartIndex());
        if (state != nullptr && state->mBusy.load())
        {
            return true;
        }
    }
    return IsPresetLoadingFlag() || mStateRestoreInProgress;
}

} // namespace Quorvel::WrapperLib
