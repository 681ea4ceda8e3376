#include "jucequorvellib/src/Preset/PresetManagerBase.h"

#include "jucequorvellib/src/Preset/PresetLayoutConversions.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/ModulePath.h"
#include "basictools/Resources.h"
#include "basictools/params/ParameterDescriptors.h"
#include "basictools/CallbackGuard.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace Quorvel::JuceQuorvelLib
{

namespace
{
bool IsOnMessageThread()
{
    const juce::MessageManager* manager = juce::MessageManager::getInstanceWithoutCreating();
    // A thread holding the message manager lock (a host call) acts as the message thread.
    return manager != nullptr && manager->currentThreadHasLockedMessageManager();
}

} // namespace

// --- PresetLoader ---------------------------------------------------------------------------------------------------

void PresetLoader::Load(const PresetToLoadInfo& info)
{
    PresetData data;
    if (InitPresetToLoad(info, data, 1) == kLoadApplied)
    {
        ApplyPreset(info, data);
    }
}

int32_t PresetLoader::LoadPresetData(PresetData& data, const PresetToLoadInfo& info, IPresetParamWrapper& wrapper)
{
    const bool stateRestore = mPresetManager != nullptr && mPresetManager->IsSettingState();
    return LoadPreset(data, info.mSlot, wrapper, stateRestore, info.mAsync) ? kLoadApplied : kLoadFailed;
}

int32_t PresetLoader::InitPresetToLoad(const PresetToLoadInfo& info, PresetData& data, int32_t /*synchronous*/)
{
    {
        const std::unique_lock lock(mRequestMutex);
        mCurrentRequest = info;
    }
    mLoadingFlag.store(true);
    if (!PresetData::ReadPresetFile(info.mPath, data, info.mReadMode))
    {
        CLog::GetInstance()->LogValues("preset", CLog::eError, "Cannot read preset file ", info.mPath);
        mLoadingFlag.store(false);
        return kLoadFailed;
    }
    return kLoadApplied;
}

bool PresetLoader::ApplyPreset(const PresetToLoadInfo& info, PresetData& data)
{
    if (data.mId.mName.empty() || data.mId.mBank.empty())
    {
        CLog::GetInstance()->LogValues("preset", CLog::eError, "Preset without name or bank: ", info.mPath);
        mLoadingFlag.store(false);
        return false;
    }
    if (info.mSlot == 0)
    {
        const std::unique_lock lock(mRequestMutex);
        mLastLoadedPath = info.mPath;
    }
    const bool loaded = mPresetManager != nullptr && mPresetManager->Load(data, info);
    mLoadingFlag.store(false);
    if (loaded && info.mAsync == 0 && mPresetManager != nullptr)
    {
        if (info.mMarkModified)
        {
            mPresetManager->SetCurrentPresetModified(true);
            mPresetManager->PostListenerMessage(IPresetManager::kMessagePresetLoaded);
        }
        if (IPresetBrowserController* browser = mPresetManager->FindPresetBrowserController(); browser != nullptr)
        {
            browser->OnPresetLoadDone(info.mSlot != 0);
        }
    }
    return loaded;
}

bool PresetLoader::LoadPreset(PresetData& data, uint32_t part, IPresetParamWrapper& wrapper, bool stateRestore,
                              int32_t slotSet)
{
    if (stateRestore)
    {
        wrapper.SetupForStateRestore();
    }
    else
    {
        wrapper.SetupForPresetLoad();
    }
    return wrapper.ApplyPresetToPart(data, part, static_cast<uint32_t>(slotSet));
}

PresetLoader::PresetToLoadInfo PresetLoader::GetCurrentRequest() const
{
    const std::shared_lock lock(mRequestMutex);
    return mCurrentRequest;
}

std::string PresetLoader::GetLastLoadedPath() const
{
    const std::shared_lock lock(mRequestMutex);
    return mLastLoadedPath;
}

// --- Listener messages ----------------------------------------------------------------------------------------------

void IPresetManagerMessageListener::handleMessage(const juce::Message& message)
{
    WrapperLib::RunGuardedCallback("preset", "IPresetManagerMessageListener::handleMessage",
                                   [&] { DeliverMessage(message); });
}

void IPresetManagerMessageListener::DeliverMessage(const juce::Message& message)
{
    const auto* presetMessage = dynamic_cast<const Message*>(&message);
    if (presetMessage == nullptr)
    {
        return;
    }
    for (IPresetManager::IListener* listener : mManager.mListeners)
    {
        switch (presetMessage->mKind)
        {
        case IPresetManager::kMessageCurrentPresetChanged:
            listener->OnCurrentPresetChanged(mManager.mChangedIdentity, mManager.mChangedPart,
                                             mManager.mChangedSubIndex);
            break;
        case IPresetManager::kMessagePresetLoaded:
            listener->OnPresetLoaded();
            break;
        case IPresetManager::kMessageManagerChanged:
            listener->OnPresetManagerChanged();
            break;
        default:
            return;
        }
    }
}

// --- IPresetManager -------------------------------------------------------------------------------------------------

IPresetManager::IPresetManager(std::unique_ptr<PresetLoader> loader)
    : mMessageListener(*this), mPresetLoader(loader ? std::move(loader) : std::make_unique<PresetLoader>(this)),
      mResourcesFolder(Resources::GetInstance()->GetResourcesFolder())
{
}

IPresetManager::~IPresetManager() = default;

void IPresetManager::PostListenerMessage(int32_t kind)
{
    // Without a message manager there is no message thread to post to: the caller's thread is the only one.
    if (IsOnMessageThread() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        mMessageListener.handleMessage(IPresetManagerMessageListener::Message(kind));
        return;
    }
    mMessageListener.postMessage(new IPresetManagerMessageListener::Message(kind));
}

void IPresetManager::NotifyListenersPresetLoaded()
{
    for (IListener* listener : mListeners)
    {
        listener->OnPresetLoaded();
    }
}

void IPresetManager::NotifyCurrentPresetChanged(int32_t part)
{
    mCurrentPresetModified = true;
    if (!mListeners.empty())
    {
        mChangedIdentity = mCurrentPreset.mId;
        mChangedPart = part;
        mChangedSubIndex = -1;
        PostListenerMessage(kMessageCurrentPresetChanged);
    }
}

void IPresetManager::NotifyPresetEdited(uint32_t /*id*/, uint32_t part, uint32_t subIndex)
{
    mCurrentPresetModified = true;
    PresetDataId changed;
    int32_t changedSubIndex = -1;
    if (part != 0)
    {
        if (part - 1 >= mCurrentPreset.mPartIds.size())
        {
            return;
        }
        const PresetDataId& partId = mCurrentPreset.mPartIds[part - 1];
        const std::vector<PresetDataId>* list =
            part - 1 < mCurrentPreset.mPartIdLists.size() ? &mCurrentPreset.mPartIdLists[part - 1] : nullptr;
        if (partId.mMode == 1 && list != nullptr && subIndex < list->size())
        {
            changed = (*list)[subIndex];
            changedSubIndex = static_cast<int32_t>(subIndex);
        }
        else
        {
            changed = partId;
        }
    }
    else if (mCurrentPreset.mId.mMode == 1 && subIndex < mCurrentPreset.mPartIds.size())
    {
        changed = mCurrentPreset.mPartIds[subIndex];
        changedSubIndex = static_cast<int32_t>(subIndex);
    }
    else
    {
        changed = mCurrentPreset.mId;
    }
    if (mListeners.empty())
    {
        return;
    }
    mChangedIdentity = std::move(changed);
    mChangedPart = static_cast<int32_t>(part);
    mChangedSubIndex = changedSubIndex;
    PostListenerMessage(kMessageCurrentPresetChanged);
}

void IPresetManager::LoadPreset(const PresetLoader::PresetToLoadInfo& info)
{
    mPresetLoader->Load(info);
}

bool IPresetManager::Load(PresetData& data, const PresetLoader::PresetToLoadInfo& info)
{
    CheckPresetParamWrapper();
    const int32_t status = mPresetLoader->LoadPresetData(data, info, *mPresetParamWrapper);
    if (status == PresetLoader::kLoadFailed)
    {
        return false;
    }
    if (status == PresetLoader::kLoadApplied)
    {
        SetCurrentPreset(data, info.mPath, info.mSlot);
    }
    return true;
}

void IPresetManager::SetCurrentPreset(const PresetData& preset, const std::string& path, uint32_t part)
{
    mCurrentPart = part;
    mCurrentPresetPath = path;
    if (path.empty())
    {
        const std::string folder = PresetData::GetInstrumentFolder(GetPresetsFolder(), preset.mId.mInstrumentId);
        mCurrentPresetPath = PresetData::MakePresetFilePath(folder, preset.mId);
        CLog::GetInstance()->LogValues("preset", CLog::eInfo, "SetCurrentPreset -> Got an empty path, set path to ",
                                       mCurrentPresetPath);
    }
    if (part == 0)
    {
        mCurrentPreset = preset;
        mCurrentPreset.mPartIdLists.resize(mCurrentPreset.mPartIds.size());
        mCurrentPresetModified = false;
    }
    else if (preset.mId.mMode == 0)
    {
        mCurrentPreset = preset;
        mCurrentPresetModified = false;
    }
    else
    {
        if (mCurrentPreset.mPartIds.empty())
        {
            PresetLayout::ConvertPresetToPrismDeckSlot(mCurrentPreset, part, preset.mId.mMode);
        }
        mCurrentPreset.mPartIdLists.resize(mCurrentPreset.mPartIds.size());
        PresetLayout::RemoveSlot(mCurrentPreset, part);
        if (part - 1 < preset.mPartIds.size())
        {
            // A part beyond the current part identities ends here (std::out_of_range).
            mCurrentPreset.mPartIds.at(part - 1) = preset.mPartIds[part - 1];
            if (part - 1 < preset.mPartIdLists.size())
            {
                mCurrentPreset.mPartIdLists.at(part - 1) = preset.mPartIdLists[part - 1];
            }
            const PresetDataId& partId = preset.mPartIds[part - 1];
            int32_t instrument = 0;
            if (part == 1)
            {
                instrument = mCurrentPreset.mId.mInstrumentPart1 = partId.mInstrumentId;
                mCurrentPreset.mId.mInstrumentPart1VariationIdx = partId.mVariationIndex;
            }
            else if (part == 2)
            {
                instrument = mCurrentPreset.mId.mInstrumentPart2 = partId.mInstrumentId;
                mCurrentPreset.mId.mInstrumentPart2VariationIdx = partId.mVariationIndex;
            }
            if ((part == 1 || part == 2) && instrument == 0)
            {
                mCurrentPreset.mId.mMode = 1;
            }
        }
        for (const auto& [name, value] : preset.mValues)
        {
            mCurrentPreset.mValues[name] = value;
        }
        for (const auto& [name, text] : preset.mTexts)
        {
            mCurrentPreset.mTexts[name] = text;
        }
    }
    if (mPresetParamWrapper)
    {
        StampInstrumentVersions(*mPresetParamWrapper, mCurrentPreset);
    }
    PostListenerMessage(kMessagePresetLoaded);
}

void IPresetManager::SetCurrentPresetId(const PresetDataId& id, uint32_t kind)
{
    PresetDataId& current = mCurrentPreset.mId;
    current = id;
    if (!IsMultiPartKind(static_cast<int32_t>(kind)))
    {
        return;
    }
    const int32_t instrument = id.mInstrumentId;
    if (!IsMultiPartKind(instrument))
    {
        current.mMode = 0;
    }
    current.mInstrumentPart1 = instrument;
    current.mInstVersionPart1 = current.mInstrumentVersion;
    current.mInstrumentId = static_cast<int32_t>(kind);
    current.mInstrumentVersion = current.mPDVersionLast;
    if (current.mMode == 0)
    {
        mCurrentPreset.mPartIds = {id, PresetDataId{}};
    }
}

void IPresetManager::StampInstrumentVersions(IPresetParamWrapper& wrapper, PresetData& preset)
{
    preset.mId.mInstrumentVersion = wrapper.GetInstrumentVersion(preset.mId.mInstrumentId);
    for (size_t i = 0; i < preset.mPartIds.size(); ++i)
    {
        PresetDataId& partId = preset.mPartIds[i];
        partId.mInstrumentVersion = wrapper.GetInstrumentVersion(partId.mInstrumentId);
        if (i == 0)
        {
            preset.mId.mInstVersionPart1 = partId.mInstrumentVersion;
        }
        else if (i == 1)
        {
            preset.mId.mInstVersionPart2 = partId.mInstrumentVersion;
        }
    }
    for (auto& list : preset.mPartIdLists)
    {
        for (PresetDataId& entry : list)
        {
            entry.mInstrumentVersion = wrapper.GetInstrumentVersion(entry.mInstrumentId);
        }
    }
}

PresetData IPresetManager::GetPresetForSlot(IPresetParamWrapper& wrapper, uint32_t part, uint32_t slotSet)
{
    PresetData result = mCurrentPreset;
    wrapper.StripUnfilteredValues(result, part, slotSet);
    for (const uint32_t id : wrapper.GetParamIds(part, slotSet))
    {
        wrapper.StoreParamValue(result, id, slotSet);
    }
    return result;
}

PresetData IPresetManager::GetLivePresetDataForPart(uint32_t part)
{
    // Without a wrapper there are no live values to add.
    if (!mPresetParamWrapper)
    {
        return mCurrentPreset;
    }
    mPresetParamWrapper->SetupForPresetSave();
    return GetPresetForSlot(*mPresetParamWrapper, part, 0);
}

bool IPresetManager::WriteCurrentPresetToTemporaryFile(std::string& path)
{
    PresetData preset = mPresetParamWrapper ? GetPresetForSlot(*mPresetParamWrapper, 0, 0) : mCurrentPreset;
    const std::string folder = GetTemporaryFolder();
    path = folder + "/" + preset.mId.mName;
    // The name becomes one file name: a name that would leave the folder is refused.
    if (!PresetData::IsSafePathElement(preset.mId.mName))
    {
        CLog::GetInstance()->LogValues("preset", CLog::eError, "Cannot write a temporary preset named ",
                                       preset.mId.mName);
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return PresetData::WritePresetFile(path, preset);
}

bool IPresetManager::ConvertToMulti()
{
    mCurrentPresetModified = true;
    PostListenerMessage(kMessagePresetLoaded);
    return true;
}

bool IPresetManager::ConvertToSingle(int32_t /*part*/)
{
    PostListenerMessage(kMessagePresetLoaded);
    return true;
}

std::string IPresetManager::GetPresetsFolder() const
{
    if (mPresetBrowserController)
    {
        return GetParentFolder(mPresetBrowserController->GetDatabasePath());
    }
    return PresetData::GetPresetsFolder();
}

IPresetBrowserController& IPresetManager::GetPresetBrowserController() const
{
    if (!mPresetBrowserController)
    {
        throw std::runtime_error("The preset Browser Controller hasn't been created yet");
    }
    return *mPresetBrowserController;
}

void IPresetManager::CheckPresetParamWrapper() const
{
    if (!mPresetParamWrapper)
    {
        QUORVEL_THROW("You need to define a mPresetParamWrapper to use this function ");
    }
}

} // namespace Quorvel::JuceQuorvelLib
