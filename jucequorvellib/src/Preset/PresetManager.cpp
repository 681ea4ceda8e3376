#include "jucequorvellib/src/Preset/PresetManager.h"

#include "basictools/Log.h"
#include "basictools/Resources.h"
#include "basictools/ScopedTiming.h"
#include "basictools/CallbackGuard.h"

#include <juce_events/juce_events.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace Quorvel::WrapperLib
{

namespace
{
constexpr int32_t kProductInstrument = 106;
constexpr int32_t kRefreshReasonPresetLoad = 4;

bool IsOnMessageThread()
{
    const juce::MessageManager* manager = juce::MessageManager::getInstanceWithoutCreating();
    // A thread holding the message manager lock (a host call) acts as the message thread.
    return manager != nullptr && manager->currentThreadHasLockedMessageManager();
}

std::string ModeMarkerFolder()
{
    return Resources::GetInstance()->GetProgramDataFolder() + "/" + "Quorvel" + "/";
}
} // namespace

PresetManager::PresetManager(IPresetControllerLink* controller)
    : IPresetManager(std::make_unique<AsyncPresetLoader>(this, controller)), mController(controller)
{
    mPresetParamWrapper = std::make_unique<PresetParamWrapper>(this, controller);
    const JuceQuorvelLib::SModeMarkers markers = PresetData::ReadModeMarkerFiles();
    mSoundDesignFileExists = markers.mSoundDesignFilePresent;
    mSoundDesignMode = markers.mSoundDesignMode;
    mValidatorMode = markers.mValidatorMode;
    mCurrentPreset.mId.mInstrumentId = kProductInstrument;
    mCreationTime = std::chrono::system_clock::now();
}

PresetManager::~PresetManager()
{
    mAlive->store(false);
    // The worker may be inside step one, which uses the wrapper: end it before the base destroys the wrapper.
    mPresetLoader->Stop();
}

// --- Loading state --------------------------------------------------------------------------------------------------

bool PresetManager::IsSettingState() const
{
    return mController != nullptr && mController->IsRestoringState();
}

bool PresetManager::IsPresetLoadPending() const
{
    return mController != nullptr && mController->IsLoadPending();
}

bool PresetManager::IsPresetLoading() const
{
    return mController != nullptr && mController->IsLoading();
}

void PresetManager::SetPresetLoadPending(bool pending)
{
    if (mController != nullptr)
    {
        mController->SetLoadPending(pending);
    }
}

void PresetManager::SetPresetLoading(bool loading, uint32_t part)
{
    if (mController == nullptr)
    {
        return;
    }
    mController->SetLoading(loading);
    if (part == 0 && !mController->IsRestoringState())
    {
        if (const std::optional<uint32_t> id = mController->GetWellKnownParamId(eWellKnownPresetLoading, 0); id)
        {
            CLog::GetInstance()->LogValues("audio_engine", CLog::eNotice, "[Controller] set param PresetLoading to ",
                                           loading ? 1 : 0);
            mController->OnEngineMessage(2, *id, ParamValue(loading ? 1.0f : 0.0f));
        }
    }
    if (loading)
    {
        mController->StorePresetStateForUndo(0);
        return;
    }
    mController->PushPresetUndoableChange();
    for (IListener* listener : mListeners)
    {
        listener->OnPresetChangeDone();
    }
}

void PresetManager::UpdatePresetModeParam(uint32_t part)
{
    if (mController == nullptr)
    {
        return;
    }
    const std::optional<uint32_t> id = mController->GetWellKnownParamId(eWellKnownPresetMode, part);
    if (!id)
    {
        return;
    }
    int32_t mode = mCurrentPreset.mId.mMode;
    if (part > 0 && part - 1 < mCurrentPreset.mPartIds.size())
    {
        mode = mCurrentPreset.mPartIds[part - 1].mMode;
    }
    mController->OnEngineMessage(2, *id, ParamValue(mode == 1 ? 1.0f : 0.0f));
}

void PresetManager::SetCurrentPreset(const PresetData& preset, const std::string& path, uint32_t part)
{
    // The usage record describes the preset being left.
    RecordPresetUsage();
    IPresetManager::SetCurrentPreset(preset, path, part);
    if (JuceQuorvelLib::IsMultiPartKind(mCurrentPreset.mId.mInstrumentId) && part == 0 && mCurrentPreset.mId.mMode == 0)
    {
        part = 1;
    }
    UpdatePresetModeParam(part);
}

bool PresetManager::ConvertToMulti()
{
    if (mPresetLoader->IsLoadingFlagSet())
    {
        CLog::GetInstance()->LogValues("preset", CLog::eWarning, "Cannot convert to multi during a preset load");
        return false;
    }
    ApplyMultiModeToCurrentIdentity();
    IPresetManager::ConvertToMulti();
    mPresetLoader->ClearLoadingFlag();
    return true;
}

bool PresetManager::ConvertToSingle(int32_t part)
{
    if (mPresetLoader->IsLoadingFlagSet())
    {
        CLog::GetInstance()->LogValues("preset", CLog::eWarning, "Cannot come back to single during a preset load");
        return false;
    }
    ApplySingleModeToCurrentIdentity(part);
    IPresetManager::ConvertToSingle(part);
    mPresetLoader->ClearLoadingFlag();
    return true;
}

void PresetManager::SetSoundDesignMode(bool on)
{
    mSoundDesignMode = on;
    std::ofstream file(ModeMarkerFolder() + "sounddesignmode.txt", std::ios::binary | std::ios::trunc);
    if (file.is_open())
    {
        file << (on ? '1' : '0');
    }
}

// --- The two steps of a load ----------------------------------------------------------------------------------------

bool PresetManager::IsPresetVersionSupported(const PresetData& data)
{
    auto supported = [this](int32_t instrument, const std::string& presetVersion)
    {
        const std::string instrumentVersion = mPresetParamWrapper->GetInstrumentVersion(instrument);
        if (instrumentVersion.empty() || presetVersion.empty())
        {
            return true;
        }
        return JuceQuorvelLib::ParseMajorMinorVersion(presetVersion) <=
               JuceQuorvelLib::ParseMajorMinorVersion(instrumentVersion);
    };
    if (data.mId.mInstrumentId == 60)
    {
        for (const JuceQuorvelLib::PresetDataId& part : data.mPartIds)
        {
            if (part.mInstrumentId != 0 && !supported(part.mInstrumentId, part.mInstrumentVersion))
            {
                return false;
            }
        }
        return true;
    }
    return supported(data.mId.mInstrumentId, data.mId.mInstrumentVersion);
}

bool PresetManager::Load(PresetData& data, const PresetToLoadInfo& info)
{
    // The message thread cannot wait for a step two that it must run itself.
    if (IsOnMessageThread() && (mStep2Pending.load() || mStep2Running.load()))
    {
        return true;
    }
    const int32_t async = info.mAsync;
    while (mStep2Pending.load())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (mAbortWait.load())
        {
            return false;
        }
        // A synchronous load on the message thread may be waiting for this thread: the request is superseded.
        if (mPresetLoader->IsCancelRequested())
        {
            return true;
        }
    }
    std::unique_lock lock(mLoadMutex);
    CheckPresetParamWrapper();
    if (mController != nullptr && mController->IsProcessing() && mController->SwapsSoundEngines())
    {
        mController->ReleaseSlotProcessors();
        if (mController->IsProcessing())
        {
            mController->WaitForSlotProcessorIdle(info.mSlot);
        }
        mController->ResetSlotSwitchStates(info.mSlot);
    }
    // Step one stamps the instrument's own versions into the record: the check needs the versions it was saved with.
    PresetData savedVersions;
    savedVersions.mId = data.mId;
    savedVersions.mPartIds = data.mPartIds;
    SetPresetLoadPending(true);
    const int32_t status = mPresetLoader->LoadPresetData(data, info, *mPresetParamWrapper);
    SetPresetLoadPending(false);
    if (status == JuceQuorvelLib::PresetLoader::kLoadFailed)
    {
        return false;
    }
    if (status == JuceQuorvelLib::PresetLoader::kLoadSuperseded)
    {
        return true;
    }
    if (!IsPresetVersionSupported(savedVersions))
    {
        CLog::GetInstance()->LogValues("preset", CLog::eError, "Preset ", data.mId.mName, " needs instrument version ",
                                       savedVersions.mId.mInstrumentVersion, " or newer");
        return false;
    }
    mStep2Pending.store(true);
    lock.unlock();

    SStep2Task task{data, info, async};
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && !IsOnMessageThread())
    {
        std::weak_ptr<std::atomic<bool>> alive = mAlive;
        juce::MessageManager::callAsync(
            [this, alive, task = std::move(task)]
            {
                WrapperLib::RunGuardedCallback("preset", "LoadPresetStep2",
                                               [&]
                                               {
                                                   const auto flag = alive.lock();
                                                   if (flag && flag->load())
                                                   {
                                                       LoadPresetStep2(task);
                                                   }
                                               });
            });
        return true;
    }
    return LoadPresetStep2(task);
}

