#include "wrapperlib/src/VST3/Vst2Wrapper.h"

#include "wrapperlib/src/VST3/BaseController.h"
#include "basictools/CallbackGuard.h"
#include "wrapperlib/src/VST3/JuceGuiLayer.h"
#include "wrapperlib/src/VST3/Vst2BlockChanges.h"
#include "wrapperlib/src/VST3/Vst2EventList.h"
#include "wrapperlib/src/VST3/Vst2HostLink.h"

#include <juce_events/juce_events.h>

#include <pluginterfaces/base/ustring.h>
#include <pluginterfaces/gui/iplugview.h>
#include <public.sdk/source/common/memorystream.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Quorvel::WrapperLib
{

// Hands the controller, on its message thread, the values the audio thread set or received.
class Vst2ControllerFeed : public juce::Timer
{
public:
    explicit Vst2ControllerFeed(Vst2Wrapper& wrapper) : mWrapper(wrapper) {}
    void timerCallback() override
    {
        RunGuardedCallback("parameters", "Vst2ControllerFeed::timerCallback", [this] { mWrapper.FeedController(); });
    }

private:
    Vst2Wrapper& mWrapper;
};

namespace
{
void CopyText(void* destination, const std::string& text, size_t capacity)
{
    if (destination == nullptr || capacity == 0)
    {
        return;
    }
    const size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(destination, text.data(), length);
    static_cast<char*>(destination)[length] = '\0';
}

std::string ToUtf8(const TChar* text)
{
    std::string result;
    for (; text != nullptr && *text != 0; ++text)
    {
        result += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return result;
}

bool ContainsNoCase(const std::string& text, const std::string& word)
{
    const auto it = std::search(
        text.begin(), text.end(), word.begin(), word.end(),
        [](char a, char b)
        { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
    return it != text.end();
}

bool EqualsNoCase(const char* a, const char* b)
{
    return strcasecmp(a, b) == 0;
}

// "major.minor.patch" as the VST2 version number 0xMMmmpp.
int32_t VersionNumber(const std::string& version)
{
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &patch);
    return (std::clamp(major, 0, 127) << 16) | (std::clamp(minor, 0, 255) << 8) | std::clamp(patch, 0, 255);
}

constexpr float kNoPendingValue = std::numeric_limits<float>::quiet_NaN();

intptr_t DispatcherEntry(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    Vst2Wrapper* wrapper = Vst2Wrapper::FromEffect(effect);
    if (wrapper == nullptr)
    {
        return 0;
    }
    if (opcode == Vst2::effClose)
    {
        delete wrapper;
        return 1;
    }
    return wrapper->Dispatch(opcode, index, value, ptr, opt);
}

void SetParameterEntry(AEffect* effect, int32_t index, float value)
{
    if (Vst2Wrapper* wrapper = Vst2Wrapper::FromEffect(effect); wrapper != nullptr)
    {
        wrapper->SetParameter(index, value);
    }
}

float GetParameterEntry(AEffect* effect, int32_t index)
{
    Vst2Wrapper* wrapper = Vst2Wrapper::FromEffect(effect);
    return wrapper != nullptr ? wrapper->GetParameter(index) : 0.0f;
}

void ProcessReplacingEntry(AEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    if (Vst2Wrapper* wrapper = Vst2Wrapper::FromEffect(effect); wrapper != nullptr)
    {
        wrapper->ProcessReplacing(inputs, outputs, frames);
    }
}

void ProcessEntry(AEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    ProcessReplacingEntry(effect, inputs, outputs, frames);
}
} // namespace

Vst2Wrapper::Vst2Wrapper(Vst2HostCallback hostCallback, int32_t uniqueId)
    : mHostCallback(hostCallback), mEvents(std::make_unique<Vst2EventList>()),
      mChanges(std::make_unique<Vst2BlockChanges>())
{
    mProgramChangeIds.fill(-1);
    mEffect.magic = Vst2::kEffectMagic;
    mEffect.dispatcher = &DispatcherEntry;
    mEffect.process = &ProcessEntry;
    mEffect.setParameter = &SetParameterEntry;
    mEffect.getParameter = &GetParameterEntry;
    mEffect.processReplacing = &ProcessReplacingEntry;
    mEffect.ioRatio = 1.0f;
    mEffect.object = this;
    mEffect.uniqueID = uniqueId;
    mEffect.version = 1;
    mEffect.flags = Vst2::effFlagsCanReplacing | Vst2::effFlagsProgramChunks;
}

Vst2Wrapper* Vst2Wrapper::FromEffect(AEffect* effect)
{
    return effect != nullptr ? static_cast<Vst2Wrapper*>(effect->object) : nullptr;
}

Vst2Wrapper* Vst2Wrapper::Create(IPluginFactory* factory, const TUID classId, int32_t uniqueId,
                                 Vst2HostCallback hostCallback)
{
    if (factory == nullptr)
    {
        return nullptr;
    }
    auto* wrapper = new Vst2Wrapper(hostCallback, uniqueId);
    if (!wrapper->Init(factory, classId))
    {
        delete wrapper;
        return nullptr;
    }
    return wrapper;
}

bool Vst2Wrapper::Init(IPluginFactory* factory, const TUID classId)
{
    void* object = nullptr;
    if (factory->createInstance(classId, IComponent::iid, &object) != kResultOk || object == nullptr)
    {
        return false;
    }
    mComponent = static_cast<IComponent*>(object);
    // The controller runs its VST2-specific branches (buses, re-initialisation, host checks) from here on.
    if (auto* baseController = dynamic_cast<BaseController*>(mComponent); baseController != nullptr)
    {
        baseController->SetWrapperName(BaseController::kWrapperVst2);
    }
    if (mComponent->initialize(nullptr) != kResultOk)
    {
        return false;
    }
    if (mComponent->queryInterface(IAudioProcessor::iid, &object) == kResultOk)
    {
        mProcessor = static_cast<IAudioProcessor*>(object);
    }
    if (mComponent->queryInterface(IEditController::iid, &object) == kResultOk)
    {
        mController = static_cast<IEditController*>(object);
    }
    if (mProcessor == nullptr || mController == nullptr)
    {
        return false;
    }

    // The class information: an instrument is announced to the host as a synthesizer.
    PFactoryInfo factoryInfo;
    factory->getFactoryInfo(&factoryInfo);
    mVendor = factoryInfo.vendor;
    FUnknownPtr<IPluginFactory2> factory2(factory);
    for (int32 i = 0; factory2 && i < factory->countClasses(); ++i)
    {
        PClassInfo2 info;
        if (factory2->getClassInfo2(i, &info) == kResultOk && std::memcmp(info.cid, classId, sizeof(TUID)) == 0)
        {
            mName = info.name;
            mVersion = info.version;
            mIsInstrument = std::strstr(info.subCategories, "Instrument") != nullptr;
            if (info.vendor[0] != 0)
            {
                mVendor = info.vendor;
            }
        }
    }
    if (mIsInstrument)
    {
        mEffect.flags |= Vst2::effFlagsIsSynth;
    }
    mEffect.version = VersionNumber(mVersion);

    // Buses: the main audio buses give the channel counts.
    auto channels = [this](BusDirection dir)
    {
        BusInfo info{};
        return mComponent->getBusCount(kAudio, dir) > 0 && mComponent->getBusInfo(kAudio, dir, 0, info) == kResultOk
                   ? info.channelCount
                   : 0;
    };
    mEffect.numInputs = channels(kInput);
    mEffect.numOutputs = channels(kOutput);
    mEffect.numParams = mController->getParameterCount();
    // The instrument has no host-side program bank: its sounds are presets, chosen in the browser or by MIDI
    // program changes. The host sees the one program it plays.
    mEffect.numPrograms = 1;
    UpdateLatency();

    // Parameter indexes for the host link, the program change parameters (one per MIDI channel, in order) and the
    // values set from the audio thread.
    std::unordered_map<ParamID, int32_t> indexes;
    size_t programChannel = 0;
    for (int32 i = 0; i < mEffect.numParams; ++i)
    {
        ParameterInfo info{};
        if (mController->getParameterInfo(i, info) != kResultOk)
        {
            continue;
        }
        indexes.emplace(info.id, i);
        if ((info.flags & ParameterInfo::kIsProgramChange) != 0 && programChannel < mProgramChangeIds.size())
        {
            mProgramChangeIds[programChannel++] = info.id;
        }
    }
    mPendingValues = std::make_unique<std::atomic<float>[]>(static_cast<size_t>(std::max(mEffect.numParams, 1)));
    for (int32 i = 0; i < std::max(mEffect.numParams, 1); ++i)
    {
        mPendingValues[static_cast<size_t>(i)].store(kNoPendingValue);
    }
    if (mController->queryInterface(IMidiMapping::iid, &object) == kResultOk)
    {
        mMidiMapping = static_cast<IMidiMapping*>(object);
    }
    mControllerMap = std::make_unique<std::atomic<int64_t>[]>(16 * kControllerCount);
    RefreshControllerMap();
    mHostLink = std::make_unique<Vst2HostLink>(
        &mEffect, mHostCallback, [this] { UpdateLatency(); }, [this] { RefreshControllerMap(); });
    mHostLink->SetParameterIndexes(std::move(indexes));
    mController->setComponentHandler(mHostLink.get());

    // The NKS link: the controller learns the effect and the host callback.
    if (auto* baseController = dynamic_cast<BaseController*>(mController); baseController != nullptr)
    {
        mNKS = &baseController->GetNKSHostNotifier();
        mNKS->SetVst2Link(&mEffect, mHostCallback);
    }
    CreateEditor();
    mFeed = std::make_unique<Vst2ControllerFeed>(*this);
    mFeed->startTimer(20);
    return true;
}

void Vst2Wrapper::RefreshControllerMap()
{
    for (int32_t channel = 0; channel < 16; ++channel)
    {
        for (int32_t control = 0; control < kControllerCount; ++control)
        {
            ParamID id = 0;
            const bool mapped =
                mMidiMapping != nullptr &&
                mMidiMapping->getMidiControllerAssignment(0, static_cast<int16>(channel),
                                                          static_cast<CtrlNumber>(control), id) == kResultTrue;
            mControllerMap[static_cast<size_t>(channel * kControllerCount + control)].store(
                mapped ? static_cast<int64_t>(id) : -1, std::memory_order_relaxed);
        }
    }
}

void Vst2Wrapper::UpdateLatency()
{
    mEffect.initialDelay = static_cast<int32_t>(mProcessor->getLatencySamples());
}

void Vst2Wrapper::CreateEditor()
{
    // A host that sees the editor flag opens a window: announce it only when the controller has a view to show.
    IPlugView* view = mController->createView(ViewType::kEditor);
    if (view == nullptr)
    {
        return;
    }
    view->release();
    mHasEditor = true;
    mEffect.flags |= Vst2::effFlagsHasEditor;
}

Vst2Wrapper::~Vst2Wrapper()
{
    if (mFeed != nullptr)
    {
        // Under the message manager lock no timer callback runs beside us.
        const ScopedHostCallLock hostCall;
        mFeed->stopTimer();
        mFeed.reset();
    }
    if (mController != nullptr && mHostLink != nullptr)
    {
        mController->setComponentHandler(nullptr);
    }
    if (mComponent != nullptr)
    {
        SetActive(false);
        mComponent->terminate();
    }
    if (mMidiMapping != nullptr)
    {
        mMidiMapping->release();
    }
    if (mNKS != nullptr)
    {
        mNKS->SetVst2Link(nullptr, nullptr);
    }
    if (mController != nullptr)
    {
        mController->release();
    }
    if (mProcessor != nullptr)
    {
        mProcessor->release();
    }
    if (mComponent != nullptr)
    {
        mComponent->release();
    }
}

intptr_t Vst2Wrapper::HostCanDo(const char* text) const
{
    if (mHostCallback == nullptr)
    {
        return 0;
    }
    return mHostCallback(const_cast<AEffect*>(&mEffect), Vst2::audioMasterCanDo, 0, 0, const_cast<char*>(text), 0.0f);
}

bool Vst2Wrapper::GetParamInfo(int32_t index, ParameterInfo& info) const
{
    return index >= 0 && index < mEffect.numParams && mController->getParameterInfo(index, info) == kResultOk;
}

std::string Vst2Wrapper::GetParamLabel(int32_t index) const
{
    ParameterInfo info{};
    if (!GetParamInfo(index, info))
    {
        return {};
    }
    std::string units = ToUtf8(info.units);
    if (mNKS != nullptr && ContainsNoCase(units, "semitone"))
    {
        bool nksHost = mNKS->GetVst3HostObject() != nullptr;
        if (!nksHost && mNKS->GetEffect() != nullptr && mHasEditor)
        {
            nksHost = HostCanDo("NIMKPIVendorSpecificCallbacks") > 0;
        }
        if (nksHost)
        {
            units = "semi";
        }
    }
    return units.substr(0, Vst2::kVstMaxLabelLen - 1);
}

intptr_t Vst2Wrapper::CanDo(const char* text) const
{
    if (text == nullptr)
    {
        return 0;
    }
    if (EqualsNoCase(text, "sendVstEvents") || EqualsNoCase(text, "receiveVstEvents"))
    {
        return -1;
    }
    if (EqualsNoCase(text, "sendVstMidiEvent"))
    {
        return mComponent->getBusCount(kEvent, kOutput) > 0 ? 1 : -1;
    }
    if (EqualsNoCase(text, "receiveVstMidiEvent"))
    {
        return mComponent->getBusCount(kEvent, kInput) > 0 ? 1 : -1;
    }
    if (EqualsNoCase(text, "receiveVstTimeInfo"))
    {
        return 1;
    }
    if (EqualsNoCase(text, "offline") || EqualsNoCase(text, "midiProgramNames") || EqualsNoCase(text, "bypass"))
    {
        return 0;
    }
    if (std::strcmp(text, "NKSCallbacks") == 0 && mNKS != nullptr)
    {
        return 1;
    }
    return 0;
}

void Vst2Wrapper::SetActive(bool active)
{
    if (active == mActive)
    {
        return;
    }
    if (active)
    {
        ProcessSetup setup{kRealtime, kSample32, mBlockSize, mSampleRate};
        mProcessor->setupProcessing(setup);
        mComponent->setActive(true);
        mProcessing = mProcessor->setProcessing(true) == kResultOk;
    }
    else
    {
        if (mProcessing)
        {
            mProcessor->setProcessing(false);
            mProcessing = false;
        }
        mComponent->setActive(false);
    }
    mActive = active;
}

intptr_t Vst2Wrapper::Dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    switch (opcode)
    {
    case Vst2::effOpen:
        return 0;
    case Vst2::effSetProgram:
        return 0;
    case Vst2::effGetProgram:
        return 0;
    case Vst2::effGetProgramName:
        CopyText(ptr, "Default", Vst2::kVstMaxProgNameLen);
        return 1;
    case Vst2::effGetProgramNameIndexed:
        if (index != 0)
        {
            return 0;
        }
        CopyText(ptr, "Default", Vst2::kVstMaxProgNameLen);
        return 1;
    case Vst2::effGetParamLabel:
        CopyText(ptr, GetParamLabel(index), Vst2::kVstMaxLabelLen);
        return 0;
    case Vst2::effGetParamDisplay:
    {
        ParameterInfo info{};
        String128 text{};
        if (GetParamInfo(index, info))
        {
            mController->getParamStringByValue(info.id, mController->getParamNormalized(info.id), text);
        }
        CopyText(ptr, ToUtf8(text), Vst2::kVstMaxParamStrLen);
        return 0;
    }
    case Vst2::effGetParamName:
    {
        ParameterInfo info{};
        CopyText(ptr, GetParamInfo(index, info) ? ToUtf8(info.title) : std::string(), Vst2::kVstMaxParamStrLen);
        return 0;
    }
    case Vst2::effSetSampleRate:
        mSampleRate = opt;
        return 0;
    case Vst2::effSetBlockSize:
        mBlockSize = static_cast<int32_t>(value);
        return 0;
    case Vst2::effMainsChanged:
        SetActive(value != 0);
        return 0;
    case Vst2::effGetChunk:
    {
        {
            // The chunk holds what the audio thread set: hand it over first, as the message thread would (under the
            // lock, the message thread's feed does not run beside this one).
            const ScopedHostCallLock hostCall;
            FeedController();
        }
        auto* stream = new MemoryStream();
        if (ptr == nullptr || mComponent->getState(stream) != kResultOk)
        {
            stream->release();
            return 0;
        }
        // The chunk stays valid until this instance's next request.
        mChunk.assign(stream->getData(), stream->getData() + stream->getSize());
        stream->release();
        *static_cast<void**>(ptr) = mChunk.data();
        return static_cast<intptr_t>(mChunk.size());
    }
    case Vst2::effSetChunk:
    {
        if (ptr == nullptr || value <= 0)
        {
            return 0;
        }
        auto* stream = new MemoryStream(ptr, static_cast<TSize>(value));
        const bool ok = mComponent->setState(stream) == kResultOk;
        stream->release();
        return ok ? 1 : 0;
    }
    case Vst2::effProcessEvents:
        ReceiveEvents(static_cast<const VstEvents*>(ptr));
        return 1;
    case Vst2::effCanBeAutomated:
    {
        ParameterInfo info{};
        return GetParamInfo(index, info) && (info.flags & ParameterInfo::kCanAutomate) != 0 ? 1 : 0;
    }
    case Vst2::effGetPlugCategory:
        return mIsInstrument ? Vst2::kPlugCategSynth : Vst2::kPlugCategEffect;
    case Vst2::effGetEffectName:
        CopyText(ptr, mName, Vst2::kVstMaxEffectNameLen);
        return 1;
    case Vst2::effGetVendorString:
        CopyText(ptr, mVendor, Vst2::kVstMaxVendorStrLen);
        return 1;
    case Vst2::effGetProductString:
        CopyText(ptr, mName, Vst2::kVstMaxProductStrLen);
        return 1;
    case Vst2::effGetVendorVersion:
        return VersionNumber(mVersion);
    case Vst2::effVendorSpecific:
        return mNKS != nullptr ? mNKS->HandleVendorSpecific(index, value, ptr) : 0;
    case Vst2::effCanDo:
        return CanDo(static_cast<const char*>(ptr));
    case Vst2::effGetTailSize:
        return static_cast<intptr_t>(mProcessor->getTailSamples());
    case Vst2::effGetVstVersion:
        return Vst2::kVstVersion;
    case Vst2::effStartProcess:
    case Vst2::effStopProcess:
        return 0;
    default:
        return 0;
    }
}

void Vst2Wrapper::SetParameter(int32_t index, float value)
{
    ParameterInfo info{};
    if (!GetParamInfo(index, info))
    {
        return;
    }
    if (IsAudioThread())
    {
        value = std::clamp(value, 0.0f, 1.0f);
        mPendingValues[static_cast<size_t>(index)].store(value);
        mChanges->Add(info.id, 0, value);
        QueueForController(info.id, index, value);
        return;
    }
    mController->setParamNormalized(info.id, value);
}

float Vst2Wrapper::GetParameter(int32_t index)
{
    ParameterInfo info{};
    if (!GetParamInfo(index, info))
    {
        return 0.0f;
    }
    const float pending = mPendingValues[static_cast<size_t>(index)].load();
    return std::isnan(pending) ? static_cast<float>(mController->getParamNormalized(info.id)) : pending;
}

void Vst2Wrapper::ProcessReplacing(float** inputs, float** outputs, int32_t frames)
{
    mAudioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ReadTimeInfo();
    AudioBusBuffers input{};
    AudioBusBuffers output{};
    input.numChannels = mEffect.numInputs;
    input.channelBuffers32 = inputs;
    output.numChannels = mEffect.numOutputs;
    output.channelBuffers32 = outputs;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = mEffect.numInputs > 0 ? 1 : 0;
    data.numOutputs = mEffect.numOutputs > 0 ? 1 : 0;
    data.inputs = &input;
    data.outputs = &output;
    data.inputEvents = mEvents.get();
    data.inputParameterChanges = mChanges.get();
    data.processContext = &mContext;
    if (!mProcessing || mProcessor->process(data) != kResultOk)
    {
        for (int32_t channel = 0; outputs != nullptr && channel < mEffect.numOutputs; ++channel)
        {
            std::fill(outputs[channel], outputs[channel] + frames, 0.0f);
        }
    }
    mEvents->Clear();
    mChanges->Clear();
}

} // namespace Quorvel::WrapperLib
