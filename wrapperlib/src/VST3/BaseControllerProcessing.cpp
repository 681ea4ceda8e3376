// The controller's processing side: the processor host it builds at initialisation, the VST3 processing entries and
// the per-block handling with the output safety limiter.
#include "basictools/Log.h"
#include "basictools/ModulePath.h"
#include "basictools/MultiThreadLoader.h"
#include "wrapperlib/src/Remote/InstallStatistics.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/HostBlockSlicer.h"
#include "basictools/HostDetection.h"
#include "wrapperlib/src/VST3/MessageListener.h"

#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

using namespace Steinberg;

namespace Quorvel::WrapperLib
{

namespace
{
constexpr float kLimiterKnee = 2.5118864f;    // +8 dBFS
constexpr float kLimiterTop = 5.4502573f;     // where the curve reaches the ceiling
constexpr float kLimiterCeiling = 3.9810717f; // +12 dBFS

// Holds a lock word of the processor host as the message thread does.
class ScopedMessageLock
{
public:
    ScopedMessageLock(std::atomic<uint32_t>& word, std::atomic<bool>& requested) : mWord(word)
    {
        ProcessorsManager::AcquireAsMessageThread(word, requested);
    }
    ~ScopedMessageLock() { mWord.store(0); }
    ScopedMessageLock(const ScopedMessageLock&) = delete;
    ScopedMessageLock& operator=(const ScopedMessageLock&) = delete;

private:
    std::atomic<uint32_t>& mWord;
};

void LogBlockException(const char* text)
{
    CLog::GetInstance()->LogValues("internal", CLog::eError, "assert fail  => ", "false", "\n",
                                   "at file : ", QUORVEL_FILE_NAME, ":", __LINE__, "\n", text);
    try
    {
        CLog::GetInstance()->Assert("internal", "false");
    }
    catch (...)
    {
        // Nothing may leave the audio entry.
    }
}
} // namespace

// The controller as the process data manager sees it.
class ControllerProcessClient : public IProcessDataClient
{
public:
    explicit ControllerProcessClient(BaseController& controller) : mController(controller) {}