bool PresetManager::LoadPresetStep2(const SStep2Task& task)
{
    if (mStep2Running.load())
    {
        return false;
    }
    if (mController == nullptr)
    {
        mStep2Pending.store(false);
        return true;
    }
    if (std::filesystem::path(mPresetLoader->GetCurrentRequest().mPath) != std::filesystem::path(task.mInfo.mPath))
    {
        // A newer load has begun since step one.
        mStep2Pending.store(false);
        return true;
    }
    if (mStep2Running.exchange(true))
    {
        return false;
    }
    const uint32_t part = task.mInfo.mSlot;
    const auto slotSet = static_cast<uint32_t>(task.mAsync);
    bool result = false;
    {
        const ScopedTiming timer("Load '" + task.mData.mId.mName + "' Step 2", CLog::eNotice);
        const std::lock_guard lock(mLoadMutex);
        mStep2Pending.store(false);

        bool swapped = false;
        if (mController->IsProcessing() && mController->SwapsSoundEngines())
        {
            const auto instrument = static_cast<uint32_t>(task.mData.mId.mInstrumentId);
            if (part == 0)
            {
                const bool multi = JuceQuorvelLib::IsMultiPartKind(task.mData.mId.mInstrumentId);
                const auto part1 = multi ? static_cast<uint32_t>(task.mData.mId.mInstrumentPart1) : 0u;
                const auto part2 = multi ? static_cast<uint32_t>(task.mData.mId.mInstrumentPart2) : 0u;
                mController->SwapSoundEngine(instrument, part1, part2, slotSet);
            }
            else
            {
                mController->SwapSoundEngineForSlot(part, instrument, slotSet);
            }
            mController->ReleaseSlotProcessors();
            swapped = true;
        }
        else if (!mController->IsProcessing())
        {
            mController->WaitForSlotProcessorIdle(part);
        }
        SetPresetLoading(true, part);
        mController->LockSlotProcessing(true, part);
        // The engines are never left locked, whatever a step below throws.
        struct SUnlock
        {
            IPresetControllerLink* mLink;
            uint32_t mPart;
            ~SUnlock() { mLink->LockSlotProcessing(false, mPart); }
        } unlock{mController, part};
        if (task.mAsync == 1)
        {
            mController->ReconcilePreparedSlot(part);
        }
        if (part == 0)
        {
            mController->ResetMacroAssignments();
        }
        if (!swapped)
        {
            mController->ClearSlotState(part);
        }
        mController->ExchangePartSlots(part, task.mInfo.mExchange);
        mController->CommitPreparedSlot(part, slotSet);
        const bool actionsChanged = mController->ApplyPartLoadActions(part);
        mController->RefreshPartActions(part);
        result = mController->RebindPartsToProcessors(part, 0);
        SetCurrentPreset(task.mData, task.mInfo.mPath, part);
        mController->SelectMacroSlot(part);
        mController->LockSlotProcessing(false, part);
        if (mPresetBrowserController)
        {
            mPresetBrowserController->OnCurrentPresetLoaded(task.mData);
        }
        mController->RefreshChangedParts(part, kRefreshReasonPresetLoad);
        mController->RefreshHardwareDisplay();
        if (!mController->IsRestoringState())
        {
            mController->RestartComponentValues();
        }
        if (task.mAsync == 1)
        {
            if (actionsChanged || task.mInfo.mMarkModified)
            {
                mCurrentPresetModified = true;
                NotifyListenersPresetLoaded();
            }
            if (mPresetBrowserController)
            {
                mPresetBrowserController->OnPresetLoadDone(part != 0);
            }
            else
            {
                CLog::GetInstance()->LogValues("preset", CLog::eError,
                                               "The preset Browser Controller hasn't been created yet");
            }
        }
        // The load is over: the loading flag and "PresetLoading" go back, and the load becomes one undo step.
        SetPresetLoading(false, part);
    }
    mStep2Running.store(false);
    return result;
}

// --- Usage statistics -----------------------------------------------------------------------------------------------

void PresetManager::RecordStatisticsEvent(const std::string& category, const std::string& event,
                                          nlohmann::json content, int32_t revision)
{
    mStatistics.RecordEvent(category, event, std::move(content), revision);
}

void PresetManager::RecordStatisticsEventNoContent(const std::string& category, const std::string& event,
                                                   int32_t revision)
{
    mStatistics.RecordEventNoContent(category, event, revision);
}

void PresetManager::MergeStatistics(const nlohmann::json& patch)
{
    mStatistics.Merge(patch);
}

void PresetManager::RecordPresetUsage()
{
    const IPresetServicesLink* services = Services();
    const bool initialised = mController != nullptr && (services == nullptr || services->IsControllerInitialised());
    mStatistics.RecordPresetUsage(initialised, mCurrentPreset.mId);
}

void PresetManager::WriteSessionData()
{
    mStatistics.WriteSessionData();
}

} // namespace Quorvel::WrapperLib