    void OnEngineMessage(int32_t origin, uint32_t id, const ParamValue& value) override
    {
        if (BaseParameter* parameter = mController.FindBaseParameter(id); parameter != nullptr)
        {
            ParamValue copy(value);
            parameter->SetValue(std::move(copy), origin, eNotifyIfChanged);
        }
    }
    bool IsProcessing() const override { return mController.mProcessing.load(); }
    void ApplyEngineValueUpdates() override
    {
        mController.RefreshEngineValues();
        if (mController.mProcessMidiAssignments != nullptr)
        {
            mController.mProcessMidiAssignments->Refresh();
        }
    }
    IMidiConfigManager* GetMidiConfigManager() override { return mController.mProcessMidiAssignments.get(); }
    uint32_t GetSlotInstrumentId(uint32_t slot) const override
    {
        return slot < mController.GetPartCount() ? mController.mSlotStates[0].mInstrumentId : 0;
    }
    const ParameterDescriptor& DescribeParamForQueue(uint32_t id, const void*) override
    {
        return mController.DescribeParamForQueue(id);
    }
    Processor::IProcessorHandler* GetProcessorHandler(uint32_t slot) override
    {
        ProcessorsManager* manager = mController.mProcessorsManager.get();
        return manager != nullptr && slot < manager->GetSlotCount() ? manager->GetCurrentSlots()[slot].handler.get()
                                                                    : nullptr;
    }
    uint32_t GetSlotCount() const override { return mController.GetPartCount(); }
    float GetParamFloatValue(uint32_t id) const override { return mController.GetParamFloatValue(id); }
    bool IsProcessorHostReady() const override { return mController.GetFirstProcessorHandler() != nullptr; }
    int32_t GetProcessorInstanceId(uint32_t slot) const override
    {
        ProcessorsManager* manager = mController.mProcessorsManager.get();
        return manager != nullptr && slot < manager->GetSlotCount() ? manager->GetCurrentSlots()[slot].processorId : -1;
    }

private:
    BaseController& mController;
};

Processor::IProcessorHandler* BaseController::GetFirstProcessorHandler()
{
    if (mProcessorsManager == nullptr || mProcessorsManager->GetSlotCount() == 0)
    {
        return nullptr;
    }
    return mProcessorsManager->GetCurrentSlots()[0].handler.get();
}

std::unique_ptr<ProcessDataManager> BaseController::CreateProcessDataManager()
{
    return std::make_unique<ProcessDataManager>();
}

bool BaseController::IsDirectVst3Host() const
{
    // The entry point names the wrapper; a host context of a wrapper may also name itself through its host name.
    const auto isWrapper = [](const std::string& name)
    { return name == kWrapperVst2 || name == kWrapperAu || name == kWrapperStandalone; };
    return !isWrapper(mWrapperName) && !isWrapper(mHostName) && !IsAAX();
}

// --- Initialisation -------------------------------------------------------------------------------------------------

namespace
{
// The host type code of a host kind (Live, Logic, FruityLoops, Cubase, Sonar, Studio One, ProTools, Main Stage,
// Garage Band, Reaper, DigitalPerformer; 0 for the others).
int32_t HostTypeCodeOf(HostKind kind)
{
    if (kind >= 1 && kind <= 4)
    {
        return 1;
    }
    if (kind >= 22 && kind <= 27)
    {
        return 4;
    }
    switch (kind)
    {
    case 7:
        return 2;
    case 15:
        return 3;
    case 11:
    case 12:
        return 5;
    case 38:
        return 6;
    case 13:
        return 7;
    case 18:
        return 8;
    case 16:
        return 9;
    case 21:
        return 10;
    case 14:
        return 11;
    default:
        return 0;
    }
}
// A failure of initialize: logged as a failed assertion. The logger's assertion check throws when the log
// configuration admits "except" for "internal"; that exception stays here, since nothing may leave a host entry.
void ReportInitFailure(const char* message, int line)
{
    try
    {
        BaseController::LogAssertFailure(message, line, QUORVEL_FILE_NAME);
    }
    catch (...)
    {
    }
}
} // namespace

int32_t BaseController::GetHostTypeCode(HostKind kind)
{
    return HostTypeCodeOf(kind);
}

tresult PLUGIN_API BaseController::initialize(FUnknown* context)
{
    const ScopedHostCallLock hostCall;
    if (mInitialized && IsDirectVst3Host())
    {
        return kResultOk;
    }
    CLog::GetInstance()->LogValues("init", CLog::eDebug, "In : ", QUORVEL_FILE_NAME, ":", __LINE__, " [", "initialize",
                                   "] ");
    CLog::GetInstance()->LogValues("description", CLog::eNotice, "VST3 32 bits");
    try
    {
        AttachToJuceGui();
        // The listener that runs posted tasks must exist before anything can post one.
        if (!IsOffMessageThread())
        {
            GetMessageListener();
        }
        SetTerminating(false);
        if (SingleComponentEffect::initialize(context) != kResultOk)
        {
            return kResultFalse;
        }
        mHostName.clear();
        if (FUnknownPtr<Vst::IHostApplication> application(context); application)
        {
            Vst::String128 name = {};
            if (application->getName(name) == kResultOk)
            {
                mHostName = juce::String(juce::CharPointer_UTF16(
                                             reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(name)))
                                .toStdString();
            }
        }
        // The NKS host interface is asked of a direct VST3 host only; the wrappers link their own.
        mNKSHostNotifier.SetVst3HostObject(IsDirectVst3Host() ? context : nullptr);
        // The preset manager and the state handler (the product controller creates them).
        CreatePresetServices();

        SlotEngineState& state = mSlotStates[0];
        if (state.mInstrumentId == 0)
        {
            state.mInstrumentId = kProductInstrumentId;
        }
        mSlotStates[1].mInstrumentId = state.mInstrumentId;
        const std::vector<std::string> controllerNames;

        const std::string fileName = GetFileName(mParameterXmlPath);
        {
            const auto start = std::chrono::steady_clock::now();
            mContentLoader = std::make_unique<ContentLoader>(state.mInstrumentId, true, controllerNames);
            const int32_t loaded =
                mParameterXmlPath.empty() ? 2 : MultiThreadLoader::LoadOnce(*mContentLoader, mParameterXmlPath);
            const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
            CLog::GetInstance()->LogValues("timing", CLog::eNotice, "Read Parameter XML " + fileName, " : ",
                                           elapsed.count(), " ms");
            if (loaded == 2)
            {
                return kResultFalse;
            }
        }
        InitDefaultPreset("");
        if (!mMainSlot0.SetInstrument(state.mInstrumentId))
        {
            return kResultFalse;
        }
        InitPartParamIdCache(0, 0);
        InitMidiControllerParamTable(state.mInstrumentId);

        // Macro mappings of slot 0.
        mParamMappingMgr->SetControllerNames(controllerNames);
        if (mPresetManager != nullptr)
        {
            if (!mParamMappingMgr->Init(mPresetManager.get(), static_cast<int32_t>(state.mInstrumentId)))
            {
                return kResultFalse;
            }
            SlotInstrumentInfo info;
            info.instrumentId = static_cast<int32_t>(state.mInstrumentId);
            mParamMappingMgr->InitializeSlot(0, info.instrumentId, info);
            mParamMappingMgr->ActivatePendingSlot(0);
        }

        try
        {
            DeclareUnitsAndProgramLists();
        }
        catch (const std::out_of_range& error)
        {
            ReportInitFailure(error.what(), __LINE__);
        }

        if (!InitProcessing())
        {
            return kResultFalse;
        }
        {
            const ScopedPartIndex part(0);
            if (mProcessorsManager != nullptr)
            {
                ScopedMessageLock lock(mProcessorsManager->CurrentLock(0), mProcessorsManager->CurrentRequested(0));
                RebindPartsToProcessors(0);
            }
        }
        RegisterReservedParamListeners();
        if (const auto panic = ParameterDescriptors::FindParamIdByName(state.mInstrumentId, "Panic"))
        {
            mPanicParamId = static_cast<uint32_t>(*panic);
        }
        const HostKind hostKind = DetectHost();
        SetCurrentHostKind(hostKind);
        // The controller compares the host kind itself (Logic, Live, FruityLoops); the code is for the statistics.
        mHostType = hostKind;
        mHostTypeCode = HostTypeCodeOf(hostKind);
        LoadMidiAssignments();
        if (mProcessMidiAssignments == nullptr)
        {
            mProcessMidiAssignments = std::make_unique<ProcessMidiAssignments>(*this);
        }
        mProcessMidiAssignments->Refresh();
        BindTailEstimate();
        // From here on host edits from other threads are queued instead of waiting for the message thread.
        mHostParams.clear();
        for (int32 i = 0; i < parameters.getParameterCount(); ++i)
        {
            mHostParams.push_back(FindVstParam(static_cast<uint32_t>(i)));
        }
        mHostEdits.Resize(static_cast<uint32_t>(mHostParams.size()));
        if (mHostEditWake == nullptr)
        {
            mHostEditWake = std::make_unique<HostEditWake>(*this);
        }
        SendInstallStatistics(mPresetManager.get());
        mInitialized = true;
        ApplySavedAccessibilityState();
    }
    catch (const std::exception& error)
    {
        ReportInitFailure(error.what(), __LINE__);
        return kResultFalse;
    }
    catch (...)
    {
        ReportInitFailure("false", __LINE__);
        return kResultFalse;
    }
    CLog::GetInstance()->LogValues("init", CLog::eDebug, "Out : ", QUORVEL_FILE_NAME, ":", __LINE__, " [", "initialize",
                                   "] ");
    return kResultOk;
}

tresult PLUGIN_API BaseController::terminate()
{
    const ScopedHostCallLock hostCall;
    ApplyPendingHostEdits();
    CLog::GetInstance()->LogValues("exit", CLog::eDebug, "In : ", QUORVEL_FILE_NAME, ":", __LINE__, " [", "terminate",
                                   "] ");
    SetTerminating(true);
    tresult result = kResultOk;
    try
    {
        ReleaseUnitsAndProgramLists();
        // The data manager first (its timer stops with it), then the streams, the mixer (joins the slot worker) and
        // the processor host (terminates every engine processor).
        mProcessDataManager.reset();
        for (const auto& [slot, instrumentId] : GetStreamBindingSlots())
        {
            UnbindEngineStreams(instrumentId, slot);
        }
        if (mProcessorsMixer != nullptr)
        {
            mProcessorsMixer->SetActive(false);
        }
        mProcessorsMixer.reset();
        mProcessorsManager.reset();
        mProcessDataClient.reset();
        mParamMappingMgr->Detach();
        ReleasePlugView();
        for (uint32_t part = 0; part < GetPartCount(); ++part)
        {
            SaveSlotPreferences(part, std::nullopt);
        }
        for (uint32_t part = 0; part < kPartCount; ++part)
        {
            GetMainSlot(part).Clear();
            mSlotStates[part].mInstrumentId = 0;
        }
        mStateHandler.reset();
        mPresetManager.reset();
    }
    catch (const std::exception& error)
    {
        CLog::GetInstance()->LogValues("internal", CLog::eError, "could not terminate with exception : ", error.what());
        result = kResultFalse;
    }
    catch (...)
    {
        CLog::GetInstance()->LogValues("internal", CLog::eError, "could not terminate");
        result = kResultFalse;
    }
    CLog::GetInstance()->LogValues("exit", CLog::eDebug, "Out : ", QUORVEL_FILE_NAME, ":", __LINE__, " [",
                                   "terminate", "] ");
    mDefaultPreset = JuceQuorvelLib::PresetData{};
    mInitialized = false;
    mNKSHostNotifier.SetVst3HostObject(nullptr);
    const tresult sdk = SingleComponentEffect::terminate();
    ShutdownJuceGui();
    return result == kResultOk ? sdk : result;
}

bool BaseController::RebindPartsToProcessors(uint32_t part)
{
    if (mProcessorsManager == nullptr)
    {
        return true;
    }
    bool result = true;
    const uint32_t parts = GetPartCount();
    for (uint32_t i = 0; i < parts && i < mProcessorsManager->GetSlotCount(); ++i)
    {
        if (part != 0 && i != part)
        {
            continue;
        }
        const auto [slot, state] = GetSlot(i, GetPartIndex());
        if (slot == nullptr || state == nullptr || state->mInstrumentId == 0)
        {
            continue;
        }
        SlotBindingContext context;
        context.slot = slot;
        context.slotInfo = state;
        context.instrumentId = state->mInstrumentId;
        context.slotIndex = i;
        context.part = GetPartIndex();
        result = mProcessorsManager->BindSlotProcessor(mProcessorsManager->GetCurrentSlots()[i], 0, context) && result;
    }
    return result;
}

bool BaseController::InitProcessing()
{
    if (mProcessingInitDone)
    {
        return true;
    }
    RemoveAllBusses();
    AddAudioOutput(STR16("Stereo Out"), Vst::SpeakerArr::kStereo);
    AddEventInput(STR16("Midi In"), 16);

    // The previous host (when any) goes after the new one exists, mixer first.
    auto manager = std::make_unique<ProcessorsManager>();
    auto dataManager = CreateProcessDataManager();
    auto mixer = std::make_unique<ProcessorsMixer>(*manager, *dataManager);
    std::swap(mProcessorsMixer, mixer);
    mixer.reset();
    std::swap(mProcessDataManager, dataManager);
    dataManager.reset();
    std::swap(mProcessorsManager, manager);
    manager.reset();
    mProcessorsMixer->SetPerformanceManager(mPerformanceManager.get());

    bool result = true;
    if (!mProcessorsManager->Init(this, mPerformanceManager.get()))
    {
        CLog::GetInstance()->LogValues("init", CLog::eError,
                                       "mProcessorsManager->Init(this) failed: ", QUORVEL_FILE_NAME, ":", __LINE__,
                                       " [ ", "bool BaseController::InitProcessing()", " ] ");
        result = false;
    }
    const auto start = std::chrono::steady_clock::now();
    if (mProcessorsManager->LoadPlugInsFactories())
    {
        if (mPerformanceManager != nullptr)
        {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            mPerformanceManager->RecordValue("Audio Engine Creation", "ms", static_cast<float>(elapsed.count()));
        }
    }
    else
    {
        CLog::GetInstance()->LogValues("init", CLog::eError,
                                       "mProcessorsManager->LoadPlugInsFactories() failed: ", QUORVEL_FILE_NAME, ":",
                                       __LINE__, " [ ", "bool BaseController::InitProcessing()", " ] ");
        result = false;
    }
    if (EngineCache* cache = mMainSlot0.GetEngineCache(); cache != nullptr)
    {
        ProcessorsManager::CacheLimits limits;
        for (const auto& [name, counts] : cache->mInstrumentCounts)
        {
            const ProcessorDescriptor& descriptor = ProcessorDescriptors::GetInstance().FindByInstanceName(name);
            if (descriptor.mIndex < 0)
            {
                QLOG_ERROR("description", "ProcessorDescriptors: processor not found: ", name);
                QLOG_ERROR("description", "Instrument name '", name, "' not linked to an audio processor.");
                continue;
            }
            limits[descriptor.mIndex] = {counts.first, counts.second};
        }
        mProcessorsManager->SetCacheConfiguration(std::move(limits), cache->mCapacity);
        if (mProcessorsManager->AreFactoriesLoaded())
        {
            mProcessorsManager->InitEngineCache();
        }
        mProcessorsManager->SetTransitionKind(static_cast<uint32_t>(std::max(cache->mTransitionKind, 0)));
        mProcessorsManager->SetWaitForAsyncLoad(cache->mWaitForAsyncLoad);
    }
    mProcessDataClient = std::make_unique<ControllerProcessClient>(*this);
    mProcessDataManager->SetUp(mProcessDataClient.get());
    if (const std::optional<uint32_t> cpu = FindReservedParam("CPU"))
    {
        mProcessorsMixer->SetLoadParamId(static_cast<int32_t>(*cpu));
    }

    if (mProcessorsManager->GetSlotCount() > 0)
    {
        ScopedMessageLock lock(mProcessorsManager->CurrentLock(0), mProcessorsManager->CurrentRequested(0));
        if (ProcessorHandler* handler = mProcessorsManager->GetCurrentSlots()[0].handler.get())
        {
            const Processor::Info_V6& info = *handler->GetInfo();
            mProcessDataManager->ResizeFeedbackStreams(0, info.mFeedbackStreamNumber);
            mMinSampleRate = info.mMinSampleRate;
            mMaxSampleRate = info.mMaxSampleRate;
            const auto minimum = static_cast<int32_t>(mMinSampleRate);
            const auto maximum = static_cast<int32_t>(mMaxSampleRate);
            StoreData(17, &minimum, sizeof(minimum));
            StoreData(18, &maximum, sizeof(maximum));
            if (info.mInputNumber != 0)
            {
                AddAudioInput(STR16("Stereo In"), Vst::SpeakerArr::kStereo);
            }
            if (info.mSideChainNumber != 0)
            {
                const bool mainBus =
                    mWrapperName == kWrapperVst2 || (mWrapperName == kWrapperStandalone && info.mInputNumber == 0);
                AddAudioInput(STR16("Sidechain"), IsAAX() ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo,
                              mainBus ? Vst::kMain : Vst::kAux);
            }
            if (info.mHasMidiOutput != 0)
            {
                AddEventOutput(STR16("Midi Out"), 0);
            }
        }
    }
    return result;
}

// --- Processing set-up ----------------------------------------------------------------------------------------------

tresult PLUGIN_API BaseController::setupProcessing(Vst::ProcessSetup& setup)
{
    const ScopedHostCallLock hostCall;
    ApplyPendingHostEdits();
    CLog::GetInstance()->LogValues("init", CLog::eNotice, QUORVEL_FILE_NAME, ":", __LINE__, " [", "setupProcessing",
                                   "] ");
    tresult result = kResultOk;
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
    {
        CLog::GetInstance()->LogValues("init", CLog::eError, QUORVEL_FILE_NAME, ":", __LINE__, " [", "setupProcessing",
                                       "] ", "AudioEffect::setupProcessing failed ");
        result = kResultFalse;
    }
    else
    {
        mProcessSetup = setup;
    }
    float rate = static_cast<float>(setup.sampleRate);
    if (rate >= mMinSampleRate && rate <= mMaxSampleRate)
    {
        mSampleRateSupported = true;
    }
    else if (mSampleRateSupported)
    {
        mSampleRateSupported = false;
        CLog::GetInstance()->LogValues("init", CLog::eWarning,
                                       "This sample rate is not supported. Please select a sample rate between ",
                                       mMinSampleRate, " Hz and ", mMaxSampleRate, " Hz.");
        // The notice (popup and restart request) is shown on the message thread.
        PostControllerMessage(BaseControllerMessageListener::eSampleRateUnsupported, 3, 0.0f);
    }
    rate = std::clamp(rate, mMinSampleRate, mMaxSampleRate);
    if (mProcessorsMixer != nullptr)
    {
        std::optional<uint32_t> blockSize;
        if (mWrapperName == kWrapperStandalone && setup.maxSamplesPerBlock >= 1 && setup.maxSamplesPerBlock <= 4095)
        {
            blockSize = static_cast<uint32_t>(setup.maxSamplesPerBlock);
        }
        mProcessorsMixer->SetSampleRate(blockSize, rate);
    }
    else
    {
        CLog::GetInstance()->LogValues("init", CLog::eError, QUORVEL_FILE_NAME, ":", __LINE__, " [", "setupProcessing",
                                       "] ", "No plugin mixer at this stage ");
    }
    if (mProcessDataManager != nullptr)
    {
        for (uint32_t slot = 0; slot < ProcessDataManager::kSlotCount; ++slot)
        {
            for (auto& stream : mProcessDataManager->GetFeedbackStreams(slot))
            {
                if (stream != nullptr)
                {
                    stream->SetRate(rate);
                }
            }
        }
        // A faulty parameter file must not take the host down: the set-up reports the failure instead.
        try
        {
            for (const auto& [slot, instrumentId] : GetStreamBindingSlots())
            {
                BindEngineStreams(instrumentId, slot);
            }
        }
        catch (const std::exception& error)
        {
            CLog::GetInstance()->LogValues("init", CLog::eError, QUORVEL_FILE_NAME, ":", __LINE__, " [",
                                           "setupProcessing", "] ", "Engine streams not bound: ", error.what());
            result = kResultFalse;
        }
    }
    const auto frames = static_cast<size_t>(std::max(mProcessSetup.maxSamplesPerBlock, 0));
    mInputCopies[0].assign(frames, 0.0f);
    mInputCopies[1].assign(frames, 0.0f);
    mSwitchState.rampStepA = static_cast<float>(200.00000447034847 / static_cast<double>(rate));
    mSwitchState.rampStepB = 0.5f / rate;
    // The tail in samples follows the host's rate.
    RefreshTailSamples();
    return result;
}

tresult PLUGIN_API BaseController::setActive(TBool state)
{
    const ScopedHostCallLock hostCall;
    ApplyPendingHostEdits();
    mHostActive = state != 0;
    if (state == 0)
    {
        SilenceOnNextBlock();
    }
    if (mProcessorsMixer != nullptr)
    {
        mProcessorsMixer->SetActive(state != 0);
        if (state == 0 && mProcessorsManager != nullptr)
        {
            // Nothing processes now: the audio an engine block still held for the host goes, so that the next
            // activation starts from silence.
            for (ProcessorSlot& current : mProcessorsManager->GetCurrentSlots())
            {
                if (current.handler != nullptr)
                {
                    current.handler->Reset();
                }
            }
            for (uint32_t slot = 0; slot < std::min<uint32_t>(mProcessorsManager->GetSlotCount(), 3); ++slot)
            {
                mSwitchState.slotState[slot] = 0;
                mSwitchState.rampState[slot] = 0;
                mSlotStates[0].mSwapState.store(0);
                mSlotStates[0].mEngineState.store(3);
            }
        }
    }
    if (state != 0 && !mProcessing.load())
    {
        SendHostEditsBeforeProcessing();
    }
    if (state != 0 && IsAAX() && mPanicParamId)
    {
        if (BaseParameter* panic = FindBaseParameter(*mPanicParamId); panic != nullptr)
        {
            panic->SetValue(ParamValue(1.0f), 2, eNotifyIfChanged);
            panic->SetValue(ParamValue(0.0f), 2, eNotifyIfChanged);
        }
    }
    return kResultOk;
}

tresult PLUGIN_API BaseController::setBusArrangements(Vst::SpeakerArrangement* inputs, int32 numIns,
                                                      Vst::SpeakerArrangement* outputs, int32 numOuts)
{
    // The buses keep the arrangements they were declared with (the engine renders stereo, the side chain has its
    // fixed layout): the host may name at most the declared buses, each with its own arrangement; anything else is
    // refused and changes nothing.
    auto matches = [](const Vst::BusList& buses, const Vst::SpeakerArrangement* arrangements, int32 count)
    {
        if (count < 0 || count > static_cast<int32>(buses.size()) || (count > 0 && arrangements == nullptr))
        {
            return false;
        }
        for (int32 i = 0; i < count; ++i)
        {
            const auto* bus = static_cast<const Vst::AudioBus*>(buses.at(static_cast<size_t>(i)).get());
            if (arrangements[i] != bus->getArrangement())
            {
                return false;
            }
        }
        return true;
    };
    return matches(mAudioInputs, inputs, numIns) && matches(mAudioOutputs, outputs, numOuts) ? kResultOk : kResultFalse;
}

uint32 PLUGIN_API BaseController::getProcessContextRequirements()
{
    using Requirements = Vst::IProcessContextRequirements;
    // ProcessorsMixer hands tempo, play state and the position in beats to the engine (tempo-synced effects, trance
    // gate, LFOs); the block slicer advances the position in beats with the tempo.
    return Requirements::kNeedTempo | Requirements::kNeedTransportState | Requirements::kNeedProjectTimeMusic;
}

uint32 PLUGIN_API BaseController::getLatencySamples()
{
    if (mProcessorsManager == nullptr || mProcessorsManager->GetSlotCount() == 0)
    {
        return 0;
    }
    const ProcessorHandler* handler = mProcessorsManager->GetCurrentSlots()[0].handler.get();
    // The engine reports no latency of its own; the host path delays the output by one engine block.
    return handler != nullptr ? handler->GetLatencySamples() : 0;
}

tresult PLUGIN_API BaseController::setProcessing(TBool state)
{
    if (state == 0)
    {
        SilenceOnNextBlock();
    }
    return kResultOk;
}

void BaseController::SilenceOnNextBlock()
{
    // A host that stops processing (or resets the plug-in by deactivating it) expects it to come back without the
    // notes, pedal and bend it had: the engine hears All Sound Off and Reset All Controllers first thing.
    if (mProcessDataManager != nullptr)
    {
        mProcessDataManager->RequestSilenceOnNextBlock();
    }
}

// --- The block ------------------------------------------------------------------------------------------------------

float BaseController::LimitSample(float x)
{
    const float magnitude = std::fabs(x);
    if (magnitude <= kLimiterKnee)
    {
        return x;
    }
    const float s = x >= 0.0f ? 1.0f : -1.0f;
    if (magnitude >= kLimiterTop)
    {
        return s * kLimiterCeiling;
    }
    return (-0.17016234f * s * x + 1.854857f) * x - 1.0736517f * s;
}

void BaseController::LimitChannel(float* samples, int32_t count)
{
    if (samples == nullptr)
    {
        return;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        if (std::fabs(samples[i]) > kLimiterKnee || std::isnan(samples[i]))
        {
            // Not-a-number samples become silence: nothing unbounded reaches the host.
            samples[i] = std::isnan(samples[i]) ? 0.0f : LimitSample(samples[i]);
        }
    }
}

void BaseController::MarkSilentOutputs(Vst::ProcessData& data)
{
    if (data.outputs == nullptr || data.numSamples < 1)
    {
        return;
    }
    for (int32 bus = 0; bus < data.numOutputs; ++bus)
    {
        Vst::AudioBusBuffers& output = data.outputs[bus];
        uint64 silent = 0;
        for (int32 c = 0; c < output.numChannels && c < 64 && output.channelBuffers32 != nullptr; ++c)
        {
            const float* samples = output.channelBuffers32[c];
            if (samples != nullptr &&
                std::all_of(samples, samples + data.numSamples, [](float x) { return x == 0.0f; }))
            {
                silent |= uint64{1} << c;
            }
        }
        output.silenceFlags = silent;
    }
}

tresult PLUGIN_API BaseController::process(Vst::ProcessData& data)
{
    // The slot mixer renders at most kMaxFrames per call: longer host blocks run as consecutive slices.
    if (data.numSamples > static_cast<int32>(ProcessorsMixer::kMaxFrames))
    {
        const tresult result = ProcessHostBlockInSlices(data, static_cast<int32_t>(ProcessorsMixer::kMaxFrames),
                                                        [this](Vst::ProcessData& slice) { return process(slice); });
        // The slices flagged their own copies of the buses: the host reads the flags of the whole block.
        MarkSilentOutputs(data);
        return result;
    }
    mProcessing.store(true);

    // A host that processes in place: the engine must see the input, not what the mixer writes.
    float** savedInputs = nullptr;
    if (data.numInputs > 0 && data.inputs != nullptr)
    {
        Vst::AudioBusBuffers& input = data.inputs[0];
        savedInputs = input.channelBuffers32;
        const int32 outputChannels = data.numOutputs > 0 ? data.outputs[0].numChannels : 0;
        const int32 n = std::min(input.numChannels, outputChannels);
        bool copied = false;
        if (input.numChannels <= 2 && n > 0 && savedInputs != nullptr && data.outputs[0].channelBuffers32 != nullptr &&
            static_cast<size_t>(std::max(data.numSamples, 0)) <= mInputCopies[0].size())
        {
            for (int32 c = 0; c < n; ++c)
            {
                mInputCopyPointers[c] = savedInputs[c];
                if (savedInputs[c] != nullptr && savedInputs[c] == data.outputs[0].channelBuffers32[c])
                {
                    std::memcpy(mInputCopies[c].data(), savedInputs[c],
                                sizeof(float) * static_cast<size_t>(data.numSamples));
                    mInputCopyPointers[c] = mInputCopies[c].data();
                    copied = true;
                }
            }
        }
        if (copied)
        {
            input.channelBuffers32 = mInputCopyPointers;
        }
        else
        {
            savedInputs = nullptr;
        }
    }

    bool failed = false;
    try
    {
        if (data.numSamples < 1 || data.numOutputs == 0)
        {
            if (data.inputParameterChanges != nullptr && mProcessorsMixer != nullptr)
            {
                mProcessorsMixer->ProcessParamsOnly(data);
            }
        }
        else if (mProcessorsMixer != nullptr && mProcessorsManager != nullptr)
        {
            mInProcessBlock = true;
            bool rendered = false;
            if (!mStateRestoreInProgress)
            {
                ApplyPendingEngineSwaps();
                rendered = mProcessorsMixer->Process(data, mSwitchState);
                mSwitchState.firstSlotFaded = 0;
                AdvanceEngineSwapFades(data.numSamples);
                mAnySlotLoading.store(mSwitchState.slotLoading[0] != 0 || mSwitchState.slotLoading[1] != 0 ||
                                      mSwitchState.slotLoading[2] != 0);
            }
            if (!rendered || !mInitialized || !mSampleRateSupported)
            {
                for (int32 bus = 0; bus < data.numOutputs; ++bus)
                {
                    Vst::AudioBusBuffers& output = data.outputs[bus];
                    for (int32 c = 0; c < output.numChannels && output.channelBuffers32 != nullptr; ++c)
                    {
                        if (output.channelBuffers32[c] != nullptr)
                        {
                            std::memset(output.channelBuffers32[c], 0,
                                        sizeof(float) * static_cast<size_t>(data.numSamples));
                        }
                    }
                }
            }
            mInProcessBlock = false;
        }
    }
    catch (const std::exception& error)
    {
        failed = true;
        LogBlockException((std::string("Error in BaseController process : ") + error.what()).c_str());
    }
    catch (...)
    {
        failed = true;
        LogBlockException("Unknown error in BaseController process");
    }
    mInProcessBlock = false;

    for (int32 bus = 0; bus < data.numOutputs && data.outputs != nullptr; ++bus)
    {
        Vst::AudioBusBuffers& output = data.outputs[bus];
        for (int32 c = 0; c < output.numChannels && output.channelBuffers32 != nullptr; ++c)
        {
            LimitChannel(output.channelBuffers32[c], data.numSamples);
        }
    }
    // Hosts skip the processing that follows a silent output (effects, meters, mixing).
    MarkSilentOutputs(data);
    if (savedInputs != nullptr)
    {
        data.inputs[0].channelBuffers32 = savedInputs;
    }
    mInputCopyPointers[0] = mInputCopyPointers[1] = nullptr;
    return failed ? kResultFalse : kResultOk;
}

} // namespace Quorvel::WrapperLib
